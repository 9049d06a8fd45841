#pragma once

#include "Planner.h"

#include <string>
#include <vector>

namespace Kol::Planning {

// The planning tools by osteotomy type: the one place where a type name is looked up. A type
// without a planner (an imported cut) changes its cut only with a mesh given from outside.
class PlannerRegistry {
public:
    // The planner of the type, or null.
    static const Planner* Find(const std::wstring& type);
    // Every planner, in natural name order of its type.
    static const std::vector<const Planner*>& All();
};

} // namespace Kol::Planning
