#pragma once

#include "ToolLock.h"

#include <MStlBase.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Kol::Tool {

// A folder of results that one command writes as a whole set (a cut's, a correction's). The files
// are written into a staging folder beside it (".NAME.<tag>-new"), which then takes the folder's
// place in one exchange where the system can, by two renames where it cannot (the old set waits
// at ".NAME.<tag>-old" between them). A run interrupted at any point leaves the old set or the new
// one, never a mix, and the next run into the folder clears or puts back what was left beside it.
// From Open to the end, the folder's lock ("NAME.cut.lock" beside it, one for every kind of
// results) keeps other commands out.
//
// For tests, KOL_TEST_CUT_STOP_AT=staged-1|staged|exchanged|moved-old ends the process at that
// step as a kill would, and KOL_TEST_CUT_NO_EXCHANGE=1 takes the two renames.
class ResultFolder {
public:
    struct Kind {
        QString work; // in messages: "cut" ("an earlier cut", "the cut's result files")
        QString tag;  // in the staging folders' names
        std::function<bool(const QString&)> isResultName;
        // The results of an earlier run that the folder holds, by name, in the order to name them.
        std::function<QStringList()> existing;
    };

    ResultFolder(QString directory, Kind kind);
    // Without a completed PutInPlace: removes the staging folder and the folders Open made.
    ~ResultFolder();
    ResultFolder(const ResultFolder&) = delete;
    ResultFolder& operator=(const ResultFolder&) = delete;

    // Before the work: checks the folder (a folder, or a name that can be made: no dangling or looping
    // link, no file on the way, no name too long, not the current folder), makes the folders above it
    // that are missing, takes its lock (waiting as for a plan), clears or puts back what an
    // interrupted run left beside it, and refuses an input among the result files (by the output-file
    // check), files in the folder that are not results and, without force, an earlier run's results.
    // Throws InputError naming the folder or the file.
    void Open(const QStringList& inputs, bool force);

    // After Open: where a result file is written before it is put in place.
    QString Staged(const QString& name) const;
    // After Open: InputError when the disk holds less than bytes, before any file is written.
    void CheckSpace(qint64 bytes) const;
    // A result file to stage: its name in the folder and how to write it at a path (with MeshIO,
    // whose errors name the path).
    struct File {
        QString name;
        std::function<void(const QString& path)> write;
    };
    // A mesh in the format its name's extension gives (binary STL for ".stl").
    static File Mesh(QString name, const MStlBase& mesh);
    // Binary PLY in double precision: x, y and z of each vertex, three vertex numbers a triangle.
    static File DoublePly(QString name, const std::vector<double>& vertices, const std::vector<std::uint32_t>& triangles);
    // The size of such a file (within its header's length), to check the space before writing.
    static qint64 DoublePlyBytes(const std::vector<double>& vertices, const std::vector<std::uint32_t>& triangles);
    // After Open: writes the files into the staging folder, up to `jobs` at once, and returns each
    // one's size in bytes as written. When some cannot be written, InputError names the first in
    // order that failed, where it was to be, so that the message does not depend on the threads.
    std::vector<qint64> Write(const std::vector<File>& files, unsigned jobs = 1) const;
    // After the files are staged: puts the new set in place. When it cannot, the folder is as it
    // was and InputError says so.
    void PutInPlace();

    // Ends the process at a step named by KOL_TEST_CUT_STOP_AT, as a kill would.
    static void StopHereForTests(const char* step);

private:
    void Recover() const;
    bool IsOwnFolder(const QString& path) const;

    QString directory; // as named
    Kind kind;
    QString folder; // where it really is, absolute
    QString staging;
    QString old;
    QStringList madeFolders; // by Open, outermost first
    bool staged = false;
    bool done = false;
    std::unique_ptr<ToolLock> lock;
};

} // namespace Kol::Tool
