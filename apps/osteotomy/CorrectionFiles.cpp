#include "CorrectionFiles.h"

#include "UsageError.h"
#include "commands/CommandSupport.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace Kol::Tool {

namespace {

const char* const kNames[] = {"corrected.stl", "fixed.stl", "moved.stl", "gap.stl", "removed.stl"};

} // namespace

CorrectionFiles::CorrectionFiles(QString directory)
    : directory(std::move(directory)),
      folder(this->directory, {QStringLiteral("correction"), QStringLiteral("correction"),
                               &CorrectionFiles::IsResultName, [this] { return Existing(); }}) {}

void CorrectionFiles::Open(const QStringList& inputs, bool force) {
    folder.Open(inputs, force);
}

QString CorrectionFiles::Path(const char* name) const {
    return QDir(directory).filePath(QLatin1String(name));
}

QString CorrectionFiles::Corrected() const {
    return Path(kNames[0]);
}
QString CorrectionFiles::Fixed() const {
    return Path(kNames[1]);
}
QString CorrectionFiles::Moved() const {
    return Path(kNames[2]);
}
QString CorrectionFiles::Gap() const {
    return Path(kNames[3]);
}
QString CorrectionFiles::Removed() const {
    return Path(kNames[4]);
}

QStringList CorrectionFiles::Existing() const {
    QStringList found;
    for (const char* name : kNames) {
        if (QFileInfo::exists(Path(name))) {
            found << QLatin1String(name);
        }
    }
    return found;
}

bool CorrectionFiles::IsResultName(const QString& name) {
    for (const char* known : kNames) {
        if (name == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

void CorrectionFiles::Write(const Bone::CorrectedBone& corrected, bool closing) {
    std::vector<std::pair<const char*, const MStlBase*>> files{{kNames[0], corrected.corrected.mesh.get()},
                                                               {kNames[1], corrected.fixed.mesh.get()},
                                                               {kNames[2], corrected.moved.mesh.get()}};
    if (corrected.gap.mesh && corrected.gap.mesh->hybrid->GetTriangleCount() > 0) {
        files.emplace_back(kNames[3], corrected.gap.mesh.get());
    }
    if (closing) {
        files.emplace_back(kNames[4], corrected.cut.removed.mesh.get());
    }
    // A disk that is too full is found before any file is touched; binary STL: an 80-byte header,
    // a count, 50 bytes per triangle.
    qint64 needed = 0;
    for (const auto& file : files) {
        needed += 84 + 50 * static_cast<qint64>(file.second->hybrid->GetTriangleCount());
    }
    folder.CheckSpace(needed);
    for (const auto& [name, mesh] : files) {
        folder.WriteMesh(QLatin1String(name), *mesh);
    }
    folder.PutInPlace();
}

CorrectionFiles::Drawn CorrectionFiles::Read() const {
    if (!QFileInfo::exists(Fixed()) || !QFileInfo::exists(Moved())) {
        throw InputError(QStringLiteral("%1: holds no corrected bone (fixed.stl and moved.stl); "
                                        "'osteotomy correct' makes them")
                             .arg(directory));
    }
    // Bone-like ivory for the part that stays, blue for the moved part, green for the gap.
    const std::pair<QString, std::pair<QColor, QString>> parts[] = {
        {Fixed(), {QColor(236, 226, 198), QStringLiteral("fixed part")}},
        {Moved(), {QColor(110, 170, 235), QStringLiteral("moved part")}},
        {Gap(), {QColor(130, 210, 120), QStringLiteral("gap")}}};
    Drawn drawn;
    for (const auto& [path, look] : parts) {
        if (!QFileInfo::exists(path)) {
            continue;
        }
        drawn.meshes.push_back(ReadMesh(path));
        drawn.pieces.push_back({drawn.meshes.back().get(), look.first, look.second});
        drawn.files << path;
    }
    return drawn;
}

} // namespace Kol::Tool
