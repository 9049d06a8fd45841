#pragma once

#include "MeshFormat.h"

#include <QString>

#include <string_view>
#include <vector>

namespace Kol::MeshIO {

// The readers of triangle mesh files from outside: binary and ASCII STL, PLY (ascii, binary little
// and big endian) and OBJ. Each takes the file's bytes and gives the triangle soup (nine floats per
// triangle, in file order, corners as stored, polygons fanned into triangles, nothing welded).
// Numbers in text are read as the nearest float, binary values bit for bit. Any input that is not
// such a file, or that holds a vertex that is not a finite number or no triangle at all, is refused
// with MeshFileError naming `name`, what is wrong and, in text, the line. Memory stays within a
// small multiple of the input's size; counts are checked against it before anything is allocated.
class MeshReader {
public:
    using Progress = ReadProgress;

    // Chooses the reader by the extension of `name` (any case) from the format table.
    static std::vector<float> Read(std::string_view bytes, const QString& name,
                                   const Progress& progress = {});
    // True when the extension of `name` names a format that Read reads. A format that is only
    // written (3MF) is refused by Read saying so.
    static bool IsKnownFormat(const QString& name);
};

} // namespace Kol::MeshIO
