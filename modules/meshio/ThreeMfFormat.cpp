// 3MF: the printing format, a ZIP package of XML with the unit stated (millimetre here), so that
// printing software cannot misread the scale. Written through lib3mf; not read (a reader of ZIP
// packages from outside would need its own bounds and fuzzing).

#include "FormatCodecs.h"
#include "MeshOutput.h"

#include <MExactWeld.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kol::MeshIO {

namespace {

// Releases a lib3mf object when it goes out of scope.
class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (object != nullptr) {
            NMR::lib3mf_release(object);
        }
    }
    NMR::PLib3MFBase* object = nullptr;
};

void Check(LIB3MFRESULT result, NMR::PLib3MFBase* object, const char* step) {
    if (result == 0) {
        return;
    }
    DWORD code = 0;
    LPCSTR message = nullptr;
    std::string text = std::string("the 3MF package could not be made (") + step;
    if (object != nullptr && NMR::lib3mf_getlasterror(object, &code, &message) == 0 && message != nullptr) {
        text += std::string(": ") + message;
    }
    throw std::runtime_error(text + ")");
}

} // namespace

void Write3mf(MeshOutput& out, const std::vector<float>& soup) {
    // Corners are shared by index: -0.0 and 0.0 are one corner.
    std::vector<float> normalized(soup);
    for (float& value : normalized) {
        value += 0.0f;
    }
    const std::size_t corners = normalized.size() / 3;
    std::vector<std::uint32_t> remap(corners);
    MExactWeld weld(corners);
    weld.Add(normalized.data(), corners, remap.data());
    std::vector<NMR::MODELMESHVERTEX> vertices(weld.GetVertexCount());
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        for (int k = 0; k < 3; ++k) {
            vertices[v].m_fPosition[k] = weld.GetVertices()[3 * v + static_cast<std::size_t>(k)];
        }
    }
    std::vector<NMR::MODELMESHTRIANGLE> triangles(corners / 3);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            triangles[t].m_nIndices[k] = remap[3 * t + static_cast<std::size_t>(k)];
        }
    }

    Handle model, mesh, item, writer;
    Check(NMR::lib3mf_createmodel(&model.object), nullptr, "a model");
    Check(NMR::lib3mf_model_setunit(model.object, NMR::MODELUNIT_MILLIMETER), model.object, "the unit");
    Check(NMR::lib3mf_model_addmeshobject(model.object, &mesh.object), model.object, "a mesh object");
    Check(NMR::lib3mf_meshobject_setgeometry(mesh.object, vertices.data(),
                                             static_cast<DWORD>(vertices.size()), triangles.data(),
                                             static_cast<DWORD>(triangles.size())),
          mesh.object, "the triangles");
    Check(NMR::lib3mf_model_addbuilditem(model.object, mesh.object, nullptr, &item.object), model.object,
          "the build item");
    Check(NMR::lib3mf_model_querywriter(model.object, "3mf", &writer.object), model.object, "a writer");
    ULONG64 size = 0;
    Check(NMR::lib3mf_writer_getstreamsize(writer.object, &size), writer.object, "its size");
    std::vector<BYTE> bytes(static_cast<std::size_t>(size));
    Check(NMR::lib3mf_writer_writetobuffer(writer.object, bytes.data(), size), writer.object, "the package");
    out.Bytes(bytes.data(), bytes.size());
}

} // namespace Kol::MeshIO
