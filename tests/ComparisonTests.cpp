// The one bit-for-bit comparison of osteotomies that the tests and the tool share: each field
// that differs is named with both values, and the scope decides whether display state counts.

#include "support/Equal.h"
#include "support/Meshes.h"
#include <OsteotomyComparison.h>
#include <UIOsteotomy.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using Kol::Common::OsteotomyComparison;
using Kol::DataModel::UIOsteotomy;
using Scope = OsteotomyComparison::Scope;

// Builds a fresh object on each call, so two calls with the same arguments give equal contents at
// different addresses and a match has to come from the values. The rows below rely on these
// defaults: thickness 1.5, handler A at the origin and B at (1, 2, 3).
std::unique_ptr<UIOsteotomy> MakeOsteotomy(double thickness = 1.5, float meshSize = 10.0f) {
    return std::make_unique<UIOsteotomy>(L"Planar",
                                         Kol::DataModel::HandlerMap{{L"A", {0, 0, 0}}, {L"B", {1, 2, 3}}},
                                         KolTest::MakeTetrahedron(meshSize), thickness);
}

// The expected text is matched as the start of the message, so a row may stop before an ending
// that depends on defaults or on mesh coordinates.
struct Case {
    const char* name;
    std::function<std::unique_ptr<UIOsteotomy>()> make; // the actual side; the expected is MakeOsteotomy()
    const char* difference;                             // empty: equal
    bool display;                                       // a difference of the display state only
};

const Case kCases[] = {
    {"Same", [] { return MakeOsteotomy(); }, "", false},
    {"Type",
     [] {
         return std::make_unique<UIOsteotomy>(
             L"Wedge", Kol::DataModel::HandlerMap{{L"A", {0, 0, 0}}, {L"B", {1, 2, 3}}},
             KolTest::MakeTetrahedron(), 1.5);
     },
     "type \"Wedge\", expected \"Planar\"", false},
    {"HandlerPositionNegativeZero",
     [] {
         // 0.0 == -0.0 holds, so an ordinary floating-point comparison would let this row pass as
         // equal; the sign bit alone sets the two apart.
         return std::make_unique<UIOsteotomy>(
             L"Planar", Kol::DataModel::HandlerMap{{L"A", {0, 0, -0.0}}, {L"B", {1, 2, 3}}},
             KolTest::MakeTetrahedron(), 1.5);
     },
     "handler \"A\" at (0, 0, -0), expected (0, 0, 0)", false},
    {"Thickness", [] { return MakeOsteotomy(2.0); }, "thickness 2, expected 1.5", false},
    {"PendingHandler",
     [] {
         // Moving a handler after construction is reported as a pending position, so the message
         // says "expected none" rather than (1, 2, 3). Thickness behaves the same way: 2.0 passed
         // to the constructor reads as "thickness 2", while 3.0 set later reads as "pending
         // thickness 3".
         auto o = MakeOsteotomy();
         o->SetHandlerPosition(L"B", {4, 5, 6});
         return o;
     },
     "pending handler \"B\" at (4, 5, 6), expected none", false},
    {"PendingThickness",
     [] {
         auto o = MakeOsteotomy();
         o->SetThickness(3.0);
         return o;
     },
     "pending thickness 3, expected none", false},
    {"Mesh", [] { return MakeOsteotomy(1.5, 20.0f); }, "mesh: triangle 0 vertex ", false},
    {"Label",
     [] {
         auto o = MakeOsteotomy();
         o->SetLabel(L"Left femur");
         return o;
     },
     "label \"Left femur\"", true},
    {"SliceVisibility",
     [] {
         auto o = MakeOsteotomy();
         // Flipped from whatever the default is, so the row differs either way; its expected text
         // stops before the two values.
         o->SetSliceVisible(!o->IsSliceVisible());
         return o;
     },
     "slice visibility ", true},
    {"CoordinateSystem",
     [] {
         auto o = MakeOsteotomy();
         MCoordinateSystem moved;
         moved.origin = {0, 0, 1};
         o->SetCoordinateSystem(moved);
         return o;
     },
     "coordinate system with origin (0, 0, 1)", true},
};

TEST(OsteotomyComparison, Difference_EachField_NamedWithActualAndExpected) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto expected = MakeOsteotomy();
        const auto actual = c.make();
        const std::string full = OsteotomyComparison::Difference(*expected, *actual);
        // With a start position of 0, rfind can match nowhere but at the beginning, so a result of
        // 0 means the message begins with the text. An empty text matches every message, which is
        // why the next check compares emptiness separately.
        EXPECT_EQ(full.rfind(c.difference, 0), 0u) << full;
        EXPECT_EQ(full.empty(), std::string(c.difference).empty()) << full;
        // Captured states compare as the live objects do.
        EXPECT_EQ(OsteotomyComparison::Difference(KolTest::Capture(*expected), KolTest::Capture(*actual)),
                  full);
        // Without display state, a display difference is no difference.
        const std::string state = OsteotomyComparison::Difference(*expected, *actual, Scope::State);
        // A row marked as display has to come out empty here; the other rows have to give the same
        // text as the full comparison.
        EXPECT_EQ(state, c.display ? "" : full);
    }
}

TEST(OsteotomyComparison, Difference_SameNaNEqualOtherNaNNamedByBits) {
    // NaN is unequal to itself under ==, so equality below has to come from the bits. The payloads
    // land in the low bits: "1" gives 0x7ff8000000000001 and "2" gives 0x7ff8000000000002.
    const double nan = std::nan("1");
    auto expected = MakeOsteotomy();
    auto same = MakeOsteotomy();
    auto other = MakeOsteotomy();
    expected->SetThickness(nan);
    same->SetThickness(nan);
    other->SetThickness(std::nan("2"));
    EXPECT_TRUE(KolTest::OsteotomiesEqual(*expected, *same));
    const std::string difference = OsteotomyComparison::Difference(*expected, *other);
    EXPECT_NE(difference.find("pending thickness nan(0x7ff8000000000002), expected nan(0x7ff8000000000001)"),
              std::string::npos)
        << difference;
}

TEST(OsteotomyComparison, MeshDifference_StorageFormIgnoredVertexNamed) {
    const auto expected = KolTest::MakeClosedSphere(200);
    const auto compact = KolTest::MakeClosedSphere(200);
    compact->hybrid->SwitchToCompact({});
    EXPECT_TRUE(KolTest::MeshesEqual(*expected, *compact));

    std::vector<float> soup = expected->hybrid->CopyStandardData();
    // The soup holds nine floats per triangle: triangle 5 starts at 45, its vertex 1 at 48, and
    // that vertex's y is element 49. Negating it changes the bits even if the value is zero.
    soup[9 * 5 + 3 + 1] = -soup[9 * 5 + 3 + 1];
    MStlBase changed;
    changed.hybrid->SetStandardData(soup);
    EXPECT_EQ(OsteotomyComparison::MeshDifference(*expected, changed).rfind("triangle 5 vertex 1 is (", 0),
              0u);
}

} // namespace
