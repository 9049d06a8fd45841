#pragma once

#include <UIOsteotomy.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace KolTest {

// A value copy of everything an osteotomy holds, pending edits and the displayed mesh included,
// for checking that an operation changed nothing or restored a state.
struct OsteotomyState {
    std::wstring type;
    Kol::DataModel::HandlerMap handlerCoordinates;
    double thickness = 0.0;
    std::vector<float> mesh; // the UI mesh's triangle soup
    Kol::DataModel::PendingHandler pendingHandler;
    std::optional<double> pendingThickness;
};

OsteotomyState Capture(const Kol::DataModel::UIOsteotomy& osteotomy);

// Bit-for-bit equality (NaN equals the same NaN); on failure, says which field differs.
::testing::AssertionResult SameState(const OsteotomyState& expected, const OsteotomyState& actual);

} // namespace KolTest
