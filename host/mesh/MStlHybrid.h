#pragma once

#include "KolHostExport.h"
#include "host/mesh/IProgressDelegate.h"
#include "host/mesh/MMVector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Storage of a triangle mesh with float vertices, in one of two forms:
//  - standard: a triangle soup, three vertices (nine floats) per triangle, as STL files hold it;
//  - compact: shared vertices (bitwise equal vertices welded) and an index triple per triangle.
// Switching keeps all data: switching back gives the same triangles in the same order, bit for
// bit. A switch to the form already held does nothing. Reading works in either form; appending
// and the raw soup need the standard form.
class KOLHOST_EXPORT MStlHybrid {
public:
    using Vertex = MMVector<float, 3>;
    using Triangle = std::array<Vertex, 3>;
    using ProgressPtr = std::shared_ptr<VorSDK::Common::IProgressDelegate>;

    MStlHybrid() = default;
    MStlHybrid(const MStlHybrid&) = default;
    MStlHybrid& operator=(const MStlHybrid&) = default;
    MStlHybrid(MStlHybrid&&) noexcept = default;
    MStlHybrid& operator=(MStlHybrid&&) noexcept = default;
    ~MStlHybrid() = default;

    bool IsCompact() const { return compact; }
    std::size_t GetTriangleCount() const;
    // Vertices held: three per triangle in the standard form, the welded ones in the compact form.
    std::size_t GetVertexCount() const;
    Triangle GetTriangle(std::size_t index) const;

    // Appends in the standard form; a compact mesh is switched back first.
    void AddTriangle(const Vertex& a, const Vertex& b, const Vertex& c);
    void Reserve(std::size_t triangleCount);
    void Clear();

    // The triangle soup of the standard form. Throws std::logic_error in the compact form.
    const std::vector<float>& GetStandardData() const;
    // Replaces the mesh by a soup of 9 floats per triangle; throws std::invalid_argument otherwise.
    void SetStandardData(std::vector<float> soup);

    // The compact form's data. Throw std::logic_error in the standard form.
    const std::vector<float>& GetCompactVertices() const;
    const std::vector<std::uint32_t>& GetCompactIndices() const;

    // Both return true: the mesh is in the asked form afterwards. Allocation failures propagate
    // and leave the mesh as it was.
    bool SwitchToCompact(ProgressPtr progress);
    bool SwitchToStandard(ProgressPtr progress);

    // Heap bytes that the current form's arrays hold (sizes, not capacities).
    std::size_t GetStorageBytes() const;

    // Same triangles in the same order, bit for bit, whatever form either side holds.
    bool IsBitwiseEqual(const MStlHybrid& other) const;

private:
    bool compact = false;
    std::vector<float> soup;              // standard: 9 floats per triangle
    std::vector<float> vertices;          // compact: 3 floats per welded vertex
    std::vector<std::uint32_t> indices;   // compact: 3 indices per triangle
};
