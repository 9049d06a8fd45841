#pragma once

#include "ToolLock.h"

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
// removes nothing), untouched-shell-N.stl for each shell N of a segmentation that the cut does not
// reach, and cut.json, the manifest, written last: the plan and its osteotomies, the bone with the
// SHA-256 of its file, and each file with its triangles, volume and size. A folder with a manifest holds one
// complete set.
//
// A set is replaced as one: the files are written into a staging folder beside the results
// (".NAME.cut-new"), which then takes the results folder's place in one exchange where the system
// can, by two renames where it cannot (the old set waits at ".NAME.cut-old" between them). A cut
// interrupted at any point leaves the old set or the new one in the folder, never a mix, and the
// next cut into the folder clears or puts back what was left beside it. From Open to the end, the
// folder's lock ("NAME.cut.lock" beside it) keeps other commands out.
//
// For tests, KOL_TEST_CUT_STOP_AT=staged-1|staged|exchanged|moved-old ends the process at that
// step as a kill would, and KOL_TEST_CUT_NO_EXCHANGE=1 takes the two renames.
class CutFiles {
public:
    explicit CutFiles(QString directory);
    // Without a completed Write: removes the staging folder and the folders Open made.
    ~CutFiles();
    CutFiles(const CutFiles&) = delete;
    CutFiles& operator=(const CutFiles&) = delete;

    // Paths in the folder as it was named.
    QString Fragment(std::size_t number) const; // from 1
    QString Removed() const;
    QString Untouched(std::size_t shell) const;
    QString Manifest() const;
    // The result files of an earlier cut that the folder holds, by name (the manifest only when it
    // is all there is).
    QStringList Existing() const;
    // Whether a name is one that a cut writes (a fragment, the removed bone or an untouched shell, in
    // any mesh format the tool writes, or the manifest).
    static bool IsResultName(const QString& name);

    // Before the work: checks the folder (a folder, or a name that can be made: no dangling or looping
    // link, no file on the way, no name too long, not the current folder), makes the folders above it
    // that are missing, takes its lock (waiting as for a plan), clears or puts back what an
    // interrupted cut left beside it, and refuses an input among the result files (by the output-file
    // check), files in the folder that are not results and, without force, an earlier cut's results.
    // Throws InputError naming the folder or the file.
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
    // After Open: writes the set into the staging folder, the manifest last, and puts it in place.
    // When a file cannot be written, nothing in the folder changes and InputError names the file and
    // what is wrong.
    void Write(const Bone::BoneCut& cut, const Source& source, const std::vector<Shell>& untouched = {});

private:
    void Recover() const;
    QString Staged(const QString& name) const;

    QString directory; // as named
    QString folder;    // where it really is, absolute
    QString staging;
    QString old;
    QStringList madeFolders; // by Open, outermost first
    bool staged = false;
    bool done = false;
    std::unique_ptr<ToolLock> lock;
};

} // namespace Kol::Tool
