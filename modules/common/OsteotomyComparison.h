#pragma once

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include "OsteotomyState.h"

#include <string>

namespace Kol::Common {

// Exact comparison of two osteotomies, or of an osteotomy's captured states, for the tool's
// checks and the tests. Numbers compare bit for bit, so a NaN equals the same NaN and 0.0
// differs from -0.0; meshes compare as the same triangles in the same order, whatever their
// storage form. Each answer names the first difference in words (the actual value, then the
// expected one), or is empty when the two are equal.
class OsteotomyComparison {
public:
    // Which parts of an osteotomy are compared.
    enum class Scope {
        State,           // type, handlers, thickness, pending edits and mesh
        StateAndDisplay, // and the base-object part: label, colour, visibility, coordinate system
    };

    static std::string Difference(const DataModel::UIOsteotomy& expected,
                                  const DataModel::UIOsteotomy& actual, Scope scope = Scope::StateAndDisplay);
    static std::string Difference(const OsteotomyState& expected, const OsteotomyState& actual,
                                  Scope scope = Scope::StateAndDisplay);
    static std::string MeshDifference(const MStlBase& expected, const MStlBase& actual);
};

} // namespace Kol::Common
