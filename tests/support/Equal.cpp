/*
 * Passes both values to OsteotomyComparison and turns the text it returns into a gtest result, so
 * that a failed check prints the difference.
 */
#include "support/Equal.h"

namespace KolTest {

namespace {

using Kol::Common::OsteotomyComparison;

::testing::AssertionResult Result(const std::string& difference) {
    // Empty text stands for equality; other text becomes the failure message unchanged.
    if (difference.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << difference;
}

} // namespace

::testing::AssertionResult MeshesEqual(const MStlBase& expected, const MStlBase& actual) {
    return Result(OsteotomyComparison::MeshDifference(expected, actual));
}

::testing::AssertionResult OsteotomiesEqual(const Kol::DataModel::UIOsteotomy& expected,
                                            const Kol::DataModel::UIOsteotomy& actual) {
    return Result(OsteotomyComparison::Difference(expected, actual));
}

::testing::AssertionResult SameState(const OsteotomyState& expected, const OsteotomyState& actual) {
    // Scope::State limits the comparison to the osteotomy's own state.
    return Result(OsteotomyComparison::Difference(expected, actual, OsteotomyComparison::Scope::State));
}

} // namespace KolTest
