/*
 * Picks a format row by the name's extension and passes the bytes to that row's reader, refusing
 * names without one.
 */
#include "MeshReader.h"

#include "MeshFileError.h"

namespace Kol::MeshIO {

std::vector<float> MeshReader::Read(std::string_view bytes, const QString& name, const Progress& progress) {
    const MeshFormat* format = MeshFormats::For(name);
    if (format == nullptr) {
        throw MeshFileError(name,
                            QStringLiteral("unknown mesh format; use %1").arg(MeshFormats::Extensions()));
    }
    if (format->read == nullptr) {
        // Throws, so the call below does not go through a null pointer.
        MeshFormats::RefuseWrittenOnly(*format, name);
    }
    return format->read(bytes, name, progress);
}

bool MeshReader::IsKnownFormat(const QString& name) {
    const MeshFormat* format = MeshFormats::For(name);
    return format != nullptr && format->read != nullptr;
}

} // namespace Kol::MeshIO
