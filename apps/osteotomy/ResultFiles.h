#pragma once

#include <MStlBase.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace Kol::Tool {

// The mesh files that one run of a command writes into a result directory.
class ResultFiles {
public:
    using Files = std::vector<std::pair<QString, const MStlBase*>>; // path, mesh

    // Makes the directory when it is missing, then writes every file atomically as binary STL.
    // earlier names the files of an earlier run in the directory: those that this run does not
    // write again are removed, since they would read as part of it. A disk too full for all the
    // files is found before any is touched. When a file cannot be written, the files that this call
    // made (and the directory, if it made it) are removed again and InputError names the file and
    // what is wrong.
    static void Write(const QString& directory, const Files& files, const QStringList& earlier);

    // Checked before the work, so that a long one is not done in vain: InputError when an input
    // is one of the directory's result files (isResult tells the names), when the directory is a
    // file, or when it holds an earlier run's results (existing) and force is not given. what names
    // the work in messages ("cut", "correction").
    static void CheckBeforeWork(const QString& directory, const QStringList& inputs,
                                const std::function<bool(const QString&)>& isResult, const QStringList& existing,
                                bool force, const QString& what);
};

} // namespace Kol::Tool
