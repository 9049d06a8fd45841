#pragma once

// The readers and writers behind the format table, one pair per format file.

#include "MeshFormat.h"

namespace Kol::MeshIO {

std::vector<float> ReadStl(std::string_view bytes, const QString& name, const ReadProgress& progress);
void WriteStl(MeshOutput& out, const std::vector<float>& soup);

std::vector<float> ReadPly(std::string_view bytes, const QString& name, const ReadProgress& progress);
void WritePly(MeshOutput& out, const std::vector<float>& soup);
// Binary PLY with double-precision vertices (x, y, z each) and triangles of three vertex numbers.
void WritePlyDouble(MeshOutput& out, const std::vector<double>& vertices, const std::vector<std::uint32_t>& triangles);

std::vector<float> ReadObj(std::string_view bytes, const QString& name, const ReadProgress& progress);
void WriteObj(MeshOutput& out, const std::vector<float>& soup);

// Written only; throws std::runtime_error saying why when the package cannot be made.
void Write3mf(MeshOutput& out, const std::vector<float>& soup);

} // namespace Kol::MeshIO
