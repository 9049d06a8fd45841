#pragma once

#include "BestFitPlane.h"

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <memory>
#include <optional>
#include <string>

namespace Kol::Planning {

// The planning tool of one osteotomy type: it turns the handlers and the thickness into the
// osteotomy's cut, the solid that the saw removes. Planners hold no state; one instance of each
// serves every caller, from any thread.
class Planner {
public:
    virtual ~Planner() = default;

    // The osteotomy type, as plans name it ("Planar").
    virtual std::wstring Type() const = 0;
    // The cutting solid in the osteotomy's frame: a closed, consistently and outward-oriented
    // triangle mesh. Throws PlanningError, saying why, for handlers or a thickness it cannot use.
    virtual std::unique_ptr<MStlBase> MakeCut(const DataModel::HandlerMap& handlers,
                                              double thickness) const = 0;
    // The plane the cut lies in, where the type's cut is planar and the handlers span a plane;
    // nullopt otherwise. Throws nothing of its own.
    virtual std::optional<BestFitPlane> CutPlane(const DataModel::HandlerMap& handlers) const;

    // The library's thickness rule, applied before any work is done so that a refused value gets
    // the library's own message: throws Orba::Exceptions::ValueError.
    static void CheckThickness(double thickness);
};

} // namespace Kol::Planning
