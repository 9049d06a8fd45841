/*
 * Gathers a command's result files in a staging folder beside the target and then moves the whole
 * set into place. Open has to come first: it settles the real path, takes the lock, clears what an
 * earlier run left and makes the staging folder, after which Write fills that folder and
 * PutInPlace swaps it in. Write and PutInPlace throw std::logic_error as long as Open has not set
 * staged. The flags staged and done tell the destructor how much to undo, so an exception at any
 * step needs no cleanup by the caller.
 */
#include "ResultFolder.h"

#include "Console.h"
#include "OutputFile.h"
#include "UsageError.h"

#include <MeshFile.h>
#include <Platform.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace Kol::Tool {

namespace {

using Target = OutputFile::Target::Kind;

} // namespace

ResultFolder::ResultFolder(QString directory, Kind kind)
    : directory(std::move(directory)), kind(std::move(kind)) {}

// The lock is a member and so is released only after this body has run: the cleanup still happens
// while other commands are kept out.
ResultFolder::~ResultFolder() {
    if (done) {
        return;
    }
    // staged is set only after this run's own mkdir succeeded, so a folder that was there before
    // is not deleted here. The content is looked at again, and a folder that has since received
    // something else stays.
    if (staged && IsOwnFolder(staging)) {
        QDir(staging).removeRecursively();
    }
    // Folders made for results that never came, innermost first; rmdir keeps any that is not empty.
    for (auto made = madeFolders.rbegin(); made != madeFolders.rend(); ++made) {
        QDir().rmdir(*made);
    }
}

void ResultFolder::StopHereForTests(const char* step) {
    // Read once per process, so a later change of the variable has no effect. _Exit runs no
    // destructors, which leaves the staging folder and the lock file behind for the next run to
    // deal with.
    static const QByteArray stop = qgetenv("KOL_TEST_CUT_STOP_AT");
    if (!stop.isEmpty() && stop == step) {
        std::_Exit(86);
    }
}

// A folder that a run of this tool left: a real folder holding result files only (or files that a
// write into it left half made: a result's name and six characters).
bool ResultFolder::IsOwnFolder(const QString& path) const {
    const QFileInfo info(path);
    // isDir follows links, so the link test is needed to keep a link to a folder of results from
    // passing as the folder itself. An empty folder does pass, since all_of holds for an empty
    // range; a run stopped just after making its staging folder leaves one.
    if (info.isSymLink() || !info.isDir()) {
        return false;
    }
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.begin(), entries.end(), [this](const QFileInfo& entry) {
        const QString name = entry.fileName();
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // The last dot and six characters make seven. With "bone.stl.Ab12Cd" the dot is at 8 and
        // the size is 15, so 15 - 8 = 7 and "bone.stl" is what isResultName gets to judge.
        const bool unfinished = dot > 0 && name.size() - dot == 7 && kind.isResultName(name.left(dot));
        return !entry.isDir() && (kind.isResultName(name) || unfinished);
    });
}

QString ResultFolder::Staged(const QString& name) const {
    return QDir(staging).filePath(name);
}

// The order matters: the path is checked before anything is made on disk, the lock is held before
// leftovers are touched, and the folder's content is judged only after Recover may have put an
// earlier set back.
void ResultFolder::Open(const QStringList& inputs, bool force) {
    if (directory.isEmpty()) {
        throw InputError(QStringLiteral("the folder for the results has an empty name; name one"));
    }
    // Checked before the work, so that a long one is not done in vain.
    // "cut/" is the folder cut: its name, not an empty one inside it.
    const QString named = QDir::cleanPath(directory);
    const OutputFile::Target target = OutputFile::Resolve(named);
    switch (target.kind) {
    case Target::Loop:
        throw InputError(QStringLiteral("%1: a symbolic link that loops; remove it or choose another folder")
                             .arg(directory));
    case Target::File:
    case Target::Special:
        throw InputError(QStringLiteral("%1: not a folder").arg(directory));
    case Target::Folder:
        folder = target.path;
        break;
    case Target::Missing: {
        if (target.throughLink) {
            throw InputError(
                QStringLiteral("%1: a symbolic link to %2, which does not exist; make that folder "
                               "or choose another")
                    .arg(directory, target.path));
        }
        // The nearest folder above that exists; the names below it are made.
        QStringList missing;
        QString above = QFileInfo(named).absoluteFilePath();
        // Climbs one level a turn, collecting names in front. For /data/a/b where only /data
        // exists, missing becomes "b", then "a", "b", and above ends as /data, so folder becomes
        // /data/a/b. Any other obstacle on the way, such as a file or a link without a folder
        // behind it, ends the climb with an error.
        for (;;) {
            missing.prepend(QFileInfo(above).fileName());
            above = QFileInfo(above).absolutePath();
            const OutputFile::Target up = OutputFile::Resolve(above);
            if (up.kind == Target::Folder) {
                above = up.path;
                break;
            }
            if (up.kind == Target::File || up.kind == Target::Special) {
                throw InputError(QStringLiteral("%1: %2 is a file, not a folder").arg(directory, above));
            }
            if (up.kind == Target::Loop || up.throughLink) {
                throw InputError(QStringLiteral("%1: %2 is a symbolic link that leads to no folder")
                                     .arg(directory, above));
            }
        }
        for (const QString& name : missing) {
            // Counted in bytes as the file system will store them, since a name with accented
            // letters can be longer in bytes than in characters.
            const int bytes = QFile::encodeName(name).size();
            if (bytes > OutputFile::NameBytes) {
                throw InputError(
                    QStringLiteral("%1: the name \"%2\" is %3 bytes long; file systems hold names "
                                   "of at most %4 bytes")
                        .arg(directory, name.left(24) + QStringLiteral("..."))
                        .arg(bytes)
                        .arg(OutputFile::NameBytes));
            }
        }
        // Built on the resolved path of the existing folder, so links above the results are
        // already followed in it.
        folder = QDir(above).filePath(missing.join(QLatin1Char('/')));
        break;
    }
    }
    const QString current = QDir::current().canonicalPath();
    // The added slash makes the prefix end at a whole name: with folder /data/cut, the current
    // folder /data/cut/x is refused but /data/cut2 is not. Replacing the folder would otherwise
    // pull the current folder from under the running process.
    if (current == folder || current.startsWith(folder + QLatin1Char('/')) || QFileInfo(folder).isRoot()) {
        throw InputError(QStringLiteral("%1: holds the current folder; the %2 replaces its folder whole, so "
                                        "give it a folder of its own")
                             .arg(directory, kind.work));
    }

    // The folders above the results are made now, for the lock and the staging folder beside them.
    const QString parent = QFileInfo(folder).absolutePath();
    QString made = parent;
    QStringList toMake;
    // Collects the missing folders outermost first, because mkdir makes one level at a time and
    // needs the parent to exist.
    while (!QFileInfo::exists(made)) {
        toMake.prepend(made);
        made = QFileInfo(made).absolutePath();
    }
    for (const QString& path : toMake) {
        if (!QDir().mkdir(path)) {
            throw InputError(QStringLiteral("%1: the folder %2 cannot be made").arg(directory, path));
        }
        // Noted only after mkdir succeeded, so the destructor removes just the folders that this
        // run made.
        madeFolders << path;
    }

    // One lock for every kind of results: a cut and a correction never write into one folder at once.
    const QString lockPath =
        OutputFile::Beside(folder, QStringLiteral(".cut.lock"), false, ToolLock::NameReserve);
    // Taken before Recover: without the lock, the staging folder of a command still at work would
    // look like the leftovers of an interrupted one and be deleted.
    lock = std::make_unique<ToolLock>(
        lockPath, ToolLock::Texts{directory, OutputFile::Shown(lockPath, named),
                                  QStringLiteral("another command is writing results into this folder"),
                                  QStringLiteral("the folder cannot be locked for the results")});
    // Both names lie in the folder's own parent, so that putting the set in place is a rename and
    // not a copy across file systems.
    staging = OutputFile::Beside(folder, QStringLiteral(".%1-new").arg(kind.tag), true);
    old = OutputFile::Beside(folder, QStringLiteral(".%1-old").arg(kind.tag), true);
    Recover();

    QStringList foreign;
    // Hidden and system entries are listed too, because they would vanish with the replaced folder
    // just like the others. A folder that does not exist yet gives an empty list and passes.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isDir() || !kind.isResultName(entry.fileName())) {
            foreign << entry.fileName() + (entry.isDir() ? QStringLiteral("/") : QString());
            continue;
        }
        // Replacing or removing it must not touch an input, whatever link leads there.
        if (const auto input = OutputFile::InputAt(entry.filePath(), inputs)) {
            throw InputError(
                QStringLiteral("%1: the input is one of the %2's result files (%3); choose another "
                               "folder for the results")
                    .arg(*input, kind.work, QDir(directory).filePath(entry.fileName())));
        }
    }
    if (!foreign.isEmpty()) {
        throw InputError(
            QStringLiteral("%1: holds files that are not a %2's results (%3); the %2 replaces the "
                           "folder whole, so give it a folder of its own")
                .arg(directory, kind.work, foreign.join(QStringLiteral(", "))));
    }
    const QStringList existing = kind.existing();
    // force lifts only this refusal. Foreign files and an input among the results have already
    // thrown above, whatever force says.
    if (!existing.isEmpty() && !force) {
        throw InputError(QStringLiteral("%1: holds the results of an earlier %2 (%3); --force replaces them")
                             .arg(directory, kind.work, existing.join(QStringLiteral(", "))));
    }
    // Made now, so that a folder where nothing can be written is found before the work.
    if (!QDir().mkdir(staging)) {
        throw InputError(QStringLiteral("%1: no folder can be made beside it for the new results (%2)")
                             .arg(directory, staging));
    }
    staged = true;
    if (QFileInfo(folder).isDir()) {
        // The new set takes the old folder's place: it keeps its permissions.
        QFile::setPermissions(staging, QFile::permissions(folder));
    }
}

// Works out from what exists where the last run stopped. No folder but an old one: it stopped
// between the two renames, and the old set goes back. Otherwise the folder holds a complete set,
// or there never was one, and whatever lies at the staging and old names can go, including an
// earlier set left there after an exchange.
void ResultFolder::Recover() const {
    QStringList did;
    // exists() is false for a dangling link as well, hence the separate link test: the rename must
    // not meet a link at the folder's name.
    if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink() && IsOwnFolder(old)) {
        // Stopped between the two renames: the earlier results go back.
        if (!QDir().rename(old, folder)) {
            throw InputError(
                QStringLiteral("%1: the results of an interrupted %2 wait at %3 and cannot be put "
                               "back; move them there by hand")
                    .arg(directory, kind.work, old));
        }
        did << QStringLiteral("the earlier results were put back");
    }
    // After a successful put-back, old no longer exists and is skipped here, so the restored
    // results are not removed.
    for (const QString& left : {staging, old}) {
        const QFileInfo info(left);
        if (!info.exists() && !info.isSymLink()) {
            continue;
        }
        // Deletion is recursive, so a folder with anything but result files, or a link, stops the
        // run instead.
        if (!IsOwnFolder(left)) {
            throw InputError(
                QStringLiteral("%1: lies beside the results under the name of an interrupted %2's "
                               "files but holds others; move it away and try again")
                    .arg(left, kind.work));
        }
        if (!QDir(left).removeRecursively()) {
            throw InputError(QStringLiteral("%1: an interrupted %2's files cannot be removed").arg(left, kind.work));
        }
        did << QStringLiteral("its unfinished files were removed");
    }
    if (!did.isEmpty()) {
        Console::Err() << "osteotomy: note: " << directory << ": an earlier " << kind.work
                       << " into this folder was interrupted; " << did.join(QStringLiteral(", ")) << "\n";
        Console::Err().flush();
    }
}

// Asks about the file system of the staging folder, where the bytes will land. When the free space
// is unknown the check passes, and a full disk then shows up as a failed write.
void ResultFolder::CheckSpace(qint64 bytes) const {
    const QStorageInfo storage(staging);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < bytes) {
        throw InputError(QStringLiteral("%1: not enough space for the results: %2 bytes needed, %3 free")
                             .arg(directory)
                             .arg(bytes)
                             .arg(storage.bytesAvailable()));
    }
}

// The closure holds a reference, not a copy: the mesh has to outlive the call of Write that uses
// this File.
ResultFolder::File ResultFolder::Mesh(QString name, const MStlBase& mesh) {
    return {std::move(name), [&mesh](const QString& path) { MeshIO::MeshFile::Write(path, mesh); }};
}

// Both vectors are captured by reference and must stay alive and unchanged until Write has
// returned.
ResultFolder::File ResultFolder::DoublePly(QString name, const std::vector<double>& vertices,
                                           const std::vector<std::uint32_t>& triangles) {
    return {std::move(name), [&vertices, &triangles](const QString& path) {
                MeshIO::MeshFile::WriteDoublePly(path, vertices, triangles);
            }};
}

qint64 ResultFolder::DoublePlyBytes(const std::vector<double>& vertices, const std::vector<std::uint32_t>& triangles) {
    // A header, 24 bytes per vertex and 13 per triangle.
    return 256 + 8 * static_cast<qint64>(vertices.size()) + 13 * static_cast<qint64>(triangles.size() / 3);
}

std::vector<qint64> ResultFolder::Write(const std::vector<File>& files, unsigned jobs) const {
    if (!staged) {
        throw std::logic_error("ResultFolder::Write before Open");
    }
    // One slot per file, sized before the threads start: each thread writes only to the slots of
    // the files it took, so no mutex is needed.
    std::vector<qint64> bytes(files.size(), 0);
    std::vector<QString> failures(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> count{0};
    const auto work = [&] {
        // The atomic counter hands each index to one thread. A thread that draws an index past the
        // end stops, so quick threads take over more files and none waits for a slow one.
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const File& file = files[i];
            const QString path = Staged(file.name);
            const QString shown = QDir(directory).filePath(file.name);
            // Exceptions are turned into texts here because one that leaves a thread's function
            // ends the process. A failure does not stop the other files from being written.
            try {
                file.write(path);
                bytes[i] = QFileInfo(path).size();
            } catch (const MeshIO::MeshFileError& error) {
                // Named where the file was to be; the staging folder is the tool's business.
                failures[i] = QString::fromStdString(error.what()).replace(path, shown);
                continue;
            } catch (const std::exception& error) {
                failures[i] = shown + QStringLiteral(": ") + QString::fromLocal8Bit(error.what());
                continue;
            }
            if (++count == 1) {
                StopHereForTests("staged-1");
            }
        }
    };
    std::vector<std::thread> writers;
    // Starts at 1 because the calling thread works too. With 4 jobs and 3 files two threads are
    // started; with jobs 0 or 1 there are none and everything runs in the caller.
    for (std::size_t t = 1; t < std::min<std::size_t>(std::max(1u, jobs), files.size()); ++t) {
        writers.emplace_back(work);
    }
    work();
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Looked through in the order of files, not of time, after all threads have joined.
    for (const QString& failure : failures) {
        if (!failure.isEmpty()) {
            throw InputError(failure);
        }
    }
    return bytes;
}

void ResultFolder::PutInPlace() {
    if (!staged) {
        throw std::logic_error("ResultFolder::PutInPlace before Open");
    }
    StopHereForTests("staged");
    const auto failed = [this](const QString& why) {
        return InputError(
            QStringLiteral("%1: the new results cannot be put in place (%2); the folder is as it was")
                .arg(directory, why));
    };
    // No earlier set to keep, so a single rename is enough.
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().rename(staging, folder)) {
            throw failed(QStringLiteral("the staging folder cannot be renamed"));
        }
    } else {
        const bool exchange = qgetenv("KOL_TEST_CUT_NO_EXCHANGE") != "1";
        const Platform::Exchange exchanged =
            exchange ? Platform::ExchangePaths(OutputFile::NativePath(staging).toStdString(),
                                               OutputFile::NativePath(folder).toStdString())
                     : Platform::Exchange::NotSupported;
        // Failed and NotSupported differ: a failure ends here with both folders under their own
        // names, while a system without the exchange goes on to the two renames.
        if (exchanged == Platform::Exchange::Failed) {
            throw failed(QStringLiteral("the folders cannot be exchanged"));
        }
        // A failed removal is not an error, since the new set is already in place; the next run's
        // Recover clears the rest.
        if (exchanged == Platform::Exchange::Done) {
            StopHereForTests("exchanged");
            // The staging folder's name now holds the earlier results.
            QDir(staging).removeRecursively();
        } else {
            // From here until the second rename the folder's name is free and the earlier set
            // waits at old, which is the state that Recover looks for first.
            if (!QDir().rename(folder, old)) {
                throw failed(QStringLiteral("the folder cannot be renamed"));
            }
            StopHereForTests("moved-old");
            if (!QDir().rename(staging, folder)) {
                // Puts the earlier set back before reporting. If this rename fails too, the next
                // run's Recover finds the same state and tries again.
                QDir().rename(old, folder);
                throw failed(QStringLiteral("the staging folder cannot be renamed"));
            }
            QDir(old).removeRecursively();
        }
    }
    // Set last, so that every throw above leaves the destructor to remove the staging folder. From
    // here on the folders that Open made are kept.
    done = true;
}

} // namespace Kol::Tool
