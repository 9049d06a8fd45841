/*
 * Turns a read without triangles into an error: a filled soup is moved through unchanged, an empty
 * one throws, and lines are reported before points when both were held.
 */
#include "ReaderSupport.h"

#include "MeshFileError.h"

namespace Kol::MeshIO {

std::vector<float> TakeTriangles(std::vector<float>&& soup, const QString& name, NonSurface held) {
    if (!soup.empty()) {
        return std::move(soup);
    }
    if (held.lines) {
        throw MeshFileError(name, QStringLiteral("holds only lines, no triangles"));
    }
    if (held.points) {
        throw MeshFileError(name, QStringLiteral("holds only points, no triangles"));
    }
    throw MeshFileError(name, QStringLiteral("holds no triangles"));
}

} // namespace Kol::MeshIO
