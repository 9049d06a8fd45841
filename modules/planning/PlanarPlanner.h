#pragma once

#include "Planner.h"
#include "PlanningError.h"

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <memory>

namespace Kol::Planning {

// The planning tool of the "Planar" osteotomy type. The handlers, in natural name order
// (NaturalNameOrder: H2 before H10), span a polygon; the cut is that polygon projected onto its
// best-fit plane and extruded by the thickness, half on each side, as a closed, consistently oriented
// triangle mesh with outward normals. Concave polygons are triangulated by ear clipping. Throws PlanningError
// for fewer than three handlers, handlers on one line, coinciding neighbours or a polygon that crosses
// itself, and for a thickness that is not a finite positive number.
class PlanarPlanner final : public Planner {
public:
    static constexpr const wchar_t* TypeName = L"Planar";

    std::wstring Type() const override { return TypeName; }
    std::unique_ptr<MStlBase> MakeCut(const DataModel::HandlerMap& handlers,
                                      double thickness) const override {
        return Plan(handlers, thickness);
    }
    // The best-fit plane; nullopt for handlers that span no polygon.
    std::optional<BestFitPlane> CutPlane(const DataModel::HandlerMap& handlers) const override;

    static std::unique_ptr<MStlBase> Plan(const DataModel::HandlerMap& handlers, double thickness);

    // The plane of the handlers; the normal is oriented so that the polygon in name order runs
    // counter-clockwise seen from its tip. Throws PlanningError as Plan does.
    static BestFitPlane FitPlane(const DataModel::HandlerMap& handlers);
};

} // namespace Kol::Planning
