#include "MeshFile.h"

#include <AtomicFile.h>

#include <QFile>
#include <QFileInfo>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/ProgressHandler.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <utility>

namespace Kol::Tool {

namespace {

// Passes assimp's reading progress on to the host's delegate.
class ProgressBridge : public Assimp::ProgressHandler {
public:
    explicit ProgressBridge(std::shared_ptr<VorSDK::Common::IProgressDelegate> delegate)
        : delegate(std::move(delegate)) {}
    bool Update(float fraction) override {
        if (fraction >= 0.f) {
            delegate->OnProgress(std::min(1.0, static_cast<double>(fraction)));
        }
        return true;
    }

private:
    std::shared_ptr<VorSDK::Common::IProgressDelegate> delegate;
};

const char* ExportFormat(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("stl")) {
        return "stlb";
    }
    if (suffix == QLatin1String("ply")) {
        return "plyb";
    }
    if (suffix == QLatin1String("obj")) {
        return "objnomtl";
    }
    return nullptr;
}

void AppendNode(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent, MStlHybrid& out) {
    const aiMatrix4x4 transform = parent * node.mTransformation;
    const bool identity = transform.IsIdentity();
    for (unsigned m = 0; m < node.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[node.mMeshes[m]];
        out.Reserve(out.GetTriangleCount() + mesh.mNumFaces);
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) {
                continue; // points and lines carry no surface
            }
            MStlHybrid::Vertex corner[3];
            for (unsigned k = 0; k < 3; ++k) {
                aiVector3D p = mesh.mVertices[face.mIndices[k]];
                if (!identity) {
                    p = transform * p;
                }
                corner[k] = MStlHybrid::Vertex(p.x, p.y, p.z);
            }
            out.AddTriangle(corner[0], corner[1], corner[2]);
        }
    }
    for (unsigned c = 0; c < node.mNumChildren; ++c) {
        AppendNode(scene, *node.mChildren[c], transform, out);
    }
}

} // namespace

MeshFileError::MeshFileError(const QString& path, const QString& message)
    : std::runtime_error((path + QLatin1String(": ") + message).toStdString()) {}

std::unique_ptr<MStlBase> MeshFile::Read(const QString& path,
                                         std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw MeshFileError(path, QStringLiteral("no such file"));
    }
    if (!info.isFile() || !info.isReadable()) {
        throw MeshFileError(path, QStringLiteral("cannot be read"));
    }
    Assimp::Importer importer;
    if (progress) {
        importer.SetProgressHandler(new ProgressBridge(progress)); // the importer owns it
    }
    // No vertex joining, no reordering: the triangles stay as the file holds them.
    const aiScene* scene = importer.ReadFile(QFile::encodeName(path).toStdString(),
                                             aiProcess_Triangulate | aiProcess_ValidateDataStructure);
    if (scene == nullptr) {
        throw MeshFileError(path, QStringLiteral("not a readable mesh file (%1)")
                                      .arg(QString::fromLocal8Bit(importer.GetErrorString())));
    }
    auto mesh = std::make_unique<MStlBase>();
    if (scene->mRootNode != nullptr) {
        AppendNode(*scene, *scene->mRootNode, aiMatrix4x4(), *mesh->hybrid);
    }
    if (mesh->hybrid->GetTriangleCount() == 0) {
        throw MeshFileError(path, QStringLiteral("holds no triangles"));
    }
    if (progress) {
        progress->OnProgress(1.0);
    }
    return mesh;
}

bool MeshFile::IsWritable(const QString& path) {
    return ExportFormat(path) != nullptr;
}

void MeshFile::Write(const QString& path, const MStlBase& mesh) {
    const char* format = ExportFormat(path);
    if (format == nullptr) {
        throw MeshFileError(path, QStringLiteral("unknown mesh format; use .stl, .ply or .obj"));
    }
    const MStlHybrid::Soup hybrid(*mesh.hybrid);
    const auto count = static_cast<unsigned>(hybrid.GetTriangleCount());

    // The scene owns what it points to and frees it with delete[] / delete.
    aiScene scene;
    scene.mRootNode = new aiNode();
    scene.mMaterials = new aiMaterial* [1] { new aiMaterial() };
    scene.mNumMaterials = 1;
    scene.mMeshes = new aiMesh* [1] { new aiMesh() };
    scene.mNumMeshes = 1;
    scene.mRootNode->mMeshes = new unsigned[1]{0};
    scene.mRootNode->mNumMeshes = 1;
    aiMesh& out = *scene.mMeshes[0];
    out.mMaterialIndex = 0;
    out.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    out.mVertices = new aiVector3D[std::size_t{count} * 3];
    out.mNumVertices = count * 3;
    out.mFaces = new aiFace[count];
    out.mNumFaces = count;
    for (unsigned t = 0; t < count; ++t) {
        const MStlHybrid::Triangle triangle = hybrid.GetTriangle(t);
        aiFace& face = out.mFaces[t];
        face.mIndices = new unsigned[3];
        face.mNumIndices = 3;
        for (unsigned k = 0; k < 3; ++k) {
            out.mVertices[t * 3 + k] = aiVector3D(triangle[k].x(), triangle[k].y(), triangle[k].z());
            face.mIndices[k] = t * 3 + k;
        }
    }

    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&scene, format);
    if (blob == nullptr) {
        throw MeshFileError(
            path,
            QStringLiteral("cannot be written (%1)").arg(QString::fromLocal8Bit(exporter.GetErrorString())));
    }
    try {
        Tavmir::IO::WriteFileAtomically(path, [blob](QIODevice& file) {
            const auto size = static_cast<qint64>(blob->size);
            return file.write(static_cast<const char*>(blob->data), size) == size;
        });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw MeshFileError(path, error.Reason());
    }
}

} // namespace Kol::Tool
