#include "MStlHybrid.h"

#include "MExactWeld.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t kFloatsPerTriangle = 9;
constexpr std::size_t kVertexBytes = 3 * sizeof(float);
// Indices and vertices are encoded and decoded a block at a time, each block held in an array of
// its own: scratch of about 100 KiB that stays in cache, no array of all indices, and no large
// encoder buffer to copy the result out of.
constexpr std::size_t kBlockCorners = 3 * 8192;
constexpr std::size_t kBlockVertices = 8192;
// Decoded corners are gathered into a small buffer and appended from there, so that the soup is
// written once, without being zeroed first.
constexpr std::size_t kGatherCorners = 256;

void Report(const MStlHybrid::ProgressPtr& progress, double fraction) {
    if (progress) {
        progress->OnProgress(fraction);
    }
}

std::size_t BlockCount(std::size_t count, std::size_t perBlock) {
    return (count + perBlock - 1) / perBlock;
}

[[noreturn]] void ThrowCorrupt() {
    throw std::runtime_error("MStlHybrid: the compact mesh data is corrupt");
}

} // namespace

// Immutable once encoded, so that a compact mesh and the memos of its soup can hold the same one.
struct MStlHybrid::Compact {
    std::size_t vertexCount = 0;
    std::size_t triangleCount = 0;
    // Welded vertices (3 floats each) by blocks of kBlockVertices, through the vertex codec.
    std::vector<std::vector<unsigned char>> vertexBlocks;
    // 3 indices per triangle by blocks of kBlockCorners, each through the index-sequence codec.
    std::vector<std::vector<unsigned char>> indexBlocks;
};

// The encoding of one soup, shared by a standard-form mesh and the copies made of it while their
// soups stay unchanged; filled by whichever of them encodes first. Copies may live on other
// threads, hence the lock.
class MStlHybrid::EncodingMemo {
public:
    EncodingMemo() = default;
    explicit EncodingMemo(std::shared_ptr<const Compact> known)
        : value(std::move(known)) {}

    std::shared_ptr<const Compact> Get() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return value;
    }
    void Offer(const std::shared_ptr<const Compact>& encoded) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!value) {
            value = encoded;
        }
    }
    // Only for a memo that no other mesh shares, so that nobody reads it meanwhile.
    void ClearUnshared() noexcept { value.reset(); }

private:
    mutable std::mutex mutex;
    std::shared_ptr<const Compact> value;
};

MStlHybrid::MStlHybrid() = default;
MStlHybrid::~MStlHybrid() = default;

MStlHybrid::MStlHybrid(const MStlHybrid& other)
    : compact(other.compact)
    , soup(other.soup)
    , packed(other.compact ? std::make_shared<const Compact>(*other.packed) : nullptr)
    , memo(other.memo) {}

MStlHybrid::MStlHybrid(MStlHybrid&& other) noexcept
    : compact(std::exchange(other.compact, false))
    , soup(std::move(other.soup))
    , packed(std::move(other.packed))
    , memo(std::move(other.memo)) {
    other.soup.clear();
}

MStlHybrid& MStlHybrid::operator=(MStlHybrid&& other) noexcept {
    if (this != &other) {
        compact = std::exchange(other.compact, false);
        soup = std::move(other.soup);
        other.soup.clear();
        packed = std::move(other.packed);
        memo = std::move(other.memo);
    }
    return *this;
}

MStlHybrid& MStlHybrid::operator=(const MStlHybrid& other) {
    MStlHybrid copy(other);
    *this = std::move(copy);
    return *this;
}

void MStlHybrid::ForgetEncoding() noexcept {
    if (memo && memo.use_count() == 1) {
        memo->ClearUnshared();
        return;
    }
    memo.reset();
    // The change has been made: without memory for a memo the mesh merely keeps no encoding.
    try {
        memo = std::make_shared<EncodingMemo>();
    } catch (const std::bad_alloc&) {
    }
}

bool MStlHybrid::HasCompactEncoding() const {
    return compact || (memo && memo->Get());
}

std::size_t MStlHybrid::GetTriangleCount() const {
    return compact ? packed->triangleCount : soup.size() / kFloatsPerTriangle;
}

std::size_t MStlHybrid::GetVertexCount() const {
    return compact ? packed->vertexCount : soup.size() / 3;
}

MStlHybrid::Triangle MStlHybrid::GetTriangle(std::size_t index) const {
    if (index >= GetTriangleCount()) {
        throw std::out_of_range("MStlHybrid::GetTriangle: index out of range");
    }
    const std::vector<float> decoded = compact ? Decode(*packed, nullptr) : std::vector<float>();
    const float* p = (compact ? decoded.data() : soup.data()) + kFloatsPerTriangle * index;
    return {Vertex(p[0], p[1], p[2]), Vertex(p[3], p[4], p[5]), Vertex(p[6], p[7], p[8])};
}

void MStlHybrid::AddTriangle(const Vertex& a, const Vertex& b, const Vertex& c) {
    SwitchToStandard(nullptr);
    // Make room first (strong guarantee), so that the inserts cannot leave half a triangle behind.
    if (soup.capacity() - soup.size() < kFloatsPerTriangle) {
        soup.reserve(std::max(2 * soup.size(), soup.size() + kFloatsPerTriangle));
    }
    for (const Vertex* v : {&a, &b, &c}) {
        soup.insert(soup.end(), v->v.begin(), v->v.end());
    }
    ForgetEncoding();
}

void MStlHybrid::Reserve(std::size_t triangleCount) {
    if (!compact) {
        soup.reserve(triangleCount * kFloatsPerTriangle);
    }
}

void MStlHybrid::Clear() {
    *this = MStlHybrid();
}

const std::vector<float>& MStlHybrid::GetStandardData() const {
    if (compact) {
        throw std::logic_error("MStlHybrid: the mesh is in the compact form");
    }
    return soup;
}

std::vector<float> MStlHybrid::CopyStandardData() const {
    return compact ? Decode(*packed, nullptr) : soup;
}

void MStlHybrid::SetStandardData(std::vector<float> data) {
    if (data.size() % kFloatsPerTriangle != 0) {
        throw std::invalid_argument("MStlHybrid: a triangle soup holds nine floats per triangle");
    }
    soup = std::move(data);
    packed.reset();
    compact = false;
    ForgetEncoding();
}

bool MStlHybrid::SwitchToCompact(ProgressPtr progress) {
    if (compact) {
        return true;
    }
    std::shared_ptr<const Compact> result;
    if (const std::shared_ptr<const Compact> known = memo ? memo->Get() : nullptr) {
        // This mesh's own copy of the bytes, as a copy of a compact mesh would hold.
        result = std::make_shared<const Compact>(*known);
    } else {
        result = Encode(soup, progress);
        if (memo) {
            memo->Offer(result);
        }
    }
    Report(progress, 1.0);
    packed = std::move(result);
    soup = std::vector<float>();
    memo.reset();
    compact = true;
    return true;
}

MStlHybrid MStlHybrid::CompactCopy(ProgressPtr progress) const {
    MStlHybrid copy;
    if (compact) {
        copy.packed = std::make_shared<const Compact>(*packed);
    } else if (const std::shared_ptr<const Compact> known = memo ? memo->Get() : nullptr) {
        copy.packed = std::make_shared<const Compact>(*known);
    } else {
        copy.packed = Encode(soup, progress);
        if (memo) {
            memo->Offer(copy.packed);
        }
    }
    Report(progress, 1.0);
    copy.compact = true;
    return copy;
}

std::shared_ptr<const MStlHybrid::Compact> MStlHybrid::Encode(const std::vector<float>& soup,
                                                              const ProgressPtr& progress) {
    const std::size_t cornerCount = soup.size() / 3;
    if (cornerCount > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("MStlHybrid: too many vertices for the compact form");
    }
    auto result = std::make_shared<Compact>();
    result->triangleCount = cornerCount / 3;
    if (cornerCount == 0) {
        return result;
    }
    // An exact weld: vertices are compared byte for byte, so -0.0 and 0.0 (and NaNs with
    // different payloads) stay apart. Vertices are numbered in order of first use, which keeps
    // index deltas small for the sequence codec; the sequence codec, unlike the index-buffer
    // codec, keeps the corner order within each triangle. Both codecs are lossless.
    MExactWeld weld(cornerCount);
    const std::size_t blocks = BlockCount(cornerCount, kBlockCorners);
    const std::size_t blockCorners = std::min(kBlockCorners, cornerCount);
    // Vertex numbers stay below the corner count, whatever the weld finds.
    const std::size_t indexBound = meshopt_encodeIndexSequenceBound(blockCorners, cornerCount);
    const std::size_t vertexBound = meshopt_encodeVertexBufferBound(kBlockVertices, kVertexBytes);
    const std::unique_ptr<std::uint32_t[]> indices(new std::uint32_t[blockCorners]);
    const std::unique_ptr<unsigned char[]> encoded(new unsigned char[std::max(indexBound, vertexBound)]);
    result->indexBlocks.reserve(blocks);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t first = block * kBlockCorners;
        const std::size_t count = std::min(kBlockCorners, cornerCount - first);
        weld.Add(soup.data() + 3 * first, count, indices.get());
        const std::size_t size = meshopt_encodeIndexSequence(encoded.get(), indexBound, indices.get(), count);
        if (size == 0) {
            throw std::logic_error("MStlHybrid: the index codec found its buffer too small");
        }
        // Exactly the bytes written, so that a held compact mesh carries no slack.
        result->indexBlocks.emplace_back(encoded.get(), encoded.get() + size);
        Report(progress, 0.8 * static_cast<double>(block + 1) / static_cast<double>(blocks));
    }
    result->vertexCount = weld.GetVertexCount();
    const std::size_t vertexBlocks = BlockCount(result->vertexCount, kBlockVertices);
    result->vertexBlocks.reserve(vertexBlocks);
    for (std::size_t block = 0; block < vertexBlocks; ++block) {
        const std::size_t first = block * kBlockVertices;
        const std::size_t count = std::min(kBlockVertices, result->vertexCount - first);
        const std::size_t size = meshopt_encodeVertexBuffer(
            encoded.get(), vertexBound, weld.GetVertices() + 3 * first, count, kVertexBytes);
        if (size == 0) {
            throw std::logic_error("MStlHybrid: the vertex codec found its buffer too small");
        }
        result->vertexBlocks.emplace_back(encoded.get(), encoded.get() + size);
    }
    Report(progress, 0.9);
    return result;
}

void MStlHybrid::AssignStandard(const MStlHybrid& other, ProgressPtr progress) {
    if (&other == this) {
        SwitchToStandard(std::move(progress));
        return;
    }
    if (!other.compact) {
        MStlHybrid copy(other);
        *this = std::move(copy);
        Report(progress, 1.0);
        return;
    }
    const std::size_t floats = 3 * 3 * other.packed->triangleCount;
    // Room where the soup has it and holds at most twice what is needed; otherwise new room.
    if (compact || soup.capacity() < floats || soup.capacity() / 2 > floats) {
        std::vector<float> result = Decode(*other.packed, progress);
        auto known = std::make_shared<EncodingMemo>(other.packed);
        Report(progress, 1.0);
        soup = std::move(result);
        packed.reset();
        compact = false;
        memo = std::move(known);
        return;
    }
    auto known = std::make_shared<EncodingMemo>(other.packed);
    try {
        DecodeInto(*other.packed, progress, soup);
    } catch (...) {
        // Past its allocations only corrupt data (never a mesh's own encoding) or the progress
        // delegate can stop the decoding: the part-written soup is not left behind.
        soup.clear();
        ForgetEncoding();
        throw;
    }
    memo = std::move(known);
    Report(progress, 1.0);
}

bool MStlHybrid::SwitchToStandard(ProgressPtr progress) {
    if (!compact) {
        return true;
    }
    std::vector<float> result = Decode(*packed, progress);
    // The soup it gives is the one these bytes encode: keep them as its encoding.
    auto known = std::make_shared<EncodingMemo>(packed);
    Report(progress, 1.0);
    soup = std::move(result);
    memo = std::move(known);
    packed.reset();
    compact = false;
    return true;
}

std::vector<float> MStlHybrid::Decode(const Compact& data, const ProgressPtr& progress) {
    std::vector<float> out;
    // Room without zeroing: every float is written once, by the appends.
    out.reserve(3 * 3 * data.triangleCount);
    DecodeInto(data, progress, out);
    return out;
}

void MStlHybrid::DecodeInto(const Compact& data, const ProgressPtr& progress, std::vector<float>& out) {
    const std::size_t cornerCount = 3 * data.triangleCount;
    const std::size_t blocks = BlockCount(cornerCount, kBlockCorners);
    if (data.indexBlocks.size() != blocks ||
        data.vertexBlocks.size() != BlockCount(data.vertexCount, kBlockVertices)) {
        ThrowCorrupt();
    }
    if (cornerCount == 0) {
        out.clear();
        return;
    }
    const std::unique_ptr<float[]> vertices(new float[3 * data.vertexCount]);
    const std::unique_ptr<std::uint32_t[]> indices(new std::uint32_t[std::min(kBlockCorners, cornerCount)]);
    for (std::size_t block = 0; block < data.vertexBlocks.size(); ++block) {
        const std::size_t first = block * kBlockVertices;
        const std::vector<unsigned char>& bytes = data.vertexBlocks[block];
        if (meshopt_decodeVertexBuffer(&vertices[3 * first],
                                       std::min(kBlockVertices, data.vertexCount - first), kVertexBytes,
                                       bytes.data(), bytes.size()) != 0) {
            ThrowCorrupt();
        }
    }
    if (out.capacity() < 3 * cornerCount) {
        std::vector<float> room;
        room.reserve(3 * cornerCount);
        out.swap(room);
    }
    out.clear();
    float gathered[3 * kGatherCorners];
    for (std::size_t block = 0; block < blocks; ++block) {
        Report(progress, static_cast<double>(block) / static_cast<double>(blocks));
        const std::size_t count = std::min(kBlockCorners, cornerCount - block * kBlockCorners);
        const std::vector<unsigned char>& bytes = data.indexBlocks[block];
        if (meshopt_decodeIndexSequence(indices.get(), count, sizeof(std::uint32_t), bytes.data(),
                                        bytes.size()) != 0) {
            ThrowCorrupt();
        }
        for (std::size_t first = 0; first < count; first += kGatherCorners) {
            const std::size_t n = std::min(kGatherCorners, count - first);
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t vertex = indices[first + i];
                if (vertex >= data.vertexCount) {
                    ThrowCorrupt();
                }
                std::memcpy(&gathered[3 * i], &vertices[3 * vertex], kVertexBytes);
            }
            out.insert(out.end(), gathered, gathered + 3 * n);
        }
    }
}

std::size_t MStlHybrid::GetStorageBytes() const {
    if (!compact) {
        return soup.size() * sizeof(float);
    }
    std::size_t bytes = 0;
    for (const auto* blocks : {&packed->vertexBlocks, &packed->indexBlocks}) {
        bytes += blocks->size() * sizeof(std::vector<unsigned char>);
        for (const std::vector<unsigned char>& block : *blocks) {
            bytes += block.size();
        }
    }
    return bytes;
}

bool MStlHybrid::IsBitwiseEqual(const MStlHybrid& other) const {
    if (GetTriangleCount() != other.GetTriangleCount()) {
        return false;
    }
    const Soup mine(*this);
    const Soup theirs(other);
    const std::vector<float>& a = mine.Data();
    return a.empty() || std::memcmp(a.data(), theirs.Data().data(), a.size() * sizeof(float)) == 0;
}

MStlHybrid::Soup::Soup(const MStlHybrid& mesh) {
    if (mesh.compact) {
        decoded = Decode(*mesh.packed, nullptr);
    } else {
        held = &mesh.soup;
    }
}

MStlHybrid::Triangle MStlHybrid::Soup::GetTriangle(std::size_t index) const {
    if (index >= GetTriangleCount()) {
        throw std::out_of_range("MStlHybrid::Soup::GetTriangle: index out of range");
    }
    const float* p = &Data()[kFloatsPerTriangle * index];
    return {Vertex(p[0], p[1], p[2]), Vertex(p[3], p[4], p[5]), Vertex(p[6], p[7], p[8])};
}
