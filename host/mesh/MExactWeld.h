#pragma once

#include "KolHostExport.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// An exact weld of the corners of a triangle soup (three floats per corner): corners whose twelve
// bytes are equal share one vertex, so -0.0 and 0.0, and NaNs with different payloads, stay
// apart. Vertices are numbered in order of first appearance, as meshoptimizer's
// meshopt_generateVertexRemap numbers them, and the welded vertex array is built on the way.
// Corners can be added in pieces (a block at a time), the numbering running on across them.
//
// Memory: a hash table of 4 bytes a slot, sized for a third of the corners and doubled when
// more than about 70% full, room for the vertices that the table can take, and a cache of up to
// 8192 recent vertices (64 KiB).
class KOLHOST_EXPORT MExactWeld {
public:
    // Room for up to maxCorners corners in all; throws std::length_error beyond 2^32 - 1.
    explicit MExactWeld(std::size_t maxCorners);
    MExactWeld(const MExactWeld&) = delete;
    MExactWeld& operator=(const MExactWeld&) = delete;
    ~MExactWeld();

    // Welds the next count corners and writes each one's vertex number to indices[0..count).
    // Throws std::length_error past maxCorners; an allocation failure leaves the weld unusable.
    void Add(const float* corners, std::size_t count, std::uint32_t* indices);

    std::size_t GetVertexCount() const { return vertexCount; }
    // The welded vertices, three floats each, in the order of their numbers.
    const float* GetVertices() const { return vertices.get(); }

private:
    void Grow();

    std::size_t maxCorners;
    std::size_t added = 0;
    std::size_t vertexCount = 0;
    std::size_t vertexCapacity = 0;
    std::unique_ptr<float[]> vertices;
    // Vertex number + 1 in the bits of numberMask, bits of the key's hash above; 0 marks an empty
    // slot.
    std::unique_ptr<std::uint32_t[]> table;
    std::size_t mask = 0;
    unsigned shift = 64; // a slot is the top bits of the hash
    std::uint32_t numberMask = 0;
    // Recently used vertices by the low bits of their hash (entry: vertex number + 1, 0 none).
    struct Recent {
        std::uint32_t hash;
        std::uint32_t entry;
    };
    static constexpr std::size_t kRecent = std::size_t{1} << 13;
    std::unique_ptr<Recent[]> recent;
    std::size_t recentMask = 0;
};
