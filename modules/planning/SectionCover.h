#pragma once

#include "BestFitPlane.h"
#include "PlanningError.h"

#include <MMVector.h>
#include <UIOsteotomy.h>

#include <array>
#include <optional>
#include <vector>

namespace Kol::Planning {

// A point of a plane: its coordinates along the plane's uAxis and vAxis from its centroid.
using PlanePoint = std::array<double, 2>;

// The handler outline of a planar cut, drawn over a bone's cross-section.
struct CoverOutline {
    std::vector<PlanePoint> corners; // counter-clockwise seen from the plane normal's tip
    DataModel::HandlerMap handlers;  // the corners in world coordinates, named H1..Hn in that order
    // The least distance of a section point inside the outline: at least the margin when the
    // outline covers the section; for a hinged one, taken over the points it covers.
    double inset = 0.0;
    // The bridge of bone left standing, measured along the hinge direction; none without a hinge.
    std::optional<double> hinge;
};

// Handler outlines from a bone's cross-section, for the planar planner (PlanarPlanner): a simple
// convex polygon of eight handlers (nine with a hinge) whose edges lie at least the margin beyond
// every point of the section, so that the cut goes through the whole bone. The section is given as
// points in the plane (the corners of its outlines); frame is the plane (centroid, uAxis, vAxis,
// normal, right-handed). The planner fits the handlers to exactly this plane and normal.
class SectionCover {
public:
    // Covers every point with at least margin mm to spare. Throws PlanningError for no points, a
    // margin that is negative or not finite, or a result that fails its own check.
    static CoverOutline Cover(const BestFitPlane& frame, const std::vector<PlanePoint>& section, double margin);
    // As Cover, but stops short on the side toward `toward` (a world direction, projected into the
    // plane) so that a bridge of bone `hinge` mm wide is left standing there, measured along that
    // direction from the section's furthest point (an opening-wedge osteotomy's hinge). Throws
    // PlanningError also for a hinge that is not positive, one as wide as the section or wider in
    // that direction, and a direction along the normal.
    static CoverOutline Hinged(const BestFitPlane& frame, const std::vector<PlanePoint>& section, double margin,
                               double hinge, const MMVector<double, 3>& toward);

    // Signed distance of a point from a simple polygon's boundary: positive inside.
    static double Inset(const std::vector<PlanePoint>& polygon, const PlanePoint& point);
    // How far the points lie outside the polygon at most: the width of bone that an outline leaves
    // uncut (0 when it covers them all).
    static double UncoveredWidth(const std::vector<PlanePoint>& polygon, const std::vector<PlanePoint>& points);
    // A world point's place in the plane, and back.
    static PlanePoint InPlane(const BestFitPlane& frame, const MMVector<double, 3>& point);
    static MMVector<double, 3> ToWorld(const BestFitPlane& frame, const PlanePoint& point);
};

} // namespace Kol::Planning
