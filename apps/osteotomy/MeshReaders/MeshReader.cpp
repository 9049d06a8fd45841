/*
 * Chooses a mesh parser from the suffix of the name alone, without looking at the bytes. Read and
 * IsKnownFormat share the lookup in ReaderFor, so a name passes the check exactly when Read has a
 * parser for it.
 */
#include "MeshReader.h"

#include "MeshFileError.h"

#include <QFileInfo>

namespace Kol::Tool {

namespace {

using Reader = std::vector<float> (*)(std::string_view, const QString&, const MeshReader::Progress&);

// Returns null for an unknown suffix, which callers must test before calling the result.
Reader ReaderFor(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("stl")) {
        return &MeshReader::ReadStl;
    }
    if (suffix == QLatin1String("ply")) {
        return &MeshReader::ReadPly;
    }
    if (suffix == QLatin1String("obj")) {
        return &MeshReader::ReadObj;
    }
    return nullptr;
}

} // namespace

std::vector<float> MeshReader::Read(std::string_view bytes, const QString& name, const Progress& progress) {
    const Reader reader = ReaderFor(name);
    if (reader == nullptr) {
        throw MeshFileError(name, QStringLiteral("unknown mesh format; use .stl, .ply or .obj"));
    }
    return reader(bytes, name, progress);
}

bool MeshReader::IsKnownFormat(const QString& name) {
    return ReaderFor(name) != nullptr;
}

} // namespace Kol::Tool
