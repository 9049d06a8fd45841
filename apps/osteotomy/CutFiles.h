#pragma once

#include <BoneCutter.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <utility>
#include <vector>

namespace Kol::Tool {

// The result files of a bone cut in one directory: fragment-1.stl .. fragment-K.stl (binary STL,
// largest first), removed.stl, the bone inside the cutting solid (left out when the cut removes
// nothing), and untouched-shell-N.stl for each shell N of a segmentation that the cut does not reach.
class CutFiles {
public:
    explicit CutFiles(QString directory);

    QString Fragment(std::size_t number) const; // from 1
    QString Removed() const;
    QString Untouched(std::size_t shell) const;
    // The result files of an earlier cut that the directory holds, by name.
    QStringList Existing() const;
    // Whether a file name is one that a cut writes.
    static bool IsResultName(const QString& name);
    // Makes the directory when it is missing, then writes every file atomically, replacing the
    // results of an earlier cut; an earlier cut's fragments beyond this cut's count are removed.
    // When a file cannot be written, the files that this call made are removed again and
    // InputError names the file and what is wrong.
    void Write(const Bone::BoneCut& cut,
               const std::vector<std::pair<std::size_t, const MStlBase*>>& untouched = {}) const;

private:
    QString directory;
};

} // namespace Kol::Tool
