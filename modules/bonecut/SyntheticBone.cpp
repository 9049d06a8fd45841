#include "SyntheticBone.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace Kol::Bone {

namespace {

using Vertex = MStlHybrid::Vertex;

constexpr double kPi = 3.14159265358979323846;

void Check(const CapsuleShape& shape) {
    if (shape.segments < 3 || shape.shaftRings < 1 || shape.capRings < 1) {
        throw std::invalid_argument("a capsule needs at least 3 segments, 1 shaft ring and 1 cap ring");
    }
    if (!(shape.radius > 0.0) || !(shape.topZ > shape.bottomZ)) {
        throw std::invalid_argument("a capsule needs a positive radius and a shaft longer than zero");
    }
}

std::size_t RingCount(const CapsuleShape& shape) {
    // Each cap's rings end at its shaft end; the shaft adds the sections in between.
    return 2 * shape.capRings + shape.shaftRings - 1;
}

} // namespace

std::size_t SyntheticBone::TriangleCount(const CapsuleShape& shape) {
    Check(shape);
    return 2 * shape.segments * (RingCount(shape) - 1) + 2 * shape.segments;
}

std::unique_ptr<MStlBase> SyntheticBone::Capsule(const CapsuleShape& shape) {
    Check(shape);
    const std::size_t n = shape.segments;
    // Every ring is a scaled copy of one polygon; the shaft rings use the polygon itself, so the
    // shaft's corners line up exactly, column by column.
    std::vector<double> cosine(n), sine(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double angle = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        cosine[i] = std::cos(angle);
        sine[i] = std::sin(angle);
    }
    auto ring = [&](double radius, double z) {
        std::vector<Vertex> corners(n);
        for (std::size_t i = 0; i < n; ++i) {
            corners[i] = Vertex(static_cast<float>(shape.centerX + radius * cosine[i]),
                                static_cast<float>(shape.centerY + radius * sine[i]), static_cast<float>(z));
        }
        return corners;
    };
    std::vector<std::vector<Vertex>> rings;
    rings.reserve(RingCount(shape));
    for (std::size_t k = 1; k < shape.capRings; ++k) {
        const double latitude = -kPi / 2.0 + kPi / 2.0 * static_cast<double>(k) / shape.capRings;
        rings.push_back(
            ring(shape.radius * std::cos(latitude), shape.bottomZ + shape.radius * std::sin(latitude)));
    }
    for (std::size_t j = 0; j <= shape.shaftRings; ++j) {
        const double z = j == shape.shaftRings
                             ? shape.topZ
                             : shape.bottomZ + (shape.topZ - shape.bottomZ) * static_cast<double>(j) /
                                                   static_cast<double>(shape.shaftRings);
        rings.push_back(ring(shape.radius, z));
    }
    for (std::size_t k = shape.capRings - 1; k >= 1; --k) {
        const double latitude = kPi / 2.0 - kPi / 2.0 * static_cast<double>(k) / shape.capRings;
        rings.push_back(
            ring(shape.radius * std::cos(latitude), shape.topZ + shape.radius * std::sin(latitude)));
    }
    const Vertex bottomPole(static_cast<float>(shape.centerX), static_cast<float>(shape.centerY),
                            static_cast<float>(shape.bottomZ - shape.radius));
    const Vertex topPole(static_cast<float>(shape.centerX), static_cast<float>(shape.centerY),
                         static_cast<float>(shape.topZ + shape.radius));

    auto mesh = std::make_unique<MStlBase>();
    MStlHybrid& out = *mesh->hybrid;
    out.Reserve(TriangleCount(shape));
    for (std::size_t i = 0; i < n; ++i) {
        out.AddTriangle(bottomPole, rings.front()[(i + 1) % n], rings.front()[i]);
    }
    for (std::size_t r = 0; r + 1 < rings.size(); ++r) {
        const std::vector<Vertex>& below = rings[r];
        const std::vector<Vertex>& above = rings[r + 1];
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t next = (i + 1) % n;
            out.AddTriangle(below[i], below[next], above[next]);
            out.AddTriangle(below[i], above[next], above[i]);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        out.AddTriangle(topPole, rings.back()[i], rings.back()[(i + 1) % n]);
    }
    return mesh;
}

} // namespace Kol::Bone
