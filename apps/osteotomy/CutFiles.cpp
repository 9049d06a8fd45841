/*
 * Puts the meshes of one bone cut and their manifest into a results folder as a single set. Open
 * does everything that can fail early: it resolves the named folder, takes the lock, tidies up
 * after an interrupted cut and makes an empty staging folder. Write then fills that staging folder
 * and swaps it with the results folder, so a caller must run Open first. Two flags tie the steps
 * together: staged says that the staging folder is this object's own, and done tells the
 * destructor to leave everything in place. The name patterns decide what counts as a result, and
 * so what may be replaced or deleted.
 */
#include "CutFiles.h"

#include "Console.h"
#include "OutputFile.h"
#include "PlainErrors.h"
#include "UsageError.h"

#include <AtomicFile.h>
#include <MeshFile.h>
#include <Platform.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace Kol::Tool {

namespace {

using Bone::BoneCut;
using Json = nlohmann::ordered_json;
using Kind = OutputFile::Target::Kind;

const QString kManifest = QStringLiteral("cut.json");

const QRegularExpression& FragmentPattern() {
    static const QRegularExpression pattern(QStringLiteral("^fragment-([1-9][0-9]*)\\.(stl|ply|obj)$"));
    return pattern;
}

const QRegularExpression& UntouchedPattern() {
    static const QRegularExpression pattern(QStringLiteral("^untouched-shell-([1-9][0-9]*)\\.(stl|ply|obj)$"));
    return pattern;
}

const QRegularExpression& RemovedPattern() {
    static const QRegularExpression pattern(QStringLiteral("^removed\\.(stl|ply|obj)$"));
    return pattern;
}

// Binary STL: an 80-byte header, a count, 50 bytes per triangle.
qint64 StlBytes(const MStlBase& mesh) {
    // The 84 is the header plus a four-byte count, so a mesh of 12 triangles takes 84 + 600 = 684
    // bytes. The cast comes before the product to keep the arithmetic in 64 bits.
    return 84 + 50 * static_cast<qint64>(mesh.hybrid->GetTriangleCount());
}

// Where a test stops the process, as a kill would: nothing is cleaned up, the lock stays behind.
void StopHereForTests(const char* step) {
    // The variable is read once per process. When it is not set the array is empty and no step
    // ever matches. The exit below runs no destructors, so ~CutFiles does not get to tidy up.
    static const QByteArray stop = qgetenv("KOL_TEST_CUT_STOP_AT");
    if (!stop.isEmpty() && stop == step) {
        std::_Exit(86);
    }
}

// A file that a write into the staging folder left half made: a result's name and six characters.
bool IsUnfinishedResult(const QString& name) {
    // The last dot and six characters make seven. For "removed.stl.Ab12Cd" the dot is at 11 and
    // the size is 18, so 18 - 11 = 7 and the part to the left, "removed.stl", is a result name.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && name.size() - dot == 7 && CutFiles::IsResultName(name.left(dot));
}

// A folder that a cut of this tool left: a real folder holding result files only.
bool IsOwnFolder(const QString& path) {
    // This guards the recursive removals of leftovers in Recover and of the staging folder in the
    // destructor. The link test is needed because isDir follows links, and a link to someone's
    // folder would pass it.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) {
        return false;
    }
    // Hidden and system entries are listed as well, so that nothing unexpected goes unseen before
    // a removal. An empty folder passes, since all_of holds for an empty list; that is the state
    // of a staging folder whose cut stopped before its first file.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return std::all_of(entries.begin(), entries.end(), [](const QFileInfo& entry) {
        return !entry.isDir() &&
               (CutFiles::IsResultName(entry.fileName()) || IsUnfinishedResult(entry.fileName()));
    });
}

// The hash reads the open file to its end, and a failed open and a failed read end in the same
// InputError. The result is 64 lower-case hex digits.
QString Sha256(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        throw InputError(
            QStringLiteral("%1: cannot be read again for the manifest (%2)").arg(path, file.errorString()));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// The size is computed from the triangle count and not read from the disk, by the same formula
// that Write uses for its space check.
Json FileEntry(const QString& name, const MStlBase& mesh, double volume) {
    return Json{{"file", name.toStdString()},
                {"triangles", mesh.hybrid->GetTriangleCount()},
                {"volume", volume},
                {"bytes", StlBytes(mesh)}};
}

} // namespace

CutFiles::CutFiles(QString directory)
    : directory(std::move(directory)) {}

CutFiles::~CutFiles() {
    if (done) {
        return;
    }
    // The flag is set only after Open has made the folder itself. An Open that failed earlier, for
    // instance on the lock, therefore leaves a staging folder of another command alone. The lock
    // is a member and is destroyed after this body, so the removal happens while it is held.
    if (staged && IsOwnFolder(staging)) {
        QDir(staging).removeRecursively();
    }
    // Folders made for results that never came, innermost first; rmdir keeps any that is not empty.
    for (auto made = madeFolders.rbegin(); made != madeFolders.rend(); ++made) {
        QDir().rmdir(*made);
    }
}

// The path is built from the folder as the user named it, which suits messages. Write takes just
// the file name from it and puts that into the staging folder.
QString CutFiles::Fragment(std::size_t number) const {
    return QDir(directory).filePath(QStringLiteral("fragment-%1.stl").arg(number));
}

QString CutFiles::Removed() const {
    return QDir(directory).filePath(QStringLiteral("removed.stl"));
}

QString CutFiles::Untouched(std::size_t shell) const {
    return QDir(directory).filePath(QStringLiteral("untouched-shell-%1.stl").arg(shell));
}

QString CutFiles::Manifest() const {
    return QDir(directory).filePath(kManifest);
}

QString CutFiles::Staged(const QString& name) const {
    return QDir(staging).filePath(name);
}

bool CutFiles::IsResultName(const QString& name) {
    return FragmentPattern().match(name).hasMatch() || RemovedPattern().match(name).hasMatch() ||
           UntouchedPattern().match(name).hasMatch() || name == kManifest;
}

QStringList CutFiles::Existing() const {
    const QDir dir(directory);
    if (!dir.exists()) {
        return {};
    }
    // The number is kept beside the name because sorting by name would put fragment-10 before
    // fragment-2. Files with the same number, such as fragment-1.obj and fragment-1.stl, follow in
    // name order.
    std::vector<std::pair<int, QString>> fragments, untouched;
    QStringList removed;
    bool manifest = false;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (const auto match = FragmentPattern().match(name); match.hasMatch()) {
            fragments.emplace_back(match.captured(1).toInt(), name);
        } else if (const auto shell = UntouchedPattern().match(name); shell.hasMatch()) {
            untouched.emplace_back(shell.captured(1).toInt(), name);
        } else if (RemovedPattern().match(name).hasMatch()) {
            removed << name;
        } else if (name == kManifest) {
            manifest = true;
        }
    }
    std::sort(fragments.begin(), fragments.end());
    std::sort(untouched.begin(), untouched.end());
    QStringList found;
    for (const auto& fragment : fragments) {
        found << fragment.second;
    }
    found << removed;
    for (const auto& shell : untouched) {
        found << shell.second;
    }
    if (found.isEmpty() && manifest) {
        found << kManifest;
    }
    return found;
}

// The order of the steps matters. The lock comes before Recover, because without it the leftovers
// could be the live files of another command. The content checks come after Recover, because it
// may put earlier results back, and those need --force like any others. The staging folder is made
// last, once nothing else can refuse the cut.
void CutFiles::Open(const QStringList& inputs, bool force) {
    // QDir takes an empty path for the current folder, so an empty name has to be caught before
    // any path is built from it.
    if (directory.isEmpty()) {
        throw InputError(QStringLiteral("the folder for the results has an empty name; name one"));
    }
    // Checked before the work, so that a long cut is not made in vain.
    // "cut/" is the folder cut: its name, not an empty one inside it.
    const QString named = QDir::cleanPath(directory);
    const OutputFile::Target target = OutputFile::Resolve(named);
    switch (target.kind) {
    case Kind::Loop:
        throw InputError(QStringLiteral("%1: a symbolic link that loops; remove it or choose another folder")
                             .arg(directory));
    case Kind::File:
    case Kind::Special:
        throw InputError(QStringLiteral("%1: not a folder").arg(directory));
    case Kind::Folder:
        // The resolved path is kept, so that the later swap replaces the folder itself and not a
        // link that leads to it.
        folder = target.path;
        break;
    case Kind::Missing: {
        if (target.throughLink) {
            throw InputError(
                QStringLiteral("%1: a symbolic link to %2, which does not exist; make that folder "
                               "or choose another")
                    .arg(directory, target.path));
        }
        // The nearest folder above that exists; the names below it are made.
        QStringList missing;
        // Climbs until a folder exists and collects the names on the way. With /w/a present and
        // /w/a/b/c named, it collects c, then b, stops at /w/a and yields /w/a/b/c. A file or a
        // broken link on the way ends the climb with an error.
        QString above = QFileInfo(named).absoluteFilePath();
        for (;;) {
            missing.prepend(QFileInfo(above).fileName());
            above = QFileInfo(above).absolutePath();
            const OutputFile::Target up = OutputFile::Resolve(above);
            if (up.kind == Kind::Folder) {
                above = up.path;
                break;
            }
            if (up.kind == Kind::File || up.kind == Kind::Special) {
                throw InputError(QStringLiteral("%1: %2 is a file, not a folder").arg(directory, above));
            }
            if (up.kind == Kind::Loop || up.throughLink) {
                throw InputError(QStringLiteral("%1: %2 is a symbolic link that leads to no folder")
                                     .arg(directory, above));
            }
        }
        for (const QString& name : missing) {
            // The limit is in bytes of the encoded name, not in characters: 200 letters "ä" are
            // 400 bytes in UTF-8. Only the names still to be made need the check.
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
        folder = QDir(above).filePath(missing.join(QLatin1Char('/')));
        break;
    }
    }
    const QString current = QDir::current().canonicalPath();
    // The slash keeps /data/cut2 from counting as inside /data/cut. The root needs its own test,
    // since "/" plus a slash matches no path. Replacing a folder that holds the current one would
    // pull it away from under the process.
    if (current == folder || current.startsWith(folder + QLatin1Char('/')) || QFileInfo(folder).isRoot()) {
        throw InputError(QStringLiteral("%1: holds the current folder; the cut replaces its folder whole, so "
                                        "give it a folder of its own")
                             .arg(directory));
    }

    // The folders above the results are made now, for the lock and the staging folder beside them.
    const QString parent = QFileInfo(folder).absolutePath();
    // Collects the missing parents outermost first, because mkdir makes one level and needs the
    // level above. When the parent exists the list stays empty.
    QString made = parent;
    QStringList toMake;
    while (!QFileInfo::exists(made)) {
        toMake.prepend(made);
        made = QFileInfo(made).absolutePath();
    }
    for (const QString& path : toMake) {
        if (!QDir().mkdir(path)) {
            throw InputError(QStringLiteral("%1: the folder %2 cannot be made").arg(directory, path));
        }
        // Noted at once after each success, so the list is right even when a later folder fails.
        madeFolders << path;
    }

    // The lock, the staging folder and the old set lie beside the results and not inside them.
    // Inside, they would move along with the swap and would count as foreign files in the check
    // below.
    const QString lockPath =
        OutputFile::Beside(folder, QStringLiteral(".cut.lock"), false, ToolLock::NameReserve);
    lock = std::make_unique<ToolLock>(
        lockPath, ToolLock::Texts{directory, OutputFile::Shown(lockPath, named),
                                  QStringLiteral("another command is writing results into this folder"),
                                  QStringLiteral("the folder cannot be locked for the results")});
    staging = OutputFile::Beside(folder, QStringLiteral(".cut-new"), true);
    old = OutputFile::Beside(folder, QStringLiteral(".cut-old"), true);
    Recover();

    QStringList foreign;
    QStringList results;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        // A subfolder is foreign even when its name is that of a result, because a cut writes
        // plain files.
        if (entry.isDir() || !IsResultName(entry.fileName())) {
            foreign << entry.fileName() + (entry.isDir() ? QStringLiteral("/") : QString());
            continue;
        }
        // Replacing or removing it must not touch an input, whatever link leads there.
        if (const auto input = OutputFile::InputAt(entry.filePath(), inputs)) {
            throw InputError(
                QStringLiteral("%1: the input is one of the cut's result files (%2); choose another "
                               "folder for the results")
                    .arg(*input, QDir(directory).filePath(entry.fileName())));
        }
        results << entry.fileName();
    }
    // This comes before the look at force, so --force can replace an earlier cut's results but not
    // other people's files.
    if (!foreign.isEmpty()) {
        throw InputError(
            QStringLiteral("%1: holds files that are not a cut's results (%2); the cut replaces the "
                           "folder whole, so give it a folder of its own")
                .arg(directory, foreign.join(QStringLiteral(", "))));
    }
    const QStringList existing = Existing();
    if (!existing.isEmpty() && !force) {
        throw InputError(QStringLiteral("%1: holds the results of an earlier cut (%2); --force replaces them")
                             .arg(directory, existing.join(QStringLiteral(", "))));
    }
    // Made now, so that a folder where nothing can be written is found before the work.
    if (!QDir().mkdir(staging)) {
        throw InputError(QStringLiteral("%1: no folder can be made beside it for the new results (%2)")
                             .arg(directory, staging));
    }
    // From here on Write is allowed and the destructor removes the staging folder unless a Write
    // completes.
    staged = true;
}

void CutFiles::Recover() const {
    QStringList did;
    // Putting back comes first, because the loop below deletes whatever is still at the old name.
    // If the results folder is there, the old set has already been replaced and is just a
    // leftover. The link test is needed because exists is false for a link that leads nowhere.
    if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink() && IsOwnFolder(old)) {
        // Stopped between the two renames: the earlier results go back.
        if (!QDir().rename(old, folder)) {
            throw InputError(
                QStringLiteral("%1: the results of an interrupted cut wait at %2 and cannot be put "
                               "back; move them there by hand")
                    .arg(directory, old));
        }
        did << QStringLiteral("the earlier results were put back");
    }
    // After a stop between the two renames the staging folder may hold a complete new set; it is
    // dropped all the same, and the earlier results stand. After a stop behind an exchange it
    // holds the earlier results, which are no longer wanted.
    for (const QString& left : {staging, old}) {
        const QFileInfo info(left);
        if (!info.exists() && !info.isSymLink()) {
            continue;
        }
        if (!IsOwnFolder(left)) {
            throw InputError(
                QStringLiteral("%1: lies beside the results under the name of an interrupted cut's "
                               "files but holds others; move it away and try again")
                    .arg(left));
        }
        if (!QDir(left).removeRecursively()) {
            throw InputError(QStringLiteral("%1: an interrupted cut's files cannot be removed").arg(left));
        }
        did << QStringLiteral("its unfinished files were removed");
    }
    if (!did.isEmpty()) {
        Console::Err() << "osteotomy: note: " << directory
                       << ": an earlier cut into this folder was interrupted; "
                       << did.join(QStringLiteral(", ")) << "\n";
        Console::Err().flush();
    }
}

void CutFiles::Write(const BoneCut& cut, const Source& source, const std::vector<Shell>& untouched) {
    if (!staged) {
        throw std::logic_error("CutFiles::Write before Open");
    }
    if (QFileInfo(folder).isDir()) {
        // The new set takes the old folder's place: it keeps its permissions.
        QFile::setPermissions(staging, QFile::permissions(folder));
    }
    // The order is fixed: fragments, then the removed bone if there is any, then the untouched
    // shells. The manifest code below finds names by their place in this list. The pointers are
    // borrowed from the cut and the shells, which must outlive the call.
    std::vector<std::pair<QString, const MStlBase*>> files;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        files.emplace_back(QFileInfo(Fragment(k + 1)).fileName(), cut.fragments[k].mesh.get());
    }
    // The mesh of the removed bone must be there even when the cut removes nothing; zero triangles
    // say so, and then no file is written.
    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    if (removedAny) {
        files.emplace_back(QFileInfo(Removed()).fileName(), cut.removed.mesh.get());
    }
    for (const Shell& shell : untouched) {
        files.emplace_back(QFileInfo(Untouched(shell.number)).fileName(), shell.mesh);
    }
    // A disk that is too full is found before any file is touched.
    qint64 needed = 0;
    for (const auto& file : files) {
        needed += StlBytes(*file.second);
    }
    const QStorageInfo storage(staging);
    // An earlier set still lies on the disk at this point, so the new one needs its full size in
    // free space. When the system cannot tell the free space the check is passed over.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed) {
        throw InputError(QStringLiteral("%1: not enough space for the results: %2 bytes needed, %3 free")
                             .arg(directory)
                             .arg(needed)
                             .arg(storage.bytesAvailable()));
    }
    // Taken before the first mesh is written, so that a bone file that cannot be read ends the
    // call early.
    const QString boneHash = Sha256(source.bone);
    std::size_t count = 0;
    for (const auto& [name, mesh] : files) {
        try {
            MeshIO::MeshFile::Write(Staged(name), *mesh);
        } catch (const MeshIO::MeshFileError& error) {
            // Named where the file was to be; the staging folder is the tool's business.
            throw InputError(
                QString::fromStdString(error.what()).replace(Staged(name), QDir(directory).filePath(name)));
        }
        if (++count == 1) {
            StopHereForTests("staged-1");
        }
    }

    Json fragments = Json::array();
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        fragments.push_back(FileEntry(files[k].first, *cut.fragments[k].mesh, cut.fragments[k].volume));
    }
    const std::size_t removedAt = cut.fragments.size();
    Json shells = Json::array();
    for (std::size_t k = 0; k < untouched.size(); ++k) {
        // With 2 fragments and a removed part, the fragments are at 0 and 1, the removed part at 2
        // and the shells from 3 on. With nothing removed the shells start at 2.
        Json entry = FileEntry(files[removedAt + (removedAny ? 1 : 0) + k].first, *untouched[k].mesh,
                               untouched[k].volume);
        entry["shell"] = untouched[k].number;
        shells.push_back(std::move(entry));
    }
    Json plan{{"file", QFileInfo(source.plan).absoluteFilePath().toStdString()}};
    // One osteotomy as it always read; the union of several by their indices.
    if (source.osteotomies.size() == 1) {
        plan["osteotomy"] = source.osteotomies.front();
    } else {
        plan["osteotomies"] = source.osteotomies;
    }
    // The keys stay the same for any cut: "removed" is null when nothing was removed, and
    // "untouched" is then an empty array if there are no shells.
    const Json manifest{{"plan", plan},
                        {"bone", Json{{"file", QFileInfo(source.bone).absoluteFilePath().toStdString()},
                                      {"sha256", boneHash.toStdString()},
                                      {"triangles", cut.boneTriangles},
                                      {"volume", cut.boneVolume}}},
                        {"fragments", fragments},
                        {"removed", removedAny
                                        ? FileEntry(files[removedAt].first, *cut.removed.mesh, cut.removed.volume)
                                        : Json()},
                        {"untouched", shells},
                        {"separates", cut.Separates()}};
    const QByteArray text = QByteArray::fromStdString(manifest.dump(2) + "\n");
    try {
        // The lambda reports a short write as a failure. The error names the manifest's place in
        // the results folder, not the staged file.
        Tavmir::IO::WriteFileAtomically(Staged(kManifest),
                                        [&text](QIODevice& file) { return file.write(text) == text.size(); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(Manifest(), PlainErrors::Reason(error.Reason())));
    }
    StopHereForTests("staged");

    // Builds the error and leaves the throw to the caller.
    const auto failed = [this](const QString& why) {
        return InputError(
            QStringLiteral("%1: the new results cannot be put in place (%2); the folder is as it was")
                .arg(directory, why));
    };
    // With no folder in the way one rename is enough. Otherwise the two folders are exchanged, and
    // only a system without that operation gets the two renames; an exchange that was tried and
    // failed ends the call.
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
        if (exchanged == Platform::Exchange::Failed) {
            throw failed(QStringLiteral("the folders cannot be exchanged"));
        }
        if (exchanged == Platform::Exchange::Done) {
            StopHereForTests("exchanged");
            // The staging folder's name now holds the earlier results.
            QDir(staging).removeRecursively();
        } else {
            // The rename does not replace an existing folder, so the results must move out first.
            // The old name is free, because Recover cleared it during Open.
            if (!QDir().rename(folder, old)) {
                throw failed(QStringLiteral("the folder cannot be renamed"));
            }
            StopHereForTests("moved-old");
            if (!QDir().rename(staging, folder)) {
                // Puts the earlier results back before the error is raised; the destructor then
                // removes the staged set.
                QDir().rename(old, folder);
                throw failed(QStringLiteral("the staging folder cannot be renamed"));
            }
            // The new set is in place by now, so a removal that fails is no error. Recover clears
            // what is left at the next Open.
            QDir(old).removeRecursively();
        }
    }
    // Set last, so that a throw at any point above still lets the destructor tidy up.
    done = true;
}

} // namespace Kol::Tool
