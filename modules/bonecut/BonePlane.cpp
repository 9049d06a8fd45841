/*
 * Makes planes with a unit normal from a point and a direction, three landmarks or a fraction of a
 * shell's long axis, and answers distances, in-plane axes and angles against them. The factories
 * check their input and throw PlaneError before a plane exists; Distance and InPlaneAxes then take
 * the unit length for granted, so a Plane filled in by hand must keep it.
 */
#include "BonePlane.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace Kol::Bone {

namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Vector3d ToEigen(const Vector3& v) {
    return {v.x(), v.y(), v.z()};
}

Vector3 FromEigen(const Eigen::Vector3d& v) {
    return {v.x(), v.y(), v.z()};
}

bool Finite(const Vector3& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

} // namespace

Plane Plane::FromPointNormal(const Vector3& point, const Vector3& normal) {
    if (!Finite(point)) {
        throw PlaneError("the plane's point is not three finite numbers");
    }
    const Eigen::Vector3d n = ToEigen(normal);
    // The negated test also refuses NaN. Finite components can still overflow in the norm: 1e200
    // squared is infinite, and the division below would then give a zero normal.
    if (!Finite(normal) || !(n.norm() > 0.0) || !std::isfinite(n.norm())) {
        throw PlaneError("the plane's normal has zero length; give a direction such as 0,0,1");
    }
    return {point, FromEigen(n / n.norm())};
}

Plane Plane::Through(const Vector3& a, const Vector3& b, const Vector3& c) {
    if (!Finite(a) || !Finite(b) || !Finite(c)) {
        throw PlaneError("a landmark is not three finite numbers");
    }
    const Eigen::Vector3d ab = ToEigen(b) - ToEigen(a), ac = ToEigen(c) - ToEigen(a);
    const Eigen::Vector3d n = ab.cross(ac);
    // Landmarks a millionth as far from a line as they are apart lie on it for any planning use.
    const double scale = std::max({ab.norm(), ac.norm(), (ToEigen(c) - ToEigen(b)).norm()});
    // The cross product is the longest side times the triangle's height over it: for a longest
    // side of 100 the height must exceed 0.0001. Three equal points give 0 > 0 and are refused
    // too.
    if (!(n.norm() > 1e-6 * scale * scale)) {
        throw PlaneError("the three landmarks lie on one line; they do not fix a plane");
    }
    return {a, FromEigen(n.normalized())};
}

Plane Plane::AtLength(const Shell& shell, double fraction, double tiltDegrees,
                      const std::optional<Vector3>& tiltToward) {
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        throw PlaneError("the fraction of the length must lie between 0 and 1");
    }
    if (!(std::abs(tiltDegrees) < 90.0)) {
        throw PlaneError("the tilt must be less than 90 degrees from the perpendicular");
    }
    const Eigen::Vector3d axis = ToEigen(shell.axes[0]);
    if (!(shell.length > 0.0) || !(axis.norm() > 0.5)) {
        throw PlaneError("shell " + std::to_string(shell.number) + " has no long axis (it encloses nothing)");
    }
    const Eigen::Vector3d start = ToEigen(shell.axisStart), end = ToEigen(shell.axisEnd);
    const Eigen::Vector3d point = start + fraction * (end - start);
    Eigen::Vector3d toward = tiltToward ? ToEigen(*tiltToward) : ToEigen(shell.axes[1]);
    if (!toward.allFinite()) {
        throw PlaneError("the tilt direction is not three finite numbers");
    }
    const double length = toward.norm();
    // Only the part across the axis can tilt the normal. What is left is judged against the
    // original length, so the length of tiltToward has no influence, and a zero vector fails as 0
    // > 0.
    toward -= toward.dot(axis) * axis;
    if (!(toward.norm() > 1e-9 * length)) {
        throw PlaneError("the tilt direction lies along the long axis; give one across it");
    }
    toward.normalize();
    const double angle = tiltDegrees * kPi / 180.0;
    return {FromEigen(point), FromEigen((std::cos(angle) * axis + std::sin(angle) * toward).normalized())};
}

double Plane::Distance(const Vector3& p) const {
    return (ToEigen(p) - ToEigen(point)).dot(ToEigen(normal));
}

std::pair<Vector3, Vector3> Plane::InPlaneAxes() const {
    const Eigen::Vector3d n = ToEigen(normal);
    // The first of the least aligned, with rounding noise in the components disregarded.
    const double least = n.cwiseAbs().minCoeff();
    Eigen::Index k = 0;
    // Stops at the smallest component at the latest, so k stays below 3. A normal of 0,0,1 gives k
    // = 0: u is x and v is y.
    while (std::abs(n[k]) > least + 1e-9) {
        ++k;
    }
    const Eigen::Vector3d axis = Eigen::Vector3d::Unit(k);
    const Eigen::Vector3d u = (axis - axis.dot(n) * n).normalized();
    return {FromEigen(u), FromEigen(n.cross(u))};
}

double Plane::AngleToLine(const Vector3& direction) const {
    // atan2 of the parts along and across the normal keeps full precision near 0 and 90 degrees.
    const Eigen::Vector3d d = ToEigen(direction), n = ToEigen(normal);
    // Both arguments grow with the length of direction, so it need not be a unit vector.
    return std::atan2(std::abs(d.dot(n)), d.cross(n).norm()) * 180.0 / kPi;
}

} // namespace Kol::Bone
