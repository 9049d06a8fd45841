/*
 * Remembers passed checks as small files named by their keys. Passed accepts an entry only if its
 * content matches exactly, then renews its modification time; Store writes an entry and deletes
 * the oldest beyond the limit, so recently used keys survive. File trouble raises no error: it
 * reads as not passed or leaves the cache as it is.
 */
#include "BoneCheckCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace Kol::Bone {

namespace {

// What an entry holds: the key again, so that a damaged or foreign file is no entry.
QByteArray EntryText(const QByteArray& key) {
    return QByteArrayLiteral("osteotomy bone checks 1 passed ") + key + '\n';
}

// Keys serve as file names, so anything but digits and a to f is refused; "../x" never becomes a
// path.
bool IsKey(const QByteArray& key) {
    return !key.isEmpty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

} // namespace

BoneCheckCache::BoneCheckCache(QString folder, std::size_t limit)
    : folder(std::move(folder))
    , limit(std::max<std::size_t>(1, limit)) {}

QString BoneCheckCache::DefaultFolder() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("osteotomy/bone-checks"));
}

QString BoneCheckCache::EntryPath(const QByteArray& key) const {
    return QDir(folder).filePath(QString::fromLatin1(key));
}

bool BoneCheckCache::Passed(const QByteArray& key) const {
    if (folder.isEmpty() || !IsKey(key)) {
        return false;
    }
    QFile file(EntryPath(key));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray expected = EntryText(key);
    if (file.size() != expected.size() || file.readAll() != expected) {
        return false;
    }
    file.close();
    // A failure here costs only the renewed age; the entry still counts as passed.
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    return true;
}

void BoneCheckCache::Store(const QByteArray& key) const {
    if (folder.isEmpty() || !IsKey(key) || !QDir().mkpath(folder)) {
        return;
    }
    QSaveFile file(EntryPath(key));
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    // The result needs no check, because commit fails after a write error and leaves no partial
    // entry.
    file.write(EntryText(key));
    if (!file.commit()) {
        return;
    }
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files);
    // Files whose names are not keys leave the list and are thus never deleted.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const QFileInfo& entry) { return !IsKey(entry.fileName().toLatin1()); }),
                  entries.end());
    // Newest first; the entry just stored stays whatever the clock says.
    std::stable_sort(entries.begin(), entries.end(), [&](const QFileInfo& a, const QFileInfo& b) {
        const bool aStored = a.fileName() == QLatin1String(key), bStored = b.fileName() == QLatin1String(key);
        return aStored != bStored ? aStored : a.lastModified() > b.lastModified();
    });
    // The limit is at least 1, so the stored entry at index 0 stays. With limit 2 and four
    // entries, indexes 2 and 3 go.
    for (int i = static_cast<int>(limit); i < entries.size(); ++i) {
        QFile::remove(entries[i].filePath());
    }
}

} // namespace Kol::Bone
