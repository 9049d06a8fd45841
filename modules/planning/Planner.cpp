#include "Planner.h"

namespace Kol::Planning {

std::optional<BestFitPlane> Planner::CutPlane(const DataModel::HandlerMap&) const {
    return std::nullopt;
}

void Planner::CheckThickness(double thickness) {
    // The constructor applies the rule; an osteotomy with an empty mesh costs next to nothing.
    DataModel::HandlerMap none;
    const DataModel::UIOsteotomy probe(L"", std::move(none), std::make_unique<MStlBase>(), thickness);
}

} // namespace Kol::Planning
