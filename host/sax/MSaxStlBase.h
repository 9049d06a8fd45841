#pragma once

#include "ISAXPersistBase.h"
#include "KolHostExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class MStlBase;

// The mesh part of the project file, lossless: the triangles' vertices welded where bitwise
// equal, as "TriangleCount", "VertexCount", "Vertices" (3 little-endian float32 per vertex) and
// "Indices" (3 little-endian uint32 per triangle), the arrays in base64, in this order. Reading
// gives the same triangles in the same order, bit for bit, in the standard form.
//
// As a reader helper it fills the given mesh; counts are checked against the data before anything
// is allocated, and a malformed or incomplete part throws std::runtime_error. An element without
// a mesh part leaves the mesh empty.
class KOLHOST_EXPORT MSaxStlBase : public ISAXPersistBase {
public:
    // The mesh is not owned; it must outlive the helper.
    explicit MSaxStlBase(MStlBase* mesh);
    ~MSaxStlBase() override;

    // Writes the mesh part; false when the mesh is too large for 32-bit indices. The mesh is read
    // only, whatever form it holds.
    bool Write(MSAXWriter& writer) const override;

    bool HandleTag(const std::wstring& tag, MSAXReader& reader) override;
    // The end of the enclosing element completes the part.
    void HandleEndTag(const std::wstring& tag) override;

private:
    enum class Step { Start, TriangleCount, VertexCount, Vertices, Done };
    void Expect(Step before, const wchar_t* tag) const;

    MStlBase* mesh;
    Step step = Step::Start;
    std::uint64_t triangleCount = 0;
    std::uint64_t vertexCount = 0;
    std::unique_ptr<float[]> vertices;
};
