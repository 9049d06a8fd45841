/*
 * Copies an osteotomy's state into plain values and compares two such copies field by field,
 * stopping at the first difference. Public getters supply the type, handlers and thickness; the
 * mesh and the pending edits are read through AsFriend. Floating-point values are compared as
 * bytes, so a test notices even a change of the last bit.
 */
#include "support/OsteotomyState.h"

#include <UIOsteotomy_AsFriend.h>

#include <cstring>

namespace KolTest {

namespace {

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN with the same bits. T must have no
// padding, whose bytes could differ between equal values.
template <class T> bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Preferred over the template for vectors, so that only the component storage is compared.
bool SameBits(const MMVector<double, 3>& a, const MMVector<double, 3>& b) {
    return std::memcmp(a.v.data(), b.v.data(), sizeof(a.v)) == 0;
}

bool SameHandlers(const Kol::DataModel::HandlerMap& a, const Kol::DataModel::HandlerMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // The maps are walked in step; the size check above keeps j from passing its end.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || !SameBits(i->second, j->second)) {
            return false;
        }
    }
    return true;
}

} // namespace

OsteotomyState Capture(const Kol::DataModel::UIOsteotomy& osteotomy) {
    using Friend = Kol::DataModel::UIOsteotomy::AsFriend;
    OsteotomyState state;
    state.type = osteotomy.GetType();
    state.handlerCoordinates = osteotomy.GetHandlerCoordinates();
    state.thickness = osteotomy.GetThickness();
    state.mesh = Friend::GetUIStl(osteotomy).GetStl()->hybrid->CopyStandardData();
    state.pendingHandler = Friend::GetPendingHandler(osteotomy);
    state.pendingThickness = Friend::GetPendingThickness(osteotomy);
    return state;
}

::testing::AssertionResult SameState(const OsteotomyState& expected, const OsteotomyState& actual) {
    if (expected.type != actual.type) {
        return ::testing::AssertionFailure() << "type differs";
    }
    if (!SameHandlers(expected.handlerCoordinates, actual.handlerCoordinates)) {
        return ::testing::AssertionFailure() << "handler map differs";
    }
    if (!SameBits(expected.thickness, actual.thickness)) {
        return ::testing::AssertionFailure()
               << "thickness differs: " << expected.thickness << " vs " << actual.thickness;
    }
    // Sizes are compared first so that memcmp stays within both buffers. Empty meshes skip it,
    // because data() of an empty vector may be null, which memcmp does not allow even for length
    // 0.
    if (expected.mesh.size() != actual.mesh.size() ||
        (!expected.mesh.empty() &&
         std::memcmp(expected.mesh.data(), actual.mesh.data(), expected.mesh.size() * sizeof(float)) != 0)) {
        // A triangle takes nine floats, three corners of three coordinates, so 36 floats are
        // reported as 4 triangles.
        return ::testing::AssertionFailure() << "mesh differs (" << expected.mesh.size() / 9 << " vs "
                                             << actual.mesh.size() / 9 << " triangles)";
    }
    // Presence is compared first; once it matches, a value in expected means that actual has one
    // to dereference too.
    if (expected.pendingHandler.has_value() != actual.pendingHandler.has_value() ||
        (expected.pendingHandler &&
         (expected.pendingHandler->first != actual.pendingHandler->first ||
          !SameBits(expected.pendingHandler->second, actual.pendingHandler->second)))) {
        return ::testing::AssertionFailure() << "pending handler differs";
    }
    if (expected.pendingThickness.has_value() != actual.pendingThickness.has_value() ||
        (expected.pendingThickness && !SameBits(*expected.pendingThickness, *actual.pendingThickness))) {
        return ::testing::AssertionFailure() << "pending thickness differs";
    }
    return ::testing::AssertionSuccess();
}

} // namespace KolTest
