#pragma once

#include <stdexcept>

namespace Kol::Planning {

// Handlers or a thickness that a planning tool cannot make a cut of (too few handlers, handlers on
// one line, coinciding or crossing); what() says why in plain words, without naming the plan.
class PlanningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace Kol::Planning
