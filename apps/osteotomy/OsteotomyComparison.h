#pragma once

#include <UIOsteotomy.h>

#include <QString>

namespace Kol::Tool {

// Exact comparison of two osteotomies: type, handlers, thickness, pending edits, the mesh (same
// triangles in the same order, bit for bit) and the display state. Numbers compare bit for bit,
// so a NaN equals the same NaN and 0.0 differs from -0.0.
class OsteotomyComparison {
public:
    // What differs first, in words; empty when the two are equal.
    static QString Difference(const DataModel::UIOsteotomy& a, const DataModel::UIOsteotomy& b);
};

} // namespace Kol::Tool
