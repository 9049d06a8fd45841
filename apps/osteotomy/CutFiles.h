#pragma once

#include <BoneCutter.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace Kol::Tool {

// The result files of a bone cut in one directory: fragment-1.stl .. fragment-K.stl (binary STL,
// largest first) and removed.stl, the bone inside the cutting solid (left out when the cut removes
// nothing). A piece that needs its exact corners is binary PLY in double precision instead
// (fragment-K.ply, removed.ply).
class CutFiles {
public:
    explicit CutFiles(QString directory);

    QString Fragment(std::size_t number, bool doublePrecision = false) const; // from 1
    QString Removed(bool doublePrecision = false) const;
    // The file of fragment `number` (from 1) or of the removed bone, by the piece's precision.
    QString Fragment(std::size_t number, const Bone::CutPiece& piece) const;
    QString Removed(const Bone::CutPiece& piece) const;
    // The result files of an earlier cut that the directory holds, by name.
    QStringList Existing() const;
    // Whether a file name is one that a cut writes.
    static bool IsResultName(const QString& name);
    // Makes the directory when it is missing, then writes every file atomically, replacing the
    // results of an earlier cut; an earlier cut's fragments beyond this cut's count are removed.
    // When a file cannot be written, the files that this call made are removed again and
    // InputError names the file and what is wrong. Up to `jobs` files are written at once.
    void Write(const Bone::BoneCut& cut, unsigned jobs = 1) const;

private:
    QString directory;
};

} // namespace Kol::Tool
