#pragma once

#include "ResultFolder.h"

#include <BoneCutter.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace Kol::Tool {

// The result files of a bone cut, in a folder of their own: fragment-1.stl .. fragment-K.stl
// (binary STL, largest first), removed.stl (the bone inside the cutting solid; left out when the cut
// removes nothing; a piece that needs its exact corners is binary PLY in double precision instead,
// fragment-K.ply or removed.ply), untouched-shell-N.stl for each shell N of a segmentation that the cut does not
// reach, and cut.json, the manifest, written last: the plan and its osteotomies, the bone with the
// SHA-256 of its file, each file with its triangles, volume and size, and the slivers, pieces too
// small to be written. A folder with a manifest holds one
// complete set.
//
// A set is replaced as one, as a ResultFolder (staged at ".NAME.cut-new", locked by "NAME.cut.lock").
class CutFiles {
public:
    explicit CutFiles(QString directory);
    CutFiles(const CutFiles&) = delete;
    CutFiles& operator=(const CutFiles&) = delete;

    // Paths in the folder as it was named.
    QString Fragment(std::size_t number, bool doublePrecision = false) const; // from 1
    QString Removed(bool doublePrecision = false) const;
    // The file of fragment `number` (from 1) or of the removed bone, by the piece's precision.
    QString Fragment(std::size_t number, const Bone::CutPiece& piece) const;
    QString Removed(const Bone::CutPiece& piece) const;
    // The triangles of a piece's file.
    static std::size_t Triangles(const Bone::CutPiece& piece);
    // The fragment's or the removed bone's file that the folder holds, in either precision; empty
    // when there is none.
    QString FoundFragment(std::size_t number) const;
    QString FoundRemoved() const;
    QString Untouched(std::size_t shell) const;
    QString Manifest() const;
    // The result files of an earlier cut that the folder holds, by name (the manifest only when it
    // is all there is).
    QStringList Existing() const;
    // Whether a name is one that a cut writes (a fragment, the removed bone or an untouched shell, in
    // any mesh format the tool writes, or the manifest).
    static bool IsResultName(const QString& name);

    // Before the work: ResultFolder::Open.
    void Open(const QStringList& inputs, bool force);

    // Where the results came from, for the manifest.
    struct Source {
        QString plan;
        std::vector<std::size_t> osteotomies; // their union cut the bone
        QString bone;
    };
    // A shell of the bone that the cut does not reach: its number in the file and the mesh.
    struct Shell {
        std::size_t number = 0;
        const MStlBase* mesh = nullptr;
        double volume = 0.0;
    };
    // After Open: writes the set into the staging folder (up to `jobs` files at once), the manifest
    // last, and puts it in place. When a file cannot be written, nothing in the folder changes and
    // InputError names the file and what is wrong (the first in order, when several fail).
    void Write(const Bone::BoneCut& cut, const Source& source, const std::vector<Shell>& untouched = {},
               unsigned jobs = 1);

private:
    QString directory; // as named
    ResultFolder folder;
};

} // namespace Kol::Tool
