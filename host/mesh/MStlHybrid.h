#pragma once

#include "IProgressDelegate.h"
#include "KolHostExport.h"
#include "MMVector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Storage of a triangle mesh with float vertices, in one of two forms:
//  - standard: a triangle soup, three vertices (nine floats) per triangle, as STL files hold it;
//  - compact: shared vertices (bitwise equal vertices welded) and an index triple per triangle,
//    both held through meshoptimizer's lossless vertex and index-sequence codecs.
// Switching keeps all data: switching back gives the same triangles in the same order, bit for
// bit (-0.0, NaN payloads and denormals included). A switch to the form already held does
// nothing. Reading works in either form (in the compact form each read decodes, so it is slow);
// appending and the raw soup need the standard form.
//
// The compact encoding is kept while the soup stays as it is: the first switch to the compact
// form fills it, and later switches, of the mesh and of copies made of it meanwhile, copy the
// encoded bytes instead of welding again (a copy's first switch fills it for the mesh it was
// copied from too). Every change of the soup drops it. Memory: a standard-form mesh whose
// encoding is known holds those bytes beside its soup, about 0.15 of the soup's size for a
// closed surface (at most the codecs' worst case, about 1.1 of it for vertices that never
// repeat); the mesh and its unchanged copies share one set, freed with the last of them.
class KOLHOST_EXPORT MStlHybrid {
public:
    using Vertex = MMVector<float, 3>;
    using Triangle = std::array<Vertex, 3>;
    using ProgressPtr = std::shared_ptr<VorSDK::Common::IProgressDelegate>;

    MStlHybrid();
    // A deep copy of the triangles; an unchanged soup shares its kept encoding with the copy.
    MStlHybrid(const MStlHybrid& other);
    // Copy and swap: a failed copy leaves the target as it was.
    MStlHybrid& operator=(const MStlHybrid& other);
    // The source is left an empty standard-form mesh.
    MStlHybrid(MStlHybrid&& other) noexcept;
    MStlHybrid& operator=(MStlHybrid&& other) noexcept;
    ~MStlHybrid();

    bool IsCompact() const { return compact; }
    std::size_t GetTriangleCount() const;
    // Vertices held: three per triangle in the standard form, the welded ones in the compact form.
    std::size_t GetVertexCount() const;
    // Throws std::out_of_range for an index past the end. In the compact form every call decodes
    // the mesh: for a pass over all triangles, read through Soup.
    Triangle GetTriangle(std::size_t index) const;

    // Appends in the standard form; a compact mesh is switched back first. On an exception the
    // triangles are as they were.
    void AddTriangle(const Vertex& a, const Vertex& b, const Vertex& c);
    // Makes room for that many triangles in the standard form; does nothing in the compact form.
    void Reserve(std::size_t triangleCount);
    void Clear();

    // The triangle soup of the standard form. Throws std::logic_error in the compact form.
    const std::vector<float>& GetStandardData() const;
    // A copy of the triangle soup, in either form.
    std::vector<float> CopyStandardData() const;

    // Read access to the triangle soup in either form, for passes over every triangle: the held
    // soup itself in the standard form, one decoded copy in the compact form. Valid while the
    // mesh lives and keeps its form.
    class KOLHOST_EXPORT Soup {
    public:
        explicit Soup(const MStlHybrid& mesh);
        const std::vector<float>& Data() const { return held != nullptr ? *held : decoded; }
        std::size_t GetTriangleCount() const { return Data().size() / 9; }
        Triangle GetTriangle(std::size_t index) const;

    private:
        std::vector<float> decoded;
        const std::vector<float>* held = nullptr;
    };
    // Replaces the mesh by a soup of 9 floats per triangle; throws std::invalid_argument otherwise.
    void SetStandardData(std::vector<float> soup);

    // Both return true: the mesh is in the asked form afterwards. Strongly exception-safe: an
    // allocation failure (or an exception from the progress delegate) leaves the mesh as it was.
    // SwitchToCompact throws std::length_error for more than 2^32 - 1 vertex corners.
    bool SwitchToCompact(ProgressPtr progress);
    bool SwitchToStandard(ProgressPtr progress);
    // A copy in the compact form, the same as a copy switched to it, made without copying the soup:
    // the soup is encoded where it is (and the encoding kept for it, as a switch keeps it), or its
    // kept encoding copied. Throws as SwitchToCompact does; this mesh is unchanged but for that.
    MStlHybrid CompactCopy(ProgressPtr progress) const;
    // Makes this mesh a standard-form copy of other's triangles (other in either form), as
    // assigning other and switching to the standard form would. A compact other is decoded into
    // this mesh's own soup where that has room for it and no more than twice that, so that no new
    // memory is touched (restoring a state of about the same size). An allocation failure leaves
    // this mesh as it was; a failure while decoding (an exception from the progress delegate)
    // may leave it empty.
    void AssignStandard(const MStlHybrid& other, ProgressPtr progress);

    // Heap bytes that the current form's arrays hold (sizes, not capacities); a kept encoding
    // beside the soup is not counted.
    std::size_t GetStorageBytes() const;
    // True in the compact form, and in the standard form while the soup's encoding is kept (a
    // switch to the compact form then copies it and welds nothing).
    bool HasCompactEncoding() const;

    // Same triangles in the same order, bit for bit, whatever form either side holds.
    bool IsBitwiseEqual(const MStlHybrid& other) const;

private:
    struct Compact;
    class EncodingMemo;

    static std::vector<float> Decode(const Compact& data, const ProgressPtr& progress);
    // Decodes into out, replacing what it holds; every allocation but out's own growth comes
    // before out is changed.
    static void DecodeInto(const Compact& data, const ProgressPtr& progress, std::vector<float>& out);
    static std::shared_ptr<const Compact> Encode(const std::vector<float>& soup, const ProgressPtr& progress);
    // After every change of the soup: a memo of this soup alone, empty.
    void ForgetEncoding() noexcept;

    bool compact = false;
    std::vector<float> soup;               // standard: 9 floats per triangle
    std::shared_ptr<const Compact> packed; // compact: the encoded triangles, never null
    // Standard form: the soup's encoding once known, shared with the copies of this soup.
    std::shared_ptr<EncodingMemo> memo;
};
