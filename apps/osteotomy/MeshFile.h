#pragma once

#include <IProgressDelegate.h>
#include <MStlBase.h>

#include <QString>

#include <memory>
#include <stdexcept>

namespace Kol::Tool {

// A mesh file that cannot be read or written; what() names the file and what is wrong.
class MeshFileError : public std::runtime_error {
public:
    MeshFileError(const QString& path, const QString& message);
};

// Triangle mesh files through assimp: STL (ASCII or binary), PLY and OBJ are read; binary STL,
// binary PLY and OBJ are written, chosen by the file's extension.
class MeshFile {
public:
    // The file's triangles in file order, corners as stored (no vertex welding); polygons are
    // split into triangles, points and lines are dropped, node transforms are applied. Throws
    // MeshFileError when the file cannot be read or holds no triangle.
    static std::unique_ptr<MStlBase> Read(const QString& path,
                                          std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});
    // Writes atomically: on failure the file that was there before is left as it was. Throws
    // MeshFileError for an unknown extension or a file that cannot be written.
    static void Write(const QString& path, const MStlBase& mesh);
    // True when the extension names a format that Write produces.
    static bool IsWritable(const QString& path);
};

} // namespace Kol::Tool
