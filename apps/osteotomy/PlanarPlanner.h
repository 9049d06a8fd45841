#pragma once

#include <MMVector.h>
#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <memory>
#include <stdexcept>

namespace Kol::Tool {

// Handlers that do not span a usable polygon: too few, on one line, coinciding or crossing.
class PlanningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The least-squares plane of a point set: through the centroid, normal along the direction of
// least spread. uAxis, vAxis and normal form a right-handed orthonormal frame.
struct BestFitPlane {
    MMVector<double, 3> centroid;
    MMVector<double, 3> uAxis;
    MMVector<double, 3> vAxis;
    MMVector<double, 3> normal;
};

// The planning tool of the "Planar" osteotomy type. The handlers, in natural name order
// (NaturalNameOrder: H2 before H10), span a polygon; the cut is that polygon projected onto its
// best-fit plane and extruded by the thickness, half on each side, as a closed, consistently oriented
// triangle mesh with outward normals. Concave polygons are triangulated by ear clipping. Throws PlanningError
// for fewer than three handlers, handlers on one line, coinciding neighbours or a polygon that crosses
// itself, and for a thickness that is not a finite positive number.
class PlanarPlanner {
public:
    static constexpr const wchar_t* TypeName = L"Planar";

    static std::unique_ptr<MStlBase> Plan(const DataModel::HandlerMap& handlers, double thickness);

    // The plane of the handlers; the normal is oriented so that the polygon in name order runs
    // counter-clockwise seen from its tip. Throws PlanningError as Plan does.
    static BestFitPlane FitPlane(const DataModel::HandlerMap& handlers);
};

} // namespace Kol::Tool
