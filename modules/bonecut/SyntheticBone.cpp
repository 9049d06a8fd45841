/*
 * Builds closed triangle meshes in two stages. The shape is first checked and its corners computed
 * ring by ring, each rounded to float once and stored; then neighbouring rings are stitched into
 * quads of two triangles and the ends are closed. Triangles index the stored corners and wrap from
 * the last column to the first, so neighbours meet in identical coordinates without any welding.
 * The corner order in each AddTriangle call decides which way the surface faces, so it has to
 * change together with the ring order or the direction of the angles.
 */
#include "SyntheticBone.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Kol::Bone {

namespace {

using Vertex = MStlHybrid::Vertex;

constexpr double kPi = 3.14159265358979323846;

// The comparisons are negated so that a NaN radius or shaft end is rejected too. At least one cap
// ring is also what keeps capRings - 1 in Capsule from wrapping below zero.
void Check(const CapsuleShape& shape) {
    if (shape.segments < 3 || shape.shaftRings < 1 || shape.capRings < 1) {
        throw std::invalid_argument("a capsule needs at least 3 segments, 1 shaft ring and 1 cap ring");
    }
    if (!(shape.radius > 0.0) || !(shape.topZ > shape.bottomZ)) {
        throw std::invalid_argument("a capsule needs a positive radius and a shaft longer than zero");
    }
}

// The defaults of 8 cap rings and 20 shaft rings give 2 * 8 + 20 - 1 = 35: seven rings inside each
// cap and 21 along the shaft, both ends included. The poles are single points and do not count.
std::size_t RingCount(const CapsuleShape& shape) {
    // Each cap's rings end at its shaft end; the shaft adds the sections in between.
    return 2 * shape.capRings + shape.shaftRings - 1;
}

// Cosine and sine of an angle in degrees, exact at multiples of 90.
std::pair<double, double> CosSin(double degrees) {
    const double quarter = degrees / 90.0;
    // std::cos of a rounded pi / 2 is a tiny number rather than 0, so whole quarter turns come
    // from a table.
    if (quarter == std::floor(quarter)) {
        static const double cosines[4] = {1, 0, -1, 0};
        // The remainder of a negative number is negative in C++, hence the + 4. For -90 degrees,
        // quarter is -1 and k is 3: the cosine is cosines[3] = 0 and the sine cosines[(3 + 3) % 4]
        // = -1.
        const auto k = static_cast<std::size_t>(((static_cast<long long>(quarter) % 4) + 4) % 4);
        return {cosines[k], cosines[(k + 3) % 4]};
    }
    const double radians = degrees * kPi / 180.0;
    return {std::cos(radians), std::sin(radians)};
}

} // namespace

std::size_t SyntheticBone::TriangleCount(const CapsuleShape& shape) {
    Check(shape);
    // Two triangles for each quad between neighbouring rings, then one fan of n triangles at each
    // pole. The defaults give 2 * 48 * 34 + 96 = 3360. Capsule reserves this number, so a change
    // to its loops has to be matched here.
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
    // Starts at 1 because k = 0 would be the pole, and stops before capRings because that ring is
    // the shaft's lower end, added below. With 8 cap rings the latitudes run from -78.75 to -11.25
    // degrees; with 1 the loop adds nothing.
    for (std::size_t k = 1; k < shape.capRings; ++k) {
        const double latitude = -kPi / 2.0 + kPi / 2.0 * static_cast<double>(k) / shape.capRings;
        rings.push_back(
            ring(shape.radius * std::cos(latitude), shape.bottomZ + shape.radius * std::sin(latitude)));
    }
    for (std::size_t j = 0; j <= shape.shaftRings; ++j) {
        // The last ring takes topZ itself, since the interpolation could miss it by a rounding
        // error.
        const double z = j == shape.shaftRings
                             ? shape.topZ
                             : shape.bottomZ + (shape.topZ - shape.bottomZ) * static_cast<double>(j) /
                                                   static_cast<double>(shape.shaftRings);
        rings.push_back(ring(shape.radius, z));
    }
    // Counts down so that the rings keep rising, from latitude 11.25 to 78.75 degrees with 8 cap
    // rings. Stitching relies on this order from bottom to top.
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
        // The next corner comes before the current one, so this fan faces down; the fan at the top
        // pole uses the opposite order and faces up.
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

std::unique_ptr<MStlBase> SyntheticBone::BentTube(const BentTubeShape& shape) {
    if (shape.segments < 3 || shape.steps < 1) {
        throw std::invalid_argument("a bent tube needs at least 3 segments and 1 step");
    }
    // An outer radius below the bend radius keeps every corner off the z axis, so the tube cannot
    // run through itself there. A NaN fails the chain and is rejected.
    if (!(shape.innerRadius >= 0.0 && shape.innerRadius < shape.outerRadius && shape.outerRadius < shape.bendRadius)) {
        throw std::invalid_argument("a bent tube needs 0 <= inner radius < outer radius < bend radius");
    }
    const double bend = shape.toDegrees - shape.fromDegrees;
    // At a full turn the two flat ends would fall on each other.
    if (!(bend > 0.0 && bend < 360.0)) {
        throw std::invalid_argument("a bent tube bends by more than 0 and less than 360 degrees");
    }
    const std::size_t n = shape.segments;
    const bool hollow = shape.innerRadius > 0.0;
    // ring[k][j]: the profile at step k, corner j; its parameterization by (step, corner) faces
    // outward on the outer surface.
    const auto ring = [&](std::size_t k, double radius) {
        // With the default shape, step 2 lands on -30 + 150 * 2 / 10 = 0 degrees and step 8 on 90,
        // where CosSin is exact.
        const auto [c, s] = CosSin(shape.fromDegrees + bend * static_cast<double>(k) / static_cast<double>(shape.steps));
        std::vector<Vertex> corners(n);
        for (std::size_t j = 0; j < n; ++j) {
            const auto [ct, st] = CosSin(360.0 * static_cast<double>(j) / static_cast<double>(n));
            // Distance from the z axis: the corner at 0 degrees of the profile lies farthest out,
            // the one at 180 nearest the axis.
            const double out = shape.bendRadius + radius * ct;
            corners[j] = Vertex(static_cast<float>(out * c), static_cast<float>(out * s), static_cast<float>(radius * st));
        }
        return corners;
    };
    std::vector<std::vector<Vertex>> outer, inner;
    for (std::size_t k = 0; k <= shape.steps; ++k) {
        outer.push_back(ring(k, shape.outerRadius));
        if (hollow) {
            inner.push_back(ring(k, shape.innerRadius));
        }
    }
    auto mesh = std::make_unique<MStlBase>();
    MStlHybrid& out = *mesh->hybrid;
    for (std::size_t k = 0; k < shape.steps; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t jn = (j + 1) % n;
            out.AddTriangle(outer[k][j], outer[k + 1][j], outer[k + 1][jn]);
            out.AddTriangle(outer[k][j], outer[k + 1][jn], outer[k][jn]);
            if (hollow) {
                // The canal's wall faces into the canal.
                out.AddTriangle(inner[k][j], inner[k + 1][jn], inner[k + 1][j]);
                out.AddTriangle(inner[k][j], inner[k][jn], inner[k + 1][jn]);
            }
        }
    }
    // The ends: the first faces back along the sweep, the last forward.
    for (const std::size_t k : {std::size_t{0}, shape.steps}) {
        const bool first = k == 0;
        // The corners are listed for the first end; swapping the last two turns the same triangle
        // round for the other end.
        const auto add = [&](const Vertex& a, const Vertex& b, const Vertex& c) {
            if (first) {
                out.AddTriangle(a, b, c);
            } else {
                out.AddTriangle(a, c, b);
            }
        };
        const auto [c, s] = CosSin(first ? shape.fromDegrees : shape.toDegrees);
        const Vertex center(static_cast<float>(shape.bendRadius * c), static_cast<float>(shape.bendRadius * s), 0.0f);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t jn = (j + 1) % n;
            if (hollow) {
                // A ring-shaped end joins the outer profile to the canal's, using the corners of
                // both walls so that the surface closes. A solid end is a fan around the profile's
                // centre instead.
                add(outer[k][j], outer[k][jn], inner[k][jn]);
                add(outer[k][j], inner[k][jn], inner[k][j]);
            } else {
                add(center, outer[k][j], outer[k][jn]);
            }
        }
    }
    return mesh;
}

} // namespace Kol::Bone
