/*
 * Names, writes and reads back the result files of a bone correction in one directory. One table
 * of names serves the paths, the search for earlier results and the test of a file name, and its
 * positions are used as fixed indexes. Writing collects the pieces and their total size, then
 * leaves the space check, the writing and the replacement to the ResultFolder, which has to be
 * opened first. Reading loads the pieces again with the colours and labels to draw them in.
 */
#include "CorrectionFiles.h"

#include "UsageError.h"
#include "commands/CommandSupport.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>

#include <utility>

namespace Kol::Tool {

namespace {

// The wedge taken out is binary PLY in double precision when single precision would change it.
const char* const kNames[] = {"corrected.stl", "fixed.stl", "moved.stl", "gap.stl", "removed.stl", "removed.ply"};

} // namespace

// The folder takes its path from the member because the parameter has been moved from by then;
// this relies on directory being declared before folder. The callback holds this, so the object
// must not be copied or moved.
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
QString CorrectionFiles::Removed(bool doublePrecision) const {
    return Path(kNames[doublePrecision ? 5 : 4]);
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
    // Binary STL: an 80-byte header, a count, 50 bytes per triangle.
    const auto stlBytes = [](const MStlBase& mesh) {
        // 1000 triangles make 84 + 50 * 1000 = 50084 bytes. The count is widened first so that the
        // product is computed in 64 bits.
        return 84 + 50 * static_cast<qint64>(mesh.hybrid->GetTriangleCount());
    };
    std::vector<ResultFolder::File> files;
    qint64 needed = 0;
    const auto add = [&](const char* name, const MStlBase& mesh) {
        files.push_back(ResultFolder::Mesh(QLatin1String(name), mesh));
        needed += stlBytes(mesh);
    };
    add(kNames[0], *corrected.corrected.mesh);
    add(kNames[1], *corrected.fixed.mesh);
    add(kNames[2], *corrected.moved.mesh);
    // An absent mesh and an empty one both mean that there is no gap, and gap.stl is then left out
    // of the set.
    if (corrected.gap.mesh && corrected.gap.mesh->hybrid->GetTriangleCount() > 0) {
        add(kNames[3], *corrected.gap.mesh);
    }
    if (closing) {
        const Bone::CutPiece& removed = corrected.cut.removed;
        // Either removed.ply or removed.stl joins the set, not both. The PLY is made from the
        // exact arrays, not from the mesh.
        if (removed.NeedsDoublePrecision()) {
            files.push_back(ResultFolder::DoublePly(QLatin1String(kNames[5]), removed.exactVertices,
                                                    removed.exactTriangles));
            needed += ResultFolder::DoublePlyBytes(removed.exactVertices, removed.exactTriangles);
        } else {
            add(kNames[4], *removed.mesh);
        }
    }
    // A disk that is too full is found before any file is touched.
    folder.CheckSpace(needed);
    folder.Write(files);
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
        // The piece borrows the mesh that meshes owns. Growing the vector moves the owning
        // pointers, not the meshes, so earlier pieces stay valid for as long as the meshes are
        // kept.
        drawn.pieces.push_back({drawn.meshes.back().get(), look.first, look.second});
        drawn.files << path;
    }
    return drawn;
}

} // namespace Kol::Tool
