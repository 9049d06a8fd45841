#include "MStlHybrid.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::size_t kFloatsPerTriangle = 9;
constexpr std::size_t kVertexBytes = 3 * sizeof(float);
constexpr std::size_t kProgressStride = 1 << 16;

void Report(const MStlHybrid::ProgressPtr& progress, double fraction) {
    if (progress) {
        progress->OnProgress(fraction);
    }
}

// Runs an encoder into a scratch buffer of the codec's worst-case size and keeps exactly the bytes
// it wrote, so that a held compact mesh carries no slack.
template <class Encode> std::vector<unsigned char> EncodeExact(std::size_t bound, Encode encode) {
    const std::unique_ptr<unsigned char[]> scratch(new unsigned char[bound]);
    const std::size_t written = encode(scratch.get(), bound);
    if (written == 0) {
        throw std::logic_error("MStlHybrid: the mesh codec found its buffer too small");
    }
    return std::vector<unsigned char>(scratch.get(), scratch.get() + written);
}

} // namespace

MStlHybrid& MStlHybrid::operator=(const MStlHybrid& other) {
    MStlHybrid copy(other);
    *this = std::move(copy);
    return *this;
}

std::size_t MStlHybrid::GetTriangleCount() const {
    return compact ? packed.triangleCount : soup.size() / kFloatsPerTriangle;
}

std::size_t MStlHybrid::GetVertexCount() const {
    return compact ? packed.vertexCount : soup.size() / 3;
}

MStlHybrid::Triangle MStlHybrid::GetTriangle(std::size_t index) const {
    if (index >= GetTriangleCount()) {
        throw std::out_of_range("MStlHybrid::GetTriangle: index out of range");
    }
    const std::vector<float> decoded = compact ? Decode(packed, nullptr) : std::vector<float>();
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
    return compact ? Decode(packed, nullptr) : soup;
}

void MStlHybrid::SetStandardData(std::vector<float> data) {
    if (data.size() % kFloatsPerTriangle != 0) {
        throw std::invalid_argument("MStlHybrid: a triangle soup holds nine floats per triangle");
    }
    soup = std::move(data);
    packed = Compact();
    compact = false;
}

bool MStlHybrid::SwitchToCompact(ProgressPtr progress) {
    if (compact) {
        return true;
    }
    const std::size_t cornerCount = soup.size() / 3;
    if (cornerCount > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("MStlHybrid: too many vertices for the compact form");
    }
    Compact result;
    result.triangleCount = cornerCount / 3;
    if (cornerCount > 0) {
        // An exact weld: meshoptimizer compares vertices byte for byte, so -0.0 and 0.0 (and NaNs
        // with different payloads) stay apart. The remap numbers vertices in order of first use,
        // which keeps index deltas small for the sequence codec.
        std::vector<unsigned int> remap(cornerCount);
        result.vertexCount = meshopt_generateVertexRemap(remap.data(), nullptr, cornerCount, soup.data(),
                                                         cornerCount, kVertexBytes);
        Report(progress, 0.25);
        std::vector<float> welded(result.vertexCount * 3);
        meshopt_remapVertexBuffer(welded.data(), soup.data(), cornerCount, kVertexBytes, remap.data());
        Report(progress, 0.5);
        // Both codecs are lossless; the sequence codec, unlike the index-buffer codec, keeps the
        // corner order within each triangle.
        result.vertices = EncodeExact(meshopt_encodeVertexBufferBound(result.vertexCount, kVertexBytes),
                                      [&](unsigned char* out, std::size_t size) {
                                          return meshopt_encodeVertexBuffer(out, size, welded.data(),
                                                                            result.vertexCount, kVertexBytes);
                                      });
        Report(progress, 0.75);
        result.indices =
            EncodeExact(meshopt_encodeIndexSequenceBound(cornerCount, result.vertexCount),
                        [&](unsigned char* out, std::size_t size) {
                            return meshopt_encodeIndexSequence(out, size, remap.data(), cornerCount);
                        });
    }
    Report(progress, 1.0);
    packed = std::move(result);
    soup = std::vector<float>();
    compact = true;
    return true;
}

bool MStlHybrid::SwitchToStandard(ProgressPtr progress) {
    if (!compact) {
        return true;
    }
    std::vector<float> result = Decode(packed, progress);
    Report(progress, 1.0);
    soup = std::move(result);
    packed = Compact();
    compact = false;
    return true;
}

std::vector<float> MStlHybrid::Decode(const Compact& data, const ProgressPtr& progress) {
    const std::size_t cornerCount = 3 * data.triangleCount;
    std::vector<float> out(cornerCount * 3);
    if (cornerCount == 0) {
        return out;
    }
    std::vector<float> vertices(data.vertexCount * 3);
    std::vector<unsigned int> indices(cornerCount);
    if (meshopt_decodeVertexBuffer(vertices.data(), data.vertexCount, kVertexBytes, data.vertices.data(),
                                   data.vertices.size()) != 0 ||
        meshopt_decodeIndexSequence(indices.data(), cornerCount, sizeof(unsigned int), data.indices.data(),
                                    data.indices.size()) != 0) {
        throw std::runtime_error("MStlHybrid: the compact mesh data is corrupt");
    }
    for (std::size_t i = 0; i < cornerCount; ++i) {
        const std::size_t vertex = indices[i];
        if (vertex >= data.vertexCount) {
            throw std::runtime_error("MStlHybrid: the compact mesh data is corrupt");
        }
        std::memcpy(&out[3 * i], &vertices[3 * vertex], kVertexBytes);
        if (i % kProgressStride == 0) {
            Report(progress, static_cast<double>(i) / static_cast<double>(cornerCount));
        }
    }
    return out;
}

std::size_t MStlHybrid::GetStorageBytes() const {
    return compact ? packed.vertices.size() + packed.indices.size() : soup.size() * sizeof(float);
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
        decoded = Decode(mesh.packed, nullptr);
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
