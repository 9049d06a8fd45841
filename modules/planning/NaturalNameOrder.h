#pragma once

#include <UIOsteotomy.h>

#include <string>
#include <utility>
#include <vector>

namespace Kol::Planning {

// The order in which the tool joins and lists handlers: runs of the digits 0-9 compare as numbers
// (H2 before H10, H9 before H010), everything else by UTF-16 code unit. Names equal in this order
// (H01 and H1) fall back to code-unit order, so the order is total.
struct NaturalNameOrder {
    bool operator()(const std::wstring& a, const std::wstring& b) const;

    // The handlers of a map, in this order.
    static std::vector<const DataModel::HandlerMap::value_type*>
    Sorted(const DataModel::HandlerMap& handlers);
};

} // namespace Kol::Planning
