#pragma once

#include <MStlBase.h>
#include <OsteotomyComparison.h>
#include <OsteotomyState.h>
#include <UIOsteotomy.h>

#include <gtest/gtest.h>

namespace KolTest {

using OsteotomyState = Kol::Common::OsteotomyState;

// A value copy of everything the osteotomy holds, display state included.
inline OsteotomyState Capture(const Kol::DataModel::UIOsteotomy& osteotomy) {
    return OsteotomyState::Capture(osteotomy);
}

// The same triangles in the same order, bit for bit; names the first difference.
::testing::AssertionResult MeshesEqual(const MStlBase& expected, const MStlBase& actual);

// Type, handlers, thickness, pending edits (all bit for bit), the base-object part (label, colour,
// visibility, slice visibility, coordinate system) and the mesh; names the first difference.
::testing::AssertionResult OsteotomiesEqual(const Kol::DataModel::UIOsteotomy& expected,
                                            const Kol::DataModel::UIOsteotomy& actual);

// The osteotomy's own state, bit for bit: type, handlers, thickness, pending edits and mesh (a
// snapshot carries these and no display state); names the first difference.
::testing::AssertionResult SameState(const OsteotomyState& expected, const OsteotomyState& actual);

} // namespace KolTest
