#pragma once

#include <MStlBase.h>

#include <gtest/gtest.h>

namespace KolTest {

// A closed, consistently oriented surface: corners compared by value, every edge used by exactly
// two triangles, once in each direction, and no triangle with two corners at one point.
::testing::AssertionResult IsClosedAndOriented(const MStlBase& mesh);

// The enclosed volume by the divergence theorem, in long double: positive for outward triangles.
double SignedVolume(const MStlBase& mesh);

} // namespace KolTest
