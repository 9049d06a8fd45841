/*
 * Draws a convex outline around a bone's section points in plane coordinates and turns its corners
 * into named handlers in world coordinates. Cover and Hinged share the path: check the inputs,
 * build the octagon, name the corners, then measure the finished outline with Inset and throw if
 * it misses its promise by more than rounding. Hinged also cuts the octagon off with one straight
 * line before naming. Nothing is kept between calls.
 */
#include "SectionCover.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace Kol::Planning {

namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr double kPi = 3.14159265358979323846;
// The outline is checked against what it promises, to this much (rounding of the handlers).
constexpr double kSlack = 1e-6;

Vector3d ToEigen(const MMVector<double, 3>& v) {
    return {v.x(), v.y(), v.z()};
}

Vector2d ToEigen(const PlanePoint& p) {
    return {p[0], p[1]};
}

std::string Mm(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void CheckInputs(const std::vector<PlanePoint>& section, double margin) {
    if (section.empty()) {
        throw PlanningError("the section is empty: the plane misses the bone");
    }
    // Written as a negation so that NaN, which fails every comparison, is refused too; infinity
    // needs the second test.
    if (!(margin >= 0.0) || !std::isfinite(margin)) {
        throw PlanningError("the margin must be a finite number of millimetres, 0 or more");
    }
}

// The direction the points spread most along (u when they spread alike every way), so that the
// outline's edges follow an elongated section.
double MainAngle(const std::vector<PlanePoint>& points) {
    Vector2d mean = Vector2d::Zero();
    for (const PlanePoint& p : points) {
        mean += ToEigen(p);
    }
    mean /= static_cast<double>(points.size());
    Eigen::Matrix2d spread = Eigen::Matrix2d::Zero();
    for (const PlanePoint& p : points) {
        // The sum is not divided by the number of points, since that scales both eigenvalues alike
        // and leaves the axes unchanged.
        spread += (ToEigen(p) - mean) * (ToEigen(p) - mean).transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(spread);
    // The solver returns eigenvalues in ascending order, so column 1 is the widest spread. A
    // single point gives 0 and 0, fails the strict comparison and takes angle 0. The axis may come
    // out with either sign; that turns the octagon's start by 180 degrees, which yields the same
    // eight lines numbered from the opposite side.
    if (!(solver.eigenvalues()[1] - solver.eigenvalues()[0] > 1e-6 * solver.eigenvalues()[1])) {
        return 0.0;
    }
    const Vector2d axis = solver.eigenvectors().col(1);
    return std::atan2(axis.y(), axis.x());
}

// Eight support lines a margin beyond the points, at directions 45 degrees apart: their
// intersections are the corners, counter-clockwise. Every point lies at least the margin inside
// each line, and so inside the convex polygon they bound.
std::vector<PlanePoint> Octagon(const std::vector<PlanePoint>& points, double margin) {
    constexpr int kSides = 8;
    const double start = MainAngle(points);
    std::vector<Vector2d> normals;
    std::vector<double> offsets;
    for (int i = 0; i < kSides; ++i) {
        const double angle = start + 2.0 * kPi * i / kSides;
        const Vector2d d(std::cos(angle), std::sin(angle));
        // The furthest any point reaches along d; a line there just touches the section, and the
        // margin then moves it outward.
        double reach = -std::numeric_limits<double>::infinity();
        for (const PlanePoint& p : points) {
            reach = std::max(reach, ToEigen(p).dot(d));
        }
        normals.push_back(d);
        offsets.push_back(reach + margin);
    }
    std::vector<PlanePoint> corners;
    for (int i = 0; i < kSides; ++i) {
        const int j = (i + 1) % kSides;
        Eigen::Matrix2d lines;
        lines << normals[i].x(), normals[i].y(), normals[j].x(), normals[j].y();
        // Solves for the point on both neighbouring lines. Their normals are 45 degrees apart, so
        // the determinant is about 0.707 and the system is never singular. For one point at the
        // origin with margin 1 and start 0, the first corner is (1, 0.414).
        const Vector2d corner = lines.partialPivLu().solve(Vector2d(offsets[i], offsets[j]));
        corners.push_back({corner.x(), corner.y()});
    }
    return corners;
}

// The part of a convex polygon where x . direction <= limit.
std::vector<PlanePoint> Clip(const std::vector<PlanePoint>& polygon, const Vector2d& direction, double limit) {
    std::vector<PlanePoint> clipped;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vector2d a = ToEigen(polygon[i]), b = ToEigen(polygon[(i + 1) % polygon.size()]);
        const double da = a.dot(direction) - limit, db = b.dot(direction) - limit;
        // A corner exactly on the line is kept here and adds no crossing below, so it is not
        // entered twice; coinciding neighbours would make the planner refuse the handlers.
        if (da <= 0.0) {
            clipped.push_back(polygon[i]);
        }
        if ((da < 0.0 && db > 0.0) || (da > 0.0 && db < 0.0)) {
            // da and db have opposite signs, so the divisor is not zero. With da = -1 and db = 3
            // the crossing lies a quarter of the way from a to b.
            const Vector2d at = a + (da / (da - db)) * (b - a);
            clipped.push_back({at.x(), at.y()});
        }
    }
    return clipped;
}

CoverOutline Named(const BestFitPlane& frame, std::vector<PlanePoint> corners) {
    CoverOutline outline;
    outline.corners = std::move(corners);
    for (std::size_t i = 0; i < outline.corners.size(); ++i) {
        // Numbering from 1 in corner order makes the natural name order, in which the planner
        // joins handlers, run around the outline.
        outline.handlers.emplace(L"H" + std::to_wstring(i + 1), SectionCover::ToWorld(frame, outline.corners[i]));
    }
    return outline;
}

double SegmentDistance(const Vector2d& p, const Vector2d& a, const Vector2d& b) {
    const Vector2d ab = b - a;
    const double length = ab.squaredNorm();
    // Clamping holds the nearest point on the segment itself; a segment of no length counts as the
    // point a.
    const double t = length > 0.0 ? std::clamp((p - a).dot(ab) / length, 0.0, 1.0) : 0.0;
    return (p - (a + t * ab)).norm();
}

} // namespace

// Any offset along the normal is dropped, so ToWorld gives the same point back only for one that
// lies in the plane.
PlanePoint SectionCover::InPlane(const BestFitPlane& frame, const MMVector<double, 3>& point) {
    const Vector3d d = ToEigen(point) - ToEigen(frame.centroid);
    return {d.dot(ToEigen(frame.uAxis)), d.dot(ToEigen(frame.vAxis))};
}

MMVector<double, 3> SectionCover::ToWorld(const BestFitPlane& frame, const PlanePoint& point) {
    const Vector3d p = ToEigen(frame.centroid) + point[0] * ToEigen(frame.uAxis) + point[1] * ToEigen(frame.vAxis);
    return {p.x(), p.y(), p.z()};
}

double SectionCover::Inset(const std::vector<PlanePoint>& polygon, const PlanePoint& point) {
    const Vector2d p = ToEigen(point);
    double nearest = std::numeric_limits<double>::infinity();
    bool inside = false;
    // Counts the edges crossed by a ray from the point toward +x; an odd count means inside. j
    // trails i by one, so the closing edge comes first. An empty polygon skips the loop and yields
    // minus infinity.
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const Vector2d a = ToEigen(polygon[j]), b = ToEigen(polygon[i]);
        nearest = std::min(nearest, SegmentDistance(p, a, b));
        // The strict comparison on both ends counts a shared corner once and skips horizontal
        // edges, which also keeps the division from having a zero divisor.
        if ((b.y() > p.y()) != (a.y() > p.y()) && p.x() < (a.x() - b.x()) * (p.y() - b.y()) / (a.y() - b.y()) + b.x()) {
            inside = !inside;
        }
    }
    return inside ? nearest : -nearest;
}

double SectionCover::UncoveredWidth(const std::vector<PlanePoint>& polygon, const std::vector<PlanePoint>& points) {
    double width = 0.0;
    for (const PlanePoint& p : points) {
        // A covered point has a positive inset, so its negation never beats the starting 0.
        width = std::max(width, -Inset(polygon, p));
    }
    return width;
}

CoverOutline SectionCover::Cover(const BestFitPlane& frame, const std::vector<PlanePoint>& section, double margin) {
    CheckInputs(section, margin);
    CoverOutline outline = Named(frame, Octagon(section, margin));
    outline.inset = std::numeric_limits<double>::infinity();
    for (const PlanePoint& p : section) {
        outline.inset = std::min(outline.inset, Inset(outline.corners, p));
    }
    if (!(outline.inset >= margin - kSlack)) {
        throw PlanningError("the outline does not cover the section with the margin (a point lies " + Mm(outline.inset) +
                            " mm inside it)");
    }
    return outline;
}

CoverOutline SectionCover::Hinged(const BestFitPlane& frame, const std::vector<PlanePoint>& section, double margin,
                                  double hinge, const MMVector<double, 3>& toward) {
    CheckInputs(section, margin);
    if (!(hinge > 0.0) || !std::isfinite(hinge)) {
        throw PlanningError("the hinge must be a finite positive number of millimetres");
    }
    const Vector3d t = ToEigen(toward);
    Vector2d direction(t.dot(ToEigen(frame.uAxis)), t.dot(ToEigen(frame.vAxis)));
    // Compares the in-plane part with the vector's own length, so the test does not depend on how
    // long the caller's vector is. A zero vector fails it as well.
    if (!t.allFinite() || !(direction.norm() > 1e-9 * t.norm())) {
        throw PlanningError("the hinge direction lies along the plane's normal; give one within the plane");
    }
    direction.normalize();
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const PlanePoint& p : section) {
        low = std::min(low, ToEigen(p).dot(direction));
        high = std::max(high, ToEigen(p).dot(direction));
    }
    if (!(hinge < high - low)) {
        throw PlanningError("a hinge of " + Mm(hinge) + " mm is as wide as the section or wider: it is " + Mm(high - low) +
                            " mm across in that direction");
    }
    // With a section from -20 to 30 along the direction and a hinge of 5, the outline ends at 25
    // and the bone from 25 to 30 stays.
    const double limit = high - hinge;
    CoverOutline outline = Named(frame, Clip(Octagon(section, margin), direction, limit));
    outline.inset = std::numeric_limits<double>::infinity();
    for (const PlanePoint& p : section) {
        // Points nearer to the cut-off edge than the margin, or beyond it, cannot have the full
        // margin and are not measured. If none remain, inset stays infinite and the check below
        // passes over it.
        if (ToEigen(p).dot(direction) <= limit - margin) {
            outline.inset = std::min(outline.inset, Inset(outline.corners, p));
        }
    }
    // The bridge: how far the section reaches beyond the outline's edge along the direction.
    double reach = -std::numeric_limits<double>::infinity();
    for (const PlanePoint& corner : outline.corners) {
        reach = std::max(reach, ToEigen(corner).dot(direction));
    }
    outline.hinge = high - reach;
    if (!(std::abs(*outline.hinge - hinge) <= kSlack) ||
        (std::isfinite(outline.inset) && !(outline.inset >= margin - kSlack))) {
        throw PlanningError("the hinged outline does not leave the asked bridge");
    }
    return outline;
}

} // namespace Kol::Planning
