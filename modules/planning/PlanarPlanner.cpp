/*
 * Turns named handler points into a closed slab of triangles, the cut, lying along their best-fit
 * plane. The handlers are sorted by name, checked, fitted with a plane and projected to 2D, where
 * they must form a polygon that does not cross itself. Plan() then triangulates that polygon by
 * ear clipping, lifts it half the thickness to either side and joins the two faces with walls.
 * Corners, points, names and face vertices share one index throughout, so no step may reorder
 * them. Input that cannot be used ends in a PlanningError, which CutPlane() turns into an empty
 * result.
 */
#include "PlanarPlanner.h"

#include "NaturalNameOrder.h"

#include <Eigen/Dense>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Kol::Planning {

namespace {

using Point2 = Eigen::Vector2d;

std::string Name(const std::wstring& name) {
    return QString::fromStdWString(name).toStdString();
}

// The cut mesh holds single-precision corners: anything larger in magnitude would be infinite there.
constexpr double kFloatMost = std::numeric_limits<float>::max();

std::string Text(double value) {
    // The fewest digits that read back as the same double, so a message shows the exact value that
    // was refused.
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
}

const std::string& FloatRange() {
    static const std::string text = "at most " + QString::number(kFloatMost, 'g', 8).toStdString() +
                                    " in magnitude, what single precision holds";
    return text;
}

Eigen::Vector3d ToEigen(const MMVector<double, 3>& p) {
    return {p.x(), p.y(), p.z()};
}

MMVector<double, 3> FromEigen(const Eigen::Vector3d& p) {
    return {p.x(), p.y(), p.z()};
}

double Cross(const Point2& a, const Point2& b) {
    return a.x() * b.y() - a.y() * b.x();
}

double Orientation(const Point2& a, const Point2& b, const Point2& c) {
    // Twice the signed area of triangle abc: positive when the turn is counter-clockwise, zero
    // when the points are in line. (0,0), (1,0), (0,1) gives 1.
    return Cross(b - a, c - a);
}

bool OnSegment(const Point2& a, const Point2& b, const Point2& p) {
    // Tests only the bounding box of ab, so it is an answer only for a p already known to be in
    // line with a and b.
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) &&
           std::min(a.y(), b.y()) <= p.y() && p.y() <= std::max(a.y(), b.y());
}

// Closed segments meet, touching included.
bool SegmentsMeet(const Point2& a, const Point2& b, const Point2& c, const Point2& d) {
    const double d1 = Orientation(c, d, a), d2 = Orientation(c, d, b);
    const double d3 = Orientation(a, b, c), d4 = Orientation(a, b, d);
    // Strictly opposite signs on both segments mean a true crossing. A zero means that an end lies
    // on the other's line, and the box test below decides: for (0,0)-(2,0) and (1,0)-(1,3), d3 is
    // 0 and (1,0) lies in the box, so they meet.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        return true;
    }
    return (d1 == 0 && OnSegment(c, d, a)) || (d2 == 0 && OnSegment(c, d, b)) ||
           (d3 == 0 && OnSegment(a, b, c)) || (d4 == 0 && OnSegment(a, b, d));
}

double SignedArea(const std::vector<Point2>& polygon) {
    double twice = 0.0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        // Shoelace sum, positive for counter-clockwise corners. The unit square from (0,0) adds 0
        // + 1 + 1 + 0 = 2, which is area 1.
        twice += Cross(polygon[i], polygon[(i + 1) % polygon.size()]);
    }
    return twice / 2.0;
}

// The handlers in the order in which they span the polygon. This is the one place that decides
// that order; every step below takes the corners as it is given them.
struct Corner {
    // Points at the key in the caller's map, so a Corner is valid only as long as that map entry.
    const std::wstring* name;
    Eigen::Vector3d position;
};

std::vector<Corner> CornersInPolygonOrder(const DataModel::HandlerMap& handlers) {
    // Triangulate() reads three ring entries without asking, and relies on this minimum.
    if (handlers.size() < 3) {
        throw PlanningError("a planar cut needs at least 3 handlers, got " + std::to_string(handlers.size()));
    }
    // Natural name order: runs of digits compare as numbers (H2 before H10).
    std::vector<Corner> corners;
    corners.reserve(handlers.size());
    for (const auto* entry : NaturalNameOrder::Sorted(handlers)) {
        corners.push_back({&entry->first, ToEigen(entry->second)});
    }
    return corners;
}

void CheckFinite(const std::vector<Corner>& corners) {
    for (const Corner& corner : corners) {
        // Tested apart from the range below, because a NaN compares false with any limit and would
        // pass it. Both run before the fit: one NaN would spread through the centroid to every
        // corner, and the limit keeps the squares in the covariance (about 1e77) far inside a
        // double.
        if (!corner.position.allFinite()) {
            throw PlanningError("handler " + Name(*corner.name) +
                                " has a coordinate that is not a finite number");
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (std::abs(corner.position[axis]) > kFloatMost) {
                throw PlanningError("handler " + Name(*corner.name) + ": coordinate " + "xyz"[axis] + " (" +
                                    Text(corner.position[axis]) + ") is beyond the cut mesh's coordinates (" +
                                    FloatRange() + ")");
            }
        }
    }
}

// The least-squares plane of the corners, before it is oriented, and the spread along its
// longest axis (the polygon's scale).
struct FittedPlane {
    Eigen::Vector3d centroid;
    Eigen::Vector3d u;
    Eigen::Vector3d v;
    Eigen::Vector3d normal;
    // Root of the summed squares, not of their mean, so it grows with the number of corners: two
    // corners at -1 and 1 on the axis give about 1.41.
    double scale;
};

FittedPlane FitLeastSquaresPlane(const std::vector<Corner>& corners) {
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (const Corner& corner : corners) {
        centroid += corner.position;
    }
    centroid /= static_cast<double>(corners.size());
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (const Corner& corner : corners) {
        const Eigen::Vector3d offset = corner.position - centroid;
        // Left undivided by the number of corners: that would change neither the axes nor the
        // ratio of the spreads tested below.
        covariance += offset * offset.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
    // These are squared lengths, hence the roots in the test for a line. Rounding can make a
    // vanishing one slightly negative, so it is clamped to zero before its root is taken.
    const Eigen::Vector3d spread = solver.eigenvalues(); // ascending
    // Written as a negated comparison so that a NaN is refused too.
    if (!(spread[2] > 0.0)) {
        throw PlanningError("all handlers lie at one point");
    }
    // A polygon a millionth as wide as it is long is a line for any practical cut.
    if (std::sqrt(std::max(spread[1], 0.0)) <= 1e-6 * std::sqrt(spread[2])) {
        throw PlanningError("the handlers lie on one line; they must span a polygon");
    }
    const Eigen::Vector3d u = solver.eigenvectors().col(2).normalized();
    const Eigen::Vector3d normal = solver.eigenvectors().col(0).normalized();
    // normal x u as the second axis makes u x v equal the normal, a right-handed frame. The signs
    // of the eigenvectors are arbitrary; ProjectCounterClockwise() settles which side the normal
    // points to.
    return {centroid, u, normal.cross(u), normal, std::sqrt(spread[2])};
}

struct Polygon {
    BestFitPlane plane;
    std::vector<Point2> points;             // counter-clockwise in (uAxis, vAxis)
    std::vector<const std::wstring*> names; // of the handlers, in the points' order
};

// The corners on the plane, with the plane's frame turned so that they run counter-clockwise.
Polygon ProjectCounterClockwise(const std::vector<Corner>& corners, FittedPlane fitted) {
    std::vector<Point2> points;
    points.reserve(corners.size());
    for (const Corner& corner : corners) {
        const Eigen::Vector3d offset = corner.position - fitted.centroid;
        // The two dot products drop the distance from the plane, so a handler off the plane is
        // moved straight onto it.
        points.emplace_back(offset.dot(fitted.u), offset.dot(fitted.v));
    }
    if (SignedArea(points) < 0.0) {
        // Flip the frame rather than the order, so that the polygon keeps its corners' order.
        fitted.normal = -fitted.normal;
        // Normal and v turn together, which keeps the frame right-handed with u unchanged. The
        // points follow by mirroring y: (0,0), (0,1), (1,0) has area -0.5 and becomes (0,0),
        // (0,-1), (1,0) with 0.5. The side the normal points to therefore depends on the handlers'
        // name order.
        fitted.v = -fitted.v;
        for (auto& p : points) {
            p.y() = -p.y();
        }
    }
    return {BestFitPlane{FromEigen(fitted.centroid), FromEigen(fitted.u), FromEigen(fitted.v),
                         FromEigen(fitted.normal)},
            std::move(points),
            {}};
}

void CheckNeighboursDistinct(const std::vector<Corner>& corners, const std::vector<Point2>& points,
                             double scale) {
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t next = (i + 1) % n;
        // Measured on the plane, so two handlers that differ only along the normal coincide as
        // well. The tolerance follows the polygon's size: a scale of 100 mm allows 1e-7 mm.
        if ((points[i] - points[next]).norm() <= 1e-9 * scale) {
            throw PlanningError("handlers " + Name(*corners[i].name) + " and " + Name(*corners[next].name) +
                                " coincide on the cut plane");
        }
    }
}

// An edge that folds back onto the one before it.
void CheckNoFoldBack(const std::vector<Corner>& corners, const std::vector<Point2>& points) {
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& before = points[(i + n - 1) % n];
        const Point2& a = points[i];
        const Point2& b = points[(i + 1) % n];
        // CheckSimple() does not compare neighbouring edges, so this case is found here. In line
        // with a negative dot product means turning back: (0,0), (2,0), (1,0) gives -2. Going
        // straight on to (3,0) gives 2 and is allowed.
        if (Orientation(before, a, b) == 0.0 && (a - before).dot(b - a) < 0.0) {
            throw PlanningError("the polygon of the handlers in natural name order folds back at handler " +
                                Name(*corners[i].name));
        }
    }
}

void CheckSimple(const std::vector<Corner>& corners, const std::vector<Point2>& points) {
    const std::size_t n = points.size();
    const auto name = [&corners](std::size_t i) { return Name(*corners[i].name); };
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& a = points[i];
        const Point2& b = points[(i + 1) % n];
        // Edge i + 1 shares a corner with edge i and would always count as meeting it, so the
        // search starts one further on. With four corners this compares edges 0 and 2, and 1 and
        // 3; with three corners, none.
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) {
                continue; // neighbours through the closing edge
            }
            // Touching counts as crossing, so a corner that lies on a distant edge is refused as
            // well.
            if (SegmentsMeet(a, b, points[j], points[(j + 1) % n])) {
                throw PlanningError(
                    "the polygon of the handlers in natural name order crosses itself (edges " + name(i) +
                    "-" + name((i + 1) % n) + " and " + name(j) + "-" + name((j + 1) % n) + ")");
            }
        }
    }
}

// The handlers as a simple, counter-clockwise polygon on their best-fit plane.
Polygon ProjectHandlers(const DataModel::HandlerMap& handlers) {
    const std::vector<Corner> corners = CornersInPolygonOrder(handlers);
    CheckFinite(corners);
    const FittedPlane fitted = FitLeastSquaresPlane(corners);
    Polygon polygon = ProjectCounterClockwise(corners, fitted);
    // Distinct neighbours come first: an edge of no length has orientation 0 and dot product 0,
    // which the fold-back test would let through.
    CheckNeighboursDistinct(corners, polygon.points, fitted.scale);
    CheckNoFoldBack(corners, polygon.points);
    CheckSimple(corners, polygon.points);
    for (const Corner& corner : corners) {
        // The names still point into the handler map, so the polygon must not outlive it.
        polygon.names.push_back(corner.name);
    }
    return polygon;
}

bool InTriangle(const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
    // Holds for counter-clockwise triangles only. A point on an edge counts as inside and so
    // blocks the ear.
    return Orientation(a, b, p) >= 0.0 && Orientation(b, c, p) >= 0.0 && Orientation(c, a, p) >= 0.0;
}

// Ear clipping of a simple counter-clockwise polygon; index triples, counter-clockwise.
std::vector<std::array<std::size_t, 3>> Triangulate(const std::vector<Point2>& points) {
    std::vector<std::size_t> ring(points.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        ring[i] = i;
    }
    std::vector<std::array<std::size_t, 3>> triangles;
    // Each pass cuts off one corner, so n corners give n - 2 triangles. A square with ring 0 1 2 3
    // first yields {3, 0, 1}, and the remaining 1 2 3 is the last triangle.
    while (ring.size() > 3) {
        bool clipped = false;
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const std::size_t ia = ring[(k + ring.size() - 1) % ring.size()], ib = ring[k],
                              ic = ring[(k + 1) % ring.size()];
            const Point2 &a = points[ia], &b = points[ib], &c = points[ic];
            if (Orientation(a, b, c) <= 0.0) {
                continue; // reflex or straight: no ear
            }
            bool empty = true;
            for (const std::size_t other : ring) {
                // The entries of ring are indices into points, so the triangles stay valid for the
                // original corners however far the ring has shrunk.
                if (other != ia && other != ib && other != ic && InTriangle(points[other], a, b, c)) {
                    empty = false;
                    break;
                }
            }
            if (empty) {
                triangles.push_back({ia, ib, ic});
                ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(k));
                clipped = true;
                // Erasing shifts the positions in the ring, so the search starts again from its
                // beginning.
                break;
            }
        }
        // Without an ear the ring keeps its size, and the outer loop would never end.
        if (!clipped) {
            throw PlanningError("the polygon of the handlers could not be triangulated");
        }
    }
    triangles.push_back({ring[0], ring[1], ring[2]});
    return triangles;
}

} // namespace

BestFitPlane PlanarPlanner::FitPlane(const DataModel::HandlerMap& handlers) {
    // Runs all polygon checks, so handlers that have a best-fit plane but cross in name order
    // still throw.
    return ProjectHandlers(handlers).plane;
}

std::optional<BestFitPlane> PlanarPlanner::CutPlane(const DataModel::HandlerMap& handlers) const {
    try {
        return FitPlane(handlers);
    } catch (const PlanningError&) {
        return std::nullopt;
    }
}

std::unique_ptr<MStlBase> PlanarPlanner::Plan(const DataModel::HandlerMap& handlers, double thickness) {
    // The negated form refuses NaN along with zero, negative and infinite values.
    if (!(std::isfinite(thickness) && thickness > 0.0)) {
        throw PlanningError("the thickness must be a finite positive number of millimetres");
    }
    if (thickness > kFloatMost) {
        throw PlanningError("the thickness " + Text(thickness) + " mm is beyond the cut mesh's numbers (" +
                            FloatRange() + ")");
    }
    const Polygon polygon = ProjectHandlers(handlers);
    const auto caps = Triangulate(polygon.points);

    const Eigen::Vector3d centroid = ToEigen(polygon.plane.centroid), u = ToEigen(polygon.plane.uAxis),
                          v = ToEigen(polygon.plane.vAxis), normal = ToEigen(polygon.plane.normal);
    const std::size_t n = polygon.points.size();
    std::vector<MStlHybrid::Vertex> top(n), bottom(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Rebuilt from the 2D points, so each corner lies on the plane and can differ from its
        // handler when the handlers are not coplanar.
        const Eigen::Vector3d onPlane = centroid + polygon.points[i].x() * u + polygon.points[i].y() * v;
        const Eigen::Vector3d t = onPlane + (thickness / 2.0) * normal,
                              b = onPlane - (thickness / 2.0) * normal;
        for (const Eigen::Vector3d* corner : {&t, &b}) {
            // Checked again although the handlers were in range: the projection and half the
            // thickness can push a corner past the limit, and the conversion to float below needs
            // it inside.
            if (corner->cwiseAbs().maxCoeff() > kFloatMost) {
                throw PlanningError("a corner of the cut, (" + Text(corner->x()) + ", " + Text(corner->y()) +
                                    ", " + Text(corner->z()) + "), is beyond the cut mesh's coordinates (" +
                                    FloatRange() + ")");
            }
        }
        top[i] = MStlHybrid::Vertex(static_cast<float>(t.x()), static_cast<float>(t.y()),
                                    static_cast<float>(t.z()));
        bottom[i] = MStlHybrid::Vertex(static_cast<float>(b.x()), static_cast<float>(b.y()),
                                       static_cast<float>(b.z()));
        // Near 1e8 neighbouring floats are 8 apart, so a 1 mm cut with its normal along that axis
        // gets both faces at 1e8. Its walls would have no height.
        if (top[i] == bottom[i]) {
            throw PlanningError("the thickness " + Text(thickness) + " mm is lost at handler " +
                                Name(*polygon.names[i]) + ": at coordinates this large single precision " +
                                "cannot tell the cut's two faces apart");
        }
    }

    auto mesh = std::make_unique<MStlBase>();
    MStlHybrid& hybrid = *mesh->hybrid;
    // Two triangles per cap entry and two per wall: four corners give 4 + 8 = 12, as for a box.
    hybrid.Reserve(2 * caps.size() + 2 * n);
    for (const auto& [a, b, c] : caps) {
        hybrid.AddTriangle(top[a], top[b], top[c]);
        // The last two corners are swapped so that this face looks against the normal, while the
        // top one looks along it.
        hybrid.AddTriangle(bottom[a], bottom[c], bottom[b]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        // With the corners counter-clockwise, this winding turns the walls outward, and each wall
        // runs along a cap edge in the opposite direction. They reuse the same rounded vertices as
        // the caps, so the edges match exactly and the last wall closes the ring.
        hybrid.AddTriangle(bottom[i], bottom[j], top[j]);
        hybrid.AddTriangle(bottom[i], top[j], top[i]);
    }
    return mesh;
}

} // namespace Kol::Planning
