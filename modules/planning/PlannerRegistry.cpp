/*
 * Keeps one instance of each planner for the life of the program and finds it by an exact,
 * case-sensitive match of its type name.
 */
#include "PlannerRegistry.h"

#include "NaturalNameOrder.h"
#include "PlanarPlanner.h"

#include <algorithm>

namespace Kol::Planning {

const std::vector<const Planner*>& PlannerRegistry::All() {
    // One row per osteotomy type that has a planning tool.
    static const PlanarPlanner planar;
    // Built once, on first use; its pointers refer to the static above, so callers never own them.
    static const std::vector<const Planner*> planners = [] {
        std::vector<const Planner*> all{&planar};
        std::sort(all.begin(), all.end(), [](const Planner* a, const Planner* b) {
            return NaturalNameOrder()(a->Type(), b->Type());
        });
        return all;
    }();
    return planners;
}

const Planner* PlannerRegistry::Find(const std::wstring& type) {
    for (const Planner* planner : All()) {
        if (planner->Type() == type) {
            return planner;
        }
    }
    return nullptr;
}

} // namespace Kol::Planning
