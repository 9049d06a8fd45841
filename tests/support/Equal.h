#pragma once

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <gtest/gtest.h>

namespace KolTest {

// Bitwise equality of doubles: -0.0 differs from 0.0 and a NaN equals only the same NaN.
bool SameBits(double a, double b);

// The same triangles in the same order, bit for bit; names the first difference.
::testing::AssertionResult MeshesEqual(const MStlBase& expected, const MStlBase& actual);

// Type, handlers, thickness, pending edits (all bit for bit), the base-object part (label, colour,
// visibility, slice visibility, coordinate system) and the mesh; names the first difference.
::testing::AssertionResult OsteotomiesEqual(const Kol::DataModel::UIOsteotomy& expected,
                                            const Kol::DataModel::UIOsteotomy& actual);

} // namespace KolTest
