#pragma once

#include "BonePlane.h"
#include "BoneShells.h"

#include <MStlBase.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kol::Bone {

// A point in a plane: coordinates along the plane's in-plane axes u and v, from its point.
using PlanePoint = std::array<double, 2>;

// One outline of a bone's cross-section: where a shell's surface meets the plane.
struct SectionOutline {
    std::size_t shell = 0; // the shell's number, from 1; 0 when the shells were not given
    // Closed: the outline returns to its start (the section of a closed surface); open: it ends
    // where the surface does.
    bool closed = true;
    // The corners in order, in world coordinates and in the plane. A closed outline of an
    // outward-oriented surface runs counter-clockwise, seen from the tip of the plane's normal,
    // around bone, and clockwise around a hole.
    std::vector<Vector3> corners;
    std::vector<PlanePoint> inPlane;
    double area = 0.0;      // mm^2, signed as the outline runs (positive around bone); 0 when open
    double perimeter = 0.0; // mm; the length of an open one
    Vector3 centroid;       // of the enclosed area; of the line itself for an open outline
    // The extent along the plane's axes u and v, relative to its point.
    PlanePoint low{};
    PlanePoint high{};
    // The outline's own principal axes in the plane (of its area; of its corners when open),
    // unit vectors in world coordinates, the longer first, and its width along each.
    std::array<Vector3, 2> widthAxes;
    std::array<double, 2> widths{};
};

// The cross-section of a bone mesh in a plane: the outlines where its triangles meet the plane.
// Robust for corners exactly on the plane: each corner is taken to lie on one side (on the plane
// counts as the normal's side), decided once per corner, so the outlines of a closed surface are
// always closed and never share a piece; a corner on the plane is a corner of the outline, exactly.
// Outlines of zero area (the plane touching the surface along an edge or at a corner) are left out.
struct BoneSection {
    Plane plane;
    Vector3 u; // the plane's in-plane axes (Plane::InPlaneAxes)
    Vector3 v;
    std::vector<SectionOutline> outlines; // closed before open, the largest area first
    double area = 0.0;                    // of the section: the outlines' signed areas summed

    // The section of every triangle of the mesh or, with shells and a shell number, of that
    // shell's only (shellOfTriangle from BoneShells::Analyze; the outlines name their shell).
    static BoneSection Cut(const MStlBase& mesh, const Plane& plane,
                           const std::vector<std::uint32_t>* shellOfTriangle = nullptr,
                           std::size_t onlyShell = 0);

    std::size_t ClosedCount() const;
    // The corners of every closed outline, in the plane.
    std::vector<PlanePoint> ClosedCorners() const;
    // A point of the plane in world coordinates.
    Vector3 ToWorld(const PlanePoint& p) const;
};

} // namespace Kol::Bone
