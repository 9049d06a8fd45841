#pragma once

#include "MeshFileError.h"

#include <IProgressDelegate.h>
#include <MStlBase.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kol::MeshIO {

// Triangle mesh files, chosen by the file's extension: STL (ASCII or binary), PLY (ascii or
// binary) and OBJ are read; binary STL, binary PLY, OBJ and 3MF (in millimetres) are written.
class MeshFile {
public:
    // The file's triangles in file order, corners as stored (no vertex welding); polygons are
    // split into triangles. Throws MeshFileError, naming the file and what is wrong (with the
    // line in text formats), when the file cannot be read, is damaged, holds a vertex that is not
    // a finite number or holds no triangle.
    static std::unique_ptr<MStlBase> Read(const QString& path,
                                          std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});
    // Writes atomically: on failure the file that was there before is left as it was. Throws
    // MeshFileError for an unknown extension, a mesh the format cannot hold (a vertex that is
    // not a finite number, too many triangles) or a file that cannot be written. Text numbers are
    // written in the shortest form that reads back to the same float.
    static void Write(const QString& path, const MStlBase& mesh);
    // Writes a mesh in double precision as binary PLY (the path's extension must be .ply):
    // `vertices` holds x, y and z of each vertex, `triangles` three vertex numbers (from 0) each.
    // Reading such a file gives its corners rounded to single precision. Throws as Write does.
    static void WriteDoublePly(const QString& path, const std::vector<double>& vertices,
                               const std::vector<std::uint32_t>& triangles);
    // True when the extension names a format that Write produces.
    static bool IsWritable(const QString& path);
};

} // namespace Kol::MeshIO
