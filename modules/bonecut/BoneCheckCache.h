#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace Kol::Bone {

// The remembered outcome of the bone checks that take long (that no triangle of the bone crosses
// another), keyed by a hash of the bone's welded corners and triangles: one small file per bone
// that passed, in a folder of its own. A bone that changes has another key and is checked again.
// At most `limit` bones are remembered; the ones used least recently are forgotten first. A folder
// that cannot be read or written only means that bones are checked again: nothing here throws.
class BoneCheckCache {
public:
    static constexpr std::size_t kDefaultLimit = 1000;

    explicit BoneCheckCache(QString folder, std::size_t limit = kDefaultLimit);

    // The tool's folder in the user's cache folder: $XDG_CACHE_HOME, else ~/.cache, on Linux; the
    // local application data folder on Windows; then osteotomy/bone-checks.
    static QString DefaultFolder();

    const QString& Folder() const { return folder; }
    // Whether a bone with this key passed before (and marks it used now).
    bool Passed(const QByteArray& key) const;
    // Remembers that the bone with this key passed.
    void Store(const QByteArray& key) const;

private:
    QString EntryPath(const QByteArray& key) const;

    QString folder;
    std::size_t limit;
};

} // namespace Kol::Bone
