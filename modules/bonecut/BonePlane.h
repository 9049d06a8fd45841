#pragma once

#include "BoneShells.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Kol::Bone {

// A plane that cannot be made from what was given; what() says why in plain words.
class PlaneError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A plane in world coordinates through a point, with a unit normal: the planes that planners take
// through a bone, from what they have at hand.
struct Plane {
    Vector3 point;
    Vector3 normal;

    // Throws PlaneError for a point or normal that is not finite or a normal of zero length.
    static Plane FromPointNormal(const Vector3& point, const Vector3& normal);
    // Through three landmarks, through a; the normal is the one seen from whose tip a, b, c run
    // counter-clockwise. Throws PlaneError for landmarks on one line (or at one point).
    static Plane Through(const Vector3& a, const Vector3& b, const Vector3& c);
    // Across the shell's long axis (its first principal axis) at the fraction of its length from
    // axisStart (0) to axisEnd (1), perpendicular to the axis, or tilted from the perpendicular by
    // tiltDegrees: the normal turns from the axis toward tiltToward (by default the shell's second
    // axis). Throws PlaneError for a fraction outside 0..1, a tilt of 90 degrees or more, a
    // tiltToward along the axis or of zero length, and a shell without an axis.
    static Plane AtLength(const Shell& shell, double fraction, double tiltDegrees = 0.0,
                          const std::optional<Vector3>& tiltToward = std::nullopt);

    // Signed distance of a point from the plane, positive on the normal's side.
    double Distance(const Vector3& p) const;
    // Two unit vectors u, v in the plane with u x v = normal: u is the world axis (x, then y, then
    // z) least aligned with the normal, made perpendicular to it.
    std::pair<Vector3, Vector3> InPlaneAxes() const;
    // The angle between the plane and a line of that direction, in degrees (90: the line is
    // perpendicular to the plane).
    double AngleToLine(const Vector3& direction) const;
};

} // namespace Kol::Bone
