/*
 * Holds the table of mesh formats and answers questions about it by going through its rows. The
 * lookup by extension and the lists in messages use the same rows, so a new row reaches them
 * without other changes here.
 */
#include "MeshFormat.h"

#include "FormatCodecs.h"
#include "MeshFileError.h"

#include <QFileInfo>
#include <QStringList>

#include <cstdint>
#include <limits>

namespace Kol::MeshIO {

const std::vector<MeshFormat>& MeshFormats::All() {
    // Built once, on the first call, and kept until the program ends, so the row pointers that For
    // returns stay valid.
    static const std::vector<MeshFormat> formats{
        // A 32-bit triangle count.
        {"stl", &ReadStl, &WriteStl, std::numeric_limits<std::uint32_t>::max()},
        // Signed 32-bit vertex indices, three corners of their own per triangle.
        {"ply", &ReadPly, &WritePly, std::numeric_limits<std::int32_t>::max() / 3},
        {"obj", &ReadObj, &WriteObj, std::numeric_limits<std::uint64_t>::max()},
        // Written only, in millimetres; 32-bit counts.
        {"3mf", nullptr, &Write3mf, std::numeric_limits<std::uint32_t>::max()},
    };
    return formats;
}

const MeshFormat* MeshFormats::For(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const MeshFormat& format : All()) {
        if (suffix == QLatin1String(format.extension)) {
            return &format;
        }
    }
    return nullptr;
}

QString MeshFormats::Extensions() {
    return Listed(false);
}

QString MeshFormats::WritableExtensions() {
    return Listed(true);
}

QString MeshFormats::Listed(bool written) {
    QStringList names;
    for (const MeshFormat& format : All()) {
        if (written || format.read != nullptr) {
            names << QLatin1Char('.') + QLatin1String(format.extension);
        }
    }
    // With .stl, .ply and .obj collected, .obj is taken off and the rest joined, giving ".stl,
    // .ply or .obj".
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Throws whatever the row holds, so callers find out first that it has no reader.
void MeshFormats::RefuseWrittenOnly(const MeshFormat& format, const QString& name) {
    throw MeshFileError(name, QStringLiteral("%1 files are written, not read; read the mesh from %2")
                                  .arg(QString::fromLatin1(format.extension).toUpper(), Extensions()));
}

} // namespace Kol::MeshIO
