/*
 * Cuts a bone with the cut mesh of one osteotomy of a plan, writes the fragments and the removed
 * material as STL files and reports on them as text or JSON. Run checks the paths and looks for
 * earlier results, lets CutBone read and cut the bone, lets CutFiles write the set and delete
 * leftovers, and prints last, so the report describes files that are already written. Checks and
 * failures handled here end in an InputError that names the file or directory concerned. Pieces
 * and Caption describe the same cut for drawing.
 */
#include "CutCommand.h"

#include "MeshFile.h"
#include "OutputFile.h"
#include "TerminalProgress.h"
#include "UsageError.h"
#include <UIOsteotomy_AsFriend.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;

// Decides which files count as fragments of an earlier cut, and so which ones Write may delete.
// Numbers start at 1 without leading zeros, as Fragment writes them: fragment-12.stl matches,
// fragment-0.stl and fragment-01.stl do not and are left alone.
const QRegularExpression& FragmentPattern() {
    static const QRegularExpression pattern(QStringLiteral("^fragment-([1-9][0-9]*)\\.stl$"));
    return pattern;
}

// Binary STL: an 80-byte header, a count, 50 bytes per triangle.
qint64 StlBytes(const MStlBase& mesh) {
    return 84 + 50 * static_cast<qint64>(mesh.hybrid->GetTriangleCount());
}

// Fixed notation with three decimals: 1234.5 gives "1234.500 mm^3". The JSON report takes the
// unrounded value instead.
QString Volume(double volume) {
    return QString::number(volume, 'f', 3) + QStringLiteral(" mm^3");
}

QString Triangles(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("triangle")
                                                             : QStringLiteral("triangles"));
}

// Lists the uncommitted edits, the handler before the thickness, separated by commas. An empty
// result means that nothing is pending, which is what CutBone tests for.
QString PendingEdit(const UIOsteotomy& osteotomy) {
    QStringList edits;
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        edits << QStringLiteral("handler ") + QString::fromStdWString(handler->first);
    }
    if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        edits << QStringLiteral("thickness");
    }
    return edits.join(QStringLiteral(", "));
}

} // namespace

CutFiles::CutFiles(QString directory)
    : directory(std::move(directory)) {}

QString CutFiles::Fragment(std::size_t number) const {
    return QDir(directory).filePath(QStringLiteral("fragment-%1.stl").arg(number));
}

QString CutFiles::Removed() const {
    return QDir(directory).filePath(QStringLiteral("removed.stl"));
}

// Gives bare file names, not paths: the fragments first, then removed.stl. A directory that does
// not exist holds no results and gives an empty list.
QStringList CutFiles::Existing() const {
    const QDir dir(directory);
    if (!dir.exists()) {
        return {};
    }
    QStringList found;
    std::vector<std::pair<int, QString>> fragments;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const auto match = FragmentPattern().match(name);
        if (match.hasMatch()) {
            fragments.emplace_back(match.captured(1).toInt(), name);
        }
    }
    // The pairs sort by number first, so fragment-10.stl follows fragment-2.stl; sorted as text it
    // would come before it.
    std::sort(fragments.begin(), fragments.end());
    for (const auto& fragment : fragments) {
        found << fragment.second;
    }
    if (QFileInfo::exists(Removed())) {
        found << QFileInfo(Removed()).fileName();
    }
    return found;
}

// Works in a fixed order: make the directory, list the files, note what is already there, check
// the space, write, and delete leftovers last. Leftovers go only after every new file has been
// written, so a failure on the way does not remove them.
void CutFiles::Write(const BoneCut& cut) const {
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(directory));
    }
    const bool made = !info.exists();
    if (made && !QDir().mkpath(directory)) {
        throw InputError(QStringLiteral("%1: the directory cannot be created").arg(directory));
    }
    std::vector<std::pair<QString, const MStlBase*>> files;
    // File numbers count from 1: fragments[0] becomes fragment-1.stl. The list borrows the meshes,
    // which stay owned by the cut.
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        files.emplace_back(Fragment(k + 1), cut.fragments[k].mesh.get());
    }
    // The removed piece must have a mesh even when the cut took nothing away; its triangle count
    // is then zero and no removed.stl is written.
    if (cut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        files.emplace_back(Removed(), cut.removed.mesh.get());
    }
    // Taken before the first write, because afterwards the files of an earlier cut could not be
    // told from the new ones. Both the undo and the final cleanup depend on it.
    const QStringList before = Existing();
    QStringList written;
    // Deletes the files written so far whose names were not there before; a file written over an
    // earlier one stays. The directory is removed only if this call made it, and rmdir succeeds
    // only on an empty one, so the files have to go first.
    auto undo = [&] {
        for (const QString& path : written) {
            if (!before.contains(QFileInfo(path).fileName())) {
                QFile::remove(path);
            }
        }
        if (made) {
            QDir().rmdir(directory);
        }
    };
    // A disk that is too full is found before any file is touched.
    qint64 needed = 0;
    for (const auto& file : files) {
        needed += StlBytes(*file.second);
    }
    const QStorageInfo storage(directory);
    // Free space that cannot be determined does not stop the write; only a known amount that is
    // too small does.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed) {
        undo();
        throw InputError(QStringLiteral("%1: not enough space for the results: %2 bytes needed, %3 free")
                             .arg(directory)
                             .arg(needed)
                             .arg(storage.bytesAvailable()));
    }
    for (const auto& [path, mesh] : files) {
        try {
            MeshFile::Write(path, *mesh);
        } catch (const MeshFileError& error) {
            undo();
            throw InputError(QString::fromStdString(error.what()));
        }
        written << path;
    }
    // What an earlier cut left beyond this one's files would read as part of it.
    for (const QString& name : before) {
        const QString path = QDir(directory).filePath(name);
        // Both sides are built with QDir::filePath from the same directory, so comparing the
        // strings is enough. If an earlier cut left fragments 1 to 3 and this one wrote two, only
        // fragment-3.stl is deleted here, along with an old removed.stl if this cut removed
        // nothing.
        if (!written.contains(path)) {
            QFile::remove(path);
        }
    }
}

// Checks the osteotomy before it reads the bone, so that a plan that cannot be used fails without
// the cost of loading a large mesh. Errors from the cutter are turned into InputError with the
// path and the osteotomy's index, while errors from reading the bone pass through unchanged
// because the read stands outside the try block.
BoneCut CutCommand::CutBone(const UIOsteotomy& osteotomy, int index, const QString& planPath,
                            const QString& bonePath) {
    const QString edit = PendingEdit(osteotomy);
    if (!edit.isEmpty()) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has a pending edit (%3); 'osteotomy commit' "
                                        "recomputes its cut before it can be applied to a bone")
                             .arg(planPath)
                             .arg(index)
                             .arg(edit));
    }
    const MStlBase& cutMesh = *UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl();
    if (cutMesh.hybrid->GetTriangleCount() == 0) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has no cut mesh").arg(planPath).arg(index));
    }
    const std::unique_ptr<MStlBase> bone =
        MeshFile::Read(bonePath, TerminalProgress::ForStderr(QStringLiteral("reading ") + bonePath));
    try {
        return BoneCutter::Cut(*bone, cutMesh, osteotomy.GetCoordinateSystem(),
                               TerminalProgress::ForStderr(QStringLiteral("cutting ") + bonePath));
    } catch (const SolidError& error) {
        // The cutter reports which of the two meshes is not a usable solid. That decides whether
        // the message names the bone's file or the plan and its osteotomy.
        if (error.Which() == SolidError::Mesh::Bone) {
            throw InputError(
                QStringLiteral("%1: the bone %2").arg(bonePath, QString::fromStdString(error.what())));
        }
        throw InputError(QStringLiteral("%1: the cut mesh of osteotomy %2 %3; it must be a closed solid to "
                                        "cut with")
                             .arg(planPath)
                             .arg(index)
                             .arg(QString::fromStdString(error.what())));
    } catch (const CutError& error) {
        throw InputError(QStringLiteral("%1: the cut by osteotomy %2 of %3 cannot be made: %4")
                             .arg(bonePath)
                             .arg(index)
                             .arg(planPath, QString::fromStdString(error.what())));
    }
}

// The pieces point into the meshes of the cut, so the cut must outlive them.
std::vector<CutRenderer::Mesh> CutCommand::Pieces(const BoneCut& cut) {
    // Bone-like ivory for the largest fragment, then colours far from it and from each other.
    static const QColor palette[] = {QColor(236, 226, 198), QColor(110, 170, 235), QColor(130, 210, 120),
                                     QColor(240, 160, 80),  QColor(200, 130, 220), QColor(90, 200, 200)};
    std::vector<CutRenderer::Mesh> pieces;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        // Colours repeat after the six of the palette: the seventh fragment, k = 6, is ivory
        // again. Labels count from 1 and so agree with the file names.
        pieces.push_back({cut.fragments[k].mesh.get(), palette[k % std::size(palette)],
                          QStringLiteral("fragment %1, %2").arg(k + 1).arg(Volume(cut.fragments[k].volume))});
    }
    return pieces;
}

// Uses the bone's file name without its folder and one decimal for the volume, for example
// "bone.stl cut into 2 fragments, 153.6 mm^3 removed".
QString CutCommand::Caption(const QString& bonePath, const BoneCut& cut) {
    return QStringLiteral("%1 cut into %2 %3, %4 mm^3 removed")
        .arg(QFileInfo(bonePath).fileName())
        .arg(cut.fragments.size())
        .arg(cut.fragments.size() == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"),
             QString::number(cut.removed.volume, 'f', 1));
}

void CutCommand::Run(const Request& request, QTextStream& out) {
    const CutFiles files(request.directory);
    for (const QString& input : {request.planPath, request.bonePath}) {
        const QDir dir(request.directory);
        const QString name = QFileInfo(input).fileName();
        // Guards the plan and the bone even with --force, since writing could replace them and the
        // cleanup could delete them. A matching name is refused whatever its number: a bone read
        // from fragment-7.stl in the result directory would be deleted as a leftover of a cut into
        // two. The name is tested first, so other files in that directory remain valid inputs.
        if ((FragmentPattern().match(name).hasMatch() || name == QLatin1String("removed.stl")) &&
            OutputFile::IsSameFile(input, dir.filePath(name))) {
            throw InputError(QStringLiteral("%1: the input is one of the cut's result files; choose another "
                                            "directory for the results")
                                 .arg(input));
        }
    }
    const QFileInfo directory(request.directory);
    if (directory.exists() && !directory.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(request.directory));
    }
    const QStringList existing = files.Existing();
    if (!existing.isEmpty() && !request.force) {
        // Checked before the work, so that a long cut is not made in vain.
        throw InputError(QStringLiteral("%1: holds the results of an earlier cut (%2); --force replaces them")
                             .arg(request.directory, existing.join(QStringLiteral(", "))));
    }
    const BoneCut cut = CutBone(*request.osteotomy, request.index, request.planPath, request.bonePath);
    files.Write(cut);

    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    if (request.json) {
        using Json = nlohmann::ordered_json;
        // Made an array explicitly, so that a cut that leaves no fragments is reported as an empty
        // list and not as null.
        Json fragments = Json::array();
        for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
            fragments.push_back(Json{{"file", files.Fragment(k + 1).toStdString()},
                                     {"triangles", cut.fragments[k].mesh->hybrid->GetTriangleCount()},
                                     {"volume", cut.fragments[k].volume}});
        }
        // The keys keep this order because the type is ordered_json. When nothing was removed, the
        // file under "removed" is null, but its volume is still given.
        const Json document{
            {"bone", Json{{"file", request.bonePath.toStdString()},
                          {"triangles", cut.boneTriangles},
                          {"volume", cut.boneVolume}}},
            {"fragments", fragments},
            {"removed", Json{{"file", removedAny ? Json(files.Removed().toStdString()) : Json()},
                             {"volume", cut.removed.volume}}},
            {"separates", cut.Separates()}};
        // Paths may hold bytes that are not valid UTF-8; the replace handler substitutes them,
        // where the default handler would throw after the files have been written.
        out << QString::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace)) << "\n";
        return;
    }
    out << request.bonePath << ": " << Triangles(cut.boneTriangles) << ", " << Volume(cut.boneVolume) << "\n";
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        out << files.Fragment(k + 1) << ": " << Triangles(cut.fragments[k].mesh->hybrid->GetTriangleCount())
            << ", " << Volume(cut.fragments[k].volume) << "\n";
    }
    if (removedAny) {
        out << files.Removed() << ": " << Triangles(cut.removed.mesh->hybrid->GetTriangleCount()) << ", "
            << Volume(cut.removed.volume) << " removed by the cut\n";
    }
    const std::size_t k = cut.fragments.size();
    const QString count =
        QStringLiteral("%1 %2").arg(k).arg(k == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"));
    // The order of the tests matters. No fragments means that the whole bone is gone, so that is
    // settled first; nothing removed means a miss, even if the bone came in several pieces; only
    // then does Separates tell a full cut from a partial one.
    if (k == 0) {
        out << "0 fragments: the cut removes the whole bone\n";
    } else if (!removedAny) {
        out << count << ": the cut misses the bone; nothing is removed\n";
    } else if (cut.Separates()) {
        out << count << ": the cut separates the bone\n";
    } else {
        out << count << ": the cut does not separate the bone\n";
    }
}

} // namespace Kol::Tool
