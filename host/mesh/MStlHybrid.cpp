#include "host/mesh/MStlHybrid.h"

#include <meshoptimizer.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr std::size_t kFloatsPerTriangle = 9;
constexpr std::size_t kProgressStride = 1 << 16;

void Report(const MStlHybrid::ProgressPtr& progress, std::size_t done, std::size_t total) {
    if (progress && total > 0) {
        progress->OnProgress(static_cast<double>(done) / static_cast<double>(total));
    }
}

} // namespace

std::size_t MStlHybrid::GetTriangleCount() const {
    return compact ? indices.size() / 3 : soup.size() / kFloatsPerTriangle;
}

std::size_t MStlHybrid::GetVertexCount() const {
    return compact ? vertices.size() / 3 : soup.size() / 3;
}

MStlHybrid::Triangle MStlHybrid::GetTriangle(std::size_t index) const {
    if (index >= GetTriangleCount()) {
        throw std::out_of_range("MStlHybrid::GetTriangle: index out of range");
    }
    Triangle t;
    for (std::size_t c = 0; c < 3; ++c) {
        const float* p = compact ? &vertices[std::size_t{indices[3 * index + c]} * 3]
                                 : &soup[kFloatsPerTriangle * index + 3 * c];
        t[c] = Vertex(p[0], p[1], p[2]);
    }
    return t;
}

void MStlHybrid::AddTriangle(const Vertex& a, const Vertex& b, const Vertex& c) {
    SwitchToStandard(nullptr);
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

void MStlHybrid::SetStandardData(std::vector<float> data) {
    if (data.size() % kFloatsPerTriangle != 0) {
        throw std::invalid_argument("MStlHybrid: a triangle soup holds nine floats per triangle");
    }
    soup = std::move(data);
    vertices = {};
    indices = {};
    compact = false;
}

const std::vector<float>& MStlHybrid::GetCompactVertices() const {
    if (!compact) {
        throw std::logic_error("MStlHybrid: the mesh is in the standard form");
    }
    return vertices;
}

const std::vector<std::uint32_t>& MStlHybrid::GetCompactIndices() const {
    if (!compact) {
        throw std::logic_error("MStlHybrid: the mesh is in the standard form");
    }
    return indices;
}

bool MStlHybrid::SwitchToCompact(ProgressPtr progress) {
    if (compact) {
        return true;
    }
    const std::size_t cornerCount = soup.size() / 3;
    if (cornerCount > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("MStlHybrid: too many vertices for the compact form");
    }
    // An exact weld: meshoptimizer compares vertices byte for byte, so -0.0 and 0.0 (and NaNs
    // with different payloads) stay apart and switching back restores every bit.
    std::vector<std::uint32_t> remap(cornerCount);
    const std::size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, cornerCount, soup.data(),
                                                           cornerCount, 3 * sizeof(float));
    Report(progress, 1, 2);
    std::vector<float> welded(unique * 3);
    meshopt_remapVertexBuffer(welded.data(), soup.data(), cornerCount, 3 * sizeof(float), remap.data());

    vertices = std::move(welded);
    indices = std::move(remap);
    soup = {};
    compact = true;
    Report(progress, 2, 2);
    return true;
}

bool MStlHybrid::SwitchToStandard(ProgressPtr progress) {
    if (!compact) {
        return true;
    }
    std::vector<float> out(indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        std::memcpy(&out[3 * i], &vertices[std::size_t{indices[i]} * 3], 3 * sizeof(float));
        if (i % kProgressStride == 0) {
            Report(progress, i, indices.size());
        }
    }
    soup = std::move(out);
    vertices = {};
    indices = {};
    compact = false;
    Report(progress, 1, 1);
    return true;
}

std::size_t MStlHybrid::GetStorageBytes() const {
    return soup.size() * sizeof(float) + vertices.size() * sizeof(float) + indices.size() * sizeof(std::uint32_t);
}

bool MStlHybrid::IsBitwiseEqual(const MStlHybrid& other) const {
    const std::size_t count = GetTriangleCount();
    if (count != other.GetTriangleCount()) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Triangle a = GetTriangle(i);
        const Triangle b = other.GetTriangle(i);
        if (std::memcmp(a.data(), b.data(), sizeof(Triangle)) != 0) {
            return false;
        }
    }
    return true;
}
