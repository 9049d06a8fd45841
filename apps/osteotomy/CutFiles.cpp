#include "CutFiles.h"

#include "PlainErrors.h"
#include "UsageError.h"

#include <AtomicFile.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace Kol::Tool {

namespace {

using Bone::BoneCut;
using Json = nlohmann::ordered_json;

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
    return 84 + 50 * static_cast<qint64>(mesh.hybrid->GetTriangleCount());
}

qint64 FileBytes(const Bone::CutPiece& piece) {
    if (piece.NeedsDoublePrecision()) {
        return ResultFolder::DoublePlyBytes(piece.exactVertices, piece.exactTriangles);
    }
    return StlBytes(*piece.mesh);
}

QString Extension(bool doublePrecision) {
    return doublePrecision ? QStringLiteral("ply") : QStringLiteral("stl");
}

QString Sha256(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        throw InputError(
            QStringLiteral("%1: cannot be read again for the manifest (%2)").arg(path, file.errorString()));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// `bytes`: the size of the file as written.
Json FileEntry(const QString& name, std::size_t triangles, double volume, qint64 bytes) {
    return Json{{"file", name.toStdString()},
                {"triangles", triangles},
                {"volume", volume},
                {"bytes", bytes}};
}

} // namespace

CutFiles::CutFiles(QString directory)
    : directory(std::move(directory)),
      folder(this->directory, {QStringLiteral("cut"), QStringLiteral("cut"), &CutFiles::IsResultName,
                                    [this] { return Existing(); }}) {}

QString CutFiles::Fragment(std::size_t number, bool doublePrecision) const {
    return QDir(directory).filePath(QStringLiteral("fragment-%1.%2").arg(number).arg(Extension(doublePrecision)));
}

QString CutFiles::Removed(bool doublePrecision) const {
    return QDir(directory).filePath(QStringLiteral("removed.") + Extension(doublePrecision));
}

QString CutFiles::Fragment(std::size_t number, const Bone::CutPiece& piece) const {
    return Fragment(number, piece.NeedsDoublePrecision());
}

QString CutFiles::Removed(const Bone::CutPiece& piece) const {
    return Removed(piece.NeedsDoublePrecision());
}

std::size_t CutFiles::Triangles(const Bone::CutPiece& piece) {
    return piece.NeedsDoublePrecision() ? piece.exactTriangles.size() / 3 : piece.mesh->hybrid->GetTriangleCount();
}

QString CutFiles::FoundFragment(std::size_t number) const {
    for (const bool doublePrecision : {false, true}) {
        if (QFileInfo::exists(Fragment(number, doublePrecision))) {
            return Fragment(number, doublePrecision);
        }
    }
    return {};
}

QString CutFiles::FoundRemoved() const {
    for (const bool doublePrecision : {false, true}) {
        if (QFileInfo::exists(Removed(doublePrecision))) {
            return Removed(doublePrecision);
        }
    }
    return {};
}

QString CutFiles::Untouched(std::size_t shell) const {
    return QDir(directory).filePath(QStringLiteral("untouched-shell-%1.stl").arg(shell));
}

QString CutFiles::Manifest() const {
    return QDir(directory).filePath(kManifest);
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

void CutFiles::Open(const QStringList& inputs, bool force) {
    folder.Open(inputs, force);
}

void CutFiles::Write(const BoneCut& cut, const Source& source, const std::vector<Shell>& untouched,
                     unsigned jobs) {
    std::vector<ResultFolder::File> files;
    std::vector<qint64> expected;
    const auto add = [&](const QString& path, const Bone::CutPiece& piece) {
        const QString name = QFileInfo(path).fileName();
        files.push_back(piece.NeedsDoublePrecision()
                            ? ResultFolder::DoublePly(name, piece.exactVertices, piece.exactTriangles)
                            : ResultFolder::Mesh(name, *piece.mesh));
        expected.push_back(FileBytes(piece));
    };
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        add(Fragment(k + 1, cut.fragments[k]), cut.fragments[k]);
    }
    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    if (removedAny) {
        add(Removed(cut.removed), cut.removed);
    }
    for (const Shell& shell : untouched) {
        files.push_back(ResultFolder::Mesh(QFileInfo(Untouched(shell.number)).fileName(), *shell.mesh));
        expected.push_back(StlBytes(*shell.mesh));
    }
    // A disk that is too full is found before any file is touched.
    qint64 needed = 0;
    for (const qint64 bytes : expected) {
        needed += bytes;
    }
    folder.CheckSpace(needed);
    const QString boneHash = Sha256(source.bone);
    const std::vector<qint64> written = folder.Write(files, jobs);

    Json fragments = Json::array();
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        fragments.push_back(FileEntry(files[k].name, Triangles(cut.fragments[k]), cut.fragments[k].volume, written[k]));
    }
    const std::size_t removedAt = cut.fragments.size();
    Json shells = Json::array();
    for (std::size_t k = 0; k < untouched.size(); ++k) {
        const std::size_t at = removedAt + (removedAny ? 1 : 0) + k;
        Json entry = FileEntry(files[at].name, untouched[k].mesh->hybrid->GetTriangleCount(), untouched[k].volume,
                               written[at]);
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
    const Json manifest{{"plan", plan},
                        {"bone", Json{{"file", QFileInfo(source.bone).absoluteFilePath().toStdString()},
                                      {"sha256", boneHash.toStdString()},
                                      {"triangles", cut.boneTriangles},
                                      {"volume", cut.boneVolume}}},
                        {"fragments", fragments},
                        {"removed", removedAny ? FileEntry(files[removedAt].name, Triangles(cut.removed),
                                                           cut.removed.volume, written[removedAt])
                                               : Json()},
                        {"untouched", shells},
                        {"slivers", cut.slivers},
                        {"separates", cut.Separates()}};
    const QByteArray text = QByteArray::fromStdString(manifest.dump(2) + "\n");
    try {
        Tavmir::IO::WriteFileAtomically(folder.Staged(kManifest),
                                        [&text](QIODevice& file) { return file.write(text) == text.size(); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(Manifest(), PlainErrors::Reason(error.Reason())));
    }
    folder.PutInPlace();
}

} // namespace Kol::Tool
