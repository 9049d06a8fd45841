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

QString Sha256(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        throw InputError(
            QStringLiteral("%1: cannot be read again for the manifest (%2)").arg(path, file.errorString()));
    }
    return QString::fromLatin1(hash.result().toHex());
}

Json FileEntry(const QString& name, const MStlBase& mesh, double volume) {
    return Json{{"file", name.toStdString()},
                {"triangles", mesh.hybrid->GetTriangleCount()},
                {"volume", volume},
                {"bytes", StlBytes(mesh)}};
}

} // namespace

CutFiles::CutFiles(QString directory)
    : directory(std::move(directory)),
      folder(this->directory, {QStringLiteral("cut"), QStringLiteral("cut"), &CutFiles::IsResultName,
                                    [this] { return Existing(); }}) {}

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

void CutFiles::Write(const BoneCut& cut, const Source& source, const std::vector<Shell>& untouched) {
    std::vector<std::pair<QString, const MStlBase*>> files;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        files.emplace_back(QFileInfo(Fragment(k + 1)).fileName(), cut.fragments[k].mesh.get());
    }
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
    folder.CheckSpace(needed);
    const QString boneHash = Sha256(source.bone);
    std::size_t count = 0;
    for (const auto& [name, mesh] : files) {
        folder.WriteMesh(name, *mesh);
        if (++count == 1) {
            ResultFolder::StopHereForTests("staged-1");
        }
    }

    Json fragments = Json::array();
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        fragments.push_back(FileEntry(files[k].first, *cut.fragments[k].mesh, cut.fragments[k].volume));
    }
    const std::size_t removedAt = cut.fragments.size();
    Json shells = Json::array();
    for (std::size_t k = 0; k < untouched.size(); ++k) {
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
        Tavmir::IO::WriteFileAtomically(folder.Staged(kManifest),
                                        [&text](QIODevice& file) { return file.write(text) == text.size(); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(Manifest(), PlainErrors::Reason(error.Reason())));
    }
    folder.PutInPlace();
}

} // namespace Kol::Tool
