#pragma once

#include "CompensatedSum.h"

#include <MStlBase.h>

#include <QString>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Kol::Bone {

// A point or vector of the correction's geometry, in double precision.
struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;

    friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
    friend double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    friend Vec3 Cross(const Vec3& a, const Vec3& b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    friend double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }
};

// A right-handed orthonormal frame: local (x, y, z) is origin + x * ex + y * ey + z * ez.
struct Frame {
    Vec3 origin, ex, ey, ez;

    Vec3 ToLocal(const Vec3& p) const {
        const Vec3 d = p - origin;
        return {Dot(d, ex), Dot(d, ey), Dot(d, ez)};
    }
    Vec3 ToWorld(const Vec3& p) const { return origin + p.x * ex + p.y * ey + p.z * ez; }
};

// A closed triangle surface in double precision with shared corners: what the correction works on
// between the single-precision meshes that it reads and writes.
struct IndexedSurface {
    using Triangle = std::array<std::uint32_t, 3>;

    std::vector<Vec3> points;
    std::vector<Triangle> triangles;

    // The mesh's corners welded where they are exactly equal (-0.0 and 0.0 alike).
    static IndexedSurface FromMesh(const MStlBase& mesh);
    // In single precision, as mesh files hold it. Rounding can collapse a sliver triangle; such
    // triangles are left out. When rounding makes corners meet, throws std::runtime_error saying
    // what is wrong if the rounded surface is no longer closed and consistently oriented (a closed
    // surface whose corners all stay apart stays closed).
    std::unique_ptr<MStlBase> ToMesh() const;

    // The enclosed volume (positive for outward triangles), summed to about one rounding.
    double Volume() const;
    // What keeps the triangles from being a closed, consistently oriented surface in plain words
    // ("is not closed: 3 boundary edges"), empty when nothing does.
    QString Defects() const;
    // The other surface's triangles and corners added as further shells.
    void Append(const IndexedSurface& other);
    // The length of the diagonal of the corners' bounding box.
    double Extent() const;
};

// A surface split by the plane z = 0 of its coordinates: every triangle lies on one side.
struct SplitSurface {
    IndexedSurface surface;
    std::vector<int> side; // per triangle: -1 below the plane, +1 above
    // Per triangle, the triangle of the input that it is part of.
    std::vector<std::uint32_t> origin;
    // The edges of the below part that the above part shares, as the below part runs them: the
    // section of the surface by the plane, every corner with z exactly 0.
    std::vector<std::array<std::uint32_t, 2>> section;
    // Per corner, the mark it was given; a new corner is marked when both ends of its edge are.
    std::vector<bool> marked;
};

// Splits along z = 0. Corners within `snap` of the plane are put on it; new corners where edges
// cross it are made once per edge, so both sides share them. marked is per corner of the surface
// (empty: none marked). Throws std::runtime_error for a triangle that lies in the plane.
SplitSurface SplitAtZ(IndexedSurface surface, double snap, std::vector<bool> marked = {});

using Detail::CompensatedSum;

} // namespace Kol::Bone
