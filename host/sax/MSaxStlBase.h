#pragma once

#include "ISAXPersistBase.h"
#include "ISAXTextPolicy.h"
#include "KolHostExport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class MStlBase;

namespace Tavmir::SAX::Base64 {
class Decoder;
}

// The mesh part of the project file, lossless: the triangles' vertices welded where bitwise
// equal, as "TriangleCount", "VertexCount", "Vertices" (3 little-endian float32 per vertex) and
// "Indices" (3 little-endian uint32 per triangle), the arrays in base64, in this order. Reading
// gives the same triangles in the same order, bit for bit, in the standard form.
//
// As a reader helper it fills the given mesh, decoding the arrays as their text arrives: the
// vertices into one array, the indices block by block straight into the triangle soup. Counts
// never make room beyond the data: where the input's size is certain they are checked against the
// rest of it before anything is allocated; otherwise (a file that may grow, a pipe) room is made
// for what the input is expected to hold and grows with the data as it arrives. A malformed or
// incomplete part throws std::runtime_error. An element without a mesh part leaves the mesh empty.
class KOLHOST_EXPORT MSaxStlBase : public ISAXPersistBase, public ISAXTextPolicy {
public:
    // The mesh is not owned; it must outlive the helper.
    explicit MSaxStlBase(MStlBase* mesh);
    ~MSaxStlBase() override;

    // Writes the mesh part. The mesh is read only, whatever form it holds. Throws
    // std::length_error for a mesh of more triangles than 32-bit indices can address
    // (MaxTriangles), before anything is written.
    bool Write(MSAXWriter& writer) const override;

    bool HandleTag(const std::wstring& tag, MSAXReader& reader) override;
    // The end of the enclosing element completes the part.
    void HandleEndTag(const std::wstring& tag) override;

    std::size_t TextLimit(const std::wstring& tag) const override;
    bool StreamsText(const std::wstring& tag) const override;
    void TextPiece(const char* data, std::size_t size) override;

    static constexpr std::uint64_t MaxTriangles = 0xFFFFFFFFu / 3;

private:
    enum class Step { Start, TriangleCount, VertexCount, Vertices, Indices, Done };
    void Expect(Step before, const wchar_t* tag) const;
    void Gather();

    MStlBase* mesh;
    Step step = Step::Start;
    std::uint64_t triangleCount = 0;
    std::uint64_t vertexCount = 0;
    std::unique_ptr<float[]> vertices;
    std::size_t vertexRoom = 0; // floats that vertices holds
    std::unique_ptr<Tavmir::SAX::Base64::Decoder> decoder;
    std::size_t decoded = 0;                // bytes of the array being read so far
    std::vector<float> soup;                // filled as the indices arrive
    std::unique_ptr<unsigned char[]> block; // decoded indices not yet gathered
    std::size_t blockHeld = 0;
};
