/*
 * Picks the planner for an osteotomy's type name; planar cuts are the one kind it can compute, and
 * other types are refused with advice to supply a mesh.
 */
#include "PlanningTools.h"

#include "PlanarPlanner.h"
#include "UsageError.h"

namespace Kol::Tool {

bool PlanningTools::HasTool(const std::wstring& type) {
    return type == PlanarPlanner::TypeName;
}

std::unique_ptr<MStlBase> PlanningTools::MakeCut(const std::wstring& type,
                                                 const DataModel::HandlerMap& handlers, double thickness) {
    if (!HasTool(type)) {
        throw InputError(
            QStringLiteral("there is no planning tool for the type \"%1\" (only \"%2\"); give the "
                           "cut mesh with --mesh FILE")
                .arg(QString::fromStdWString(type), QString::fromWCharArray(PlanarPlanner::TypeName)));
    }
    return PlanarPlanner::Plan(handlers, thickness);
}

void PlanningTools::CheckThickness(double thickness) {
    // The constructor applies the rule; an osteotomy with an empty mesh costs next to nothing.
    DataModel::HandlerMap none;
    // The object exists only for its constructor's check: a refused thickness leaves as that
    // constructor's exception, and an accepted one has no further effect.
    const DataModel::UIOsteotomy probe(L"", std::move(none), std::make_unique<MStlBase>(), thickness);
}

} // namespace Kol::Tool
