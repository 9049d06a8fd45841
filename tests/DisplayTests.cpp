// Display behaviour: the hooks that keep the UI mesh in line, the representation, the bounding
// box and the validity test.

#include "support/Meshes.h"
#include "support/RecordingUIStl.h"
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kol::DataModel::HandlerMap;
using Kol::DataModel::UIOsteotomy;
using Friend = UIOsteotomy::AsFriend;
using KolTest::UIStlCall;
using Call = UIStlCall::Kind;

// Reaches the base class's protected hooks through member pointers, which dispatch virtually, so
// that a test can see what a hook returns and call it with any argument.
struct HookProbe : BaseObject {
    // Naming the member through HookProbe is what satisfies the protected access check. The
    // pointer still belongs to BaseObject, so it can be applied to an object that is not a
    // HookProbe.
    static bool SetSliceVisible(BaseObject& o, bool visible) {
        return (o.*(&HookProbe::SetSliceVisibleWithoutNotification))(visible);
    }
    static bool SetVisible(BaseObject& o, bool visible, ViewSelector views) {
        return (o.*(&HookProbe::_SetVisibleWithoutNotification))(visible, views);
    }
    static bool SetCoordinateSystem(BaseObject& o, const MCoordinateSystem& system) {
        return (o.*(&HookProbe::_SetCoordinateSystemWithoutNotification))(system);
    }
    static void OnColorChanged(BaseObject& o, VorSDK::Common::Color color) {
        (o.*(&HookProbe::_OnColorChanged))(color);
    }
};

// The defaults describe a valid object. Handler A at (1, 2, 3) lies inside the mesh's box, so by
// itself it leaves the bounding box alone. Thickness is fixed at 1.0, the committed value that the
// tests on pending edits start from.
std::unique_ptr<UIOsteotomy> MakeOsteotomy(std::wstring type = L"Planar",
                                           HandlerMap handlers = {{L"A", {1, 2, 3}}},
                                           std::unique_ptr<MStlBase> mesh = KolTest::MakeTetrahedron()) {
    return std::make_unique<UIOsteotomy>(std::move(type), std::move(handlers), std::move(mesh), 1.0);
}

// The origin must differ from the one a new osteotomy has. Otherwise the base would report no
// change and the hook tests could not tell the old value from the new.
MCoordinateSystem Shifted() {
    MCoordinateSystem system;
    system.origin = {5.0, -2.0, 7.5};
    return system;
}

// This selects only part of the views, so a test can check that a view outside the mask, such as
// 0x1, stays visible.
constexpr ViewSelector kSomeViews = 0x4;

// One display hook: how to drive it, what the UI mesh must have received, whether the base holds
// the new value.
struct HookCase {
    const char* name;
    Call uiCall;
    // Calls the hook directly and returns its result, which the public setter path does not expose
    // here.
    std::function<bool(UIOsteotomy&)> callHook;
    std::function<void(UIOsteotomy&)> callSetter;
    // Given the UI mesh's one call.
    std::function<bool(const UIStlCall&)> uiGotNewValue;
    // Must be false for a freshly built osteotomy and true once the change has gone through. The
    // ordering and exception tests both depend on that.
    std::function<bool(const UIOsteotomy&)> baseHasNewValue;
};

// Rows print as their names in test listings.
void PrintTo(const HookCase& c, std::ostream* os) {
    *os << c.name;
}

// After the name and expected call, each row lists the direct hook call, the public setter, the
// check on the recorded call and the check on the base. The hook and the setter must apply the
// same value, since both checks serve either route.
const HookCase kHookCases[] = {
    {"Visible", Call::SetVisible, [](UIOsteotomy& o) { return HookProbe::SetVisible(o, false, kSomeViews); },
     [](UIOsteotomy& o) { o.SetVisible(false, kSomeViews); },
     [](const UIStlCall& call) { return !call.flag && call.views == kSomeViews; },
     [](const UIOsteotomy& o) { return !o.IsVisible(kSomeViews) && o.IsVisible(0x1); }},
    {"SliceVisible", Call::SetSliceVisible,
     [](UIOsteotomy& o) { return HookProbe::SetSliceVisible(o, false); },
     [](UIOsteotomy& o) { o.SetSliceVisible(false); }, [](const UIStlCall& call) { return !call.flag; },
     [](const UIOsteotomy& o) { return !o.IsSliceVisible(); }},
    {"CoordinateSystem", Call::SetCoordinateSystem,
     [](UIOsteotomy& o) { return HookProbe::SetCoordinateSystem(o, Shifted()); },
     [](UIOsteotomy& o) { o.SetCoordinateSystem(Shifted()); },
     [](const UIStlCall& call) { return call.system == Shifted(); },
     [](const UIOsteotomy& o) { return o.GetCoordinateSystem() == Shifted(); }},
};

class DisplayHook : public ::testing::TestWithParam<HookCase> {
protected:
    // Building the osteotomy can itself produce recorded calls. Clearing them here lets the tests
    // compare the journal with exactly one expected call.
    void SetUp() override {
        osteotomy = MakeOsteotomy();
        Journal().calls.clear();
    }
    KolTest::UIStlJournal& Journal() { return spies.Journal(); }

    // Declared before the osteotomy so that it is constructed first and destroyed last, which
    // keeps the recorder in place for the osteotomy's whole life.
    KolTest::RecordingUIStlScope spies;
    std::unique_ptr<UIOsteotomy> osteotomy;
};

// The callback looks at the base at the moment the UI mesh is called. The base must still hold the
// old value then and the new one after the hook returns, and the hook's true is the base's report
// of a change.
TEST_P(DisplayHook, Hook_NewValue_UIMeshFirstThenBaseWithItsResult) {
    const HookCase& c = GetParam();
    // Starts as true so that the test fails if the callback never runs.
    bool baseHadNewValueFirst = true;
    Journal().beforeDisplayCall = [&](Call) { baseHadNewValueFirst = c.baseHasNewValue(*osteotomy); };

    EXPECT_TRUE(c.callHook(*osteotomy));
    EXPECT_FALSE(baseHadNewValueFirst);
    ASSERT_EQ(Journal().Kinds(), std::vector<Call>{c.uiCall});
    EXPECT_TRUE(c.uiGotNewValue(Journal().calls.back()));
    EXPECT_TRUE(c.baseHasNewValue(*osteotomy));
}

// The first call stores the value, so the second one repeats it and the base answers false. The UI
// mesh must be called both times: a shortcut that skips unchanged values would break this.
TEST_P(DisplayHook, Hook_BaseReportsNoChange_UIMeshIsStillCalled) {
    const HookCase& c = GetParam();
    c.callHook(*osteotomy);
    Journal().calls.clear();

    EXPECT_FALSE(c.callHook(*osteotomy));
    EXPECT_EQ(Journal().Kinds(), std::vector<Call>{c.uiCall});
    EXPECT_TRUE(c.baseHasNewValue(*osteotomy));
}

// Because the UI mesh is called first, its exception leaves the hook before the base is touched.
// Reversing the order would leave the base holding a value the UI mesh never accepted. The setter
// is used here so that the public route is covered too.
TEST_P(DisplayHook, Setter_UIMeshThrows_BaseUnchanged) {
    const HookCase& c = GetParam();
    Journal().beforeDisplayCall = [](Call) { throw std::runtime_error("UI mesh failed"); };

    EXPECT_THROW(c.callSetter(*osteotomy), std::runtime_error);
    EXPECT_FALSE(c.baseHasNewValue(*osteotomy));
}

// The row name becomes part of the test name, so it must be unique in the table and contain only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Hooks, DisplayHook, ::testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayColour, OnColorChanged_AnyArgument_PassesTheOsteotomysColourAsGiven) {
    KolTest::RecordingUIStlScope spies;
    auto osteotomy = MakeOsteotomy();
    KolTest::UIStlJournal& journal = spies.Journal();

    journal.calls.clear();
    // Keeping the current alpha discards the 0.25 given here, and the stored colour has alpha 1.0.
    // The UI mesh must receive that stored result, not the setter's argument.
    osteotomy->SetMColor({1.0f, 0.0f, 0.0f, 0.25f}, Orba::IObject::KeepCurrentAlpha);
    const VorSDK::Common::Color stored = osteotomy->GetMColor();
    EXPECT_EQ(stored.a, 1.0f);
    ASSERT_EQ(journal.Kinds(), std::vector<Call>{Call::SetMColor});
    EXPECT_EQ(journal.calls.back().color, stored);
    EXPECT_EQ(journal.calls.back().alphaPolicy, 0);

    // The argument is not what counts: the osteotomy's own colour is.
    journal.calls.clear();
    // Half-transparent blue goes in, yet the recorded colour must still be the opaque red stored
    // above.
    HookProbe::OnColorChanged(*osteotomy, {0.0f, 0.0f, 1.0f, 0.5f});
    ASSERT_EQ(journal.Kinds(), std::vector<Call>{Call::SetMColor});
    EXPECT_EQ(journal.calls.back().color, stored);
}

TEST(DisplayRepresentation, GetStlRepresentation_AroundPendingEdits_HidesTheMeshOnlyWhilePending) {
    auto osteotomy = MakeOsteotomy();
    osteotomy->SetCoordinateSystem(Shifted());
    const Tavmir::IStl& uiStl = Friend::GetUIStl(*osteotomy);
    // The pointers are compared, not the contents: the osteotomy must hand out the UI mesh's own
    // mesh and coordinate system.
    auto expectUIMeshs = [&] {
        const auto shown = osteotomy->GetStlRepresentation();
        const auto own = uiStl.GetStlRepresentation();
        EXPECT_EQ(shown.stl, own.stl);
        EXPECT_EQ(shown.coordinateSystem, own.coordinateSystem);
        EXPECT_NE(shown.stl, nullptr);
    };
    // While edits are pending only the mesh is null. The coordinate system pointer stays usable
    // and refers to the osteotomy's own system, so callers have to test the mesh separately.
    auto expectNoMesh = [&] {
        const auto shown = osteotomy->GetStlRepresentation();
        EXPECT_EQ(shown.stl, nullptr);
        EXPECT_EQ(shown.coordinateSystem, &osteotomy->GetCoordinateSystem());
    };

    {
        SCOPED_TRACE("clean");
        expectUIMeshs();
    }
    osteotomy->SetThickness(2.0);
    {
        SCOPED_TRACE("thickness pending");
        expectNoMesh();
    }
    // ReInit commits a full new state and ends the pending one. The uiStl reference taken earlier
    // is used again afterwards, so this relies on the same UI mesh object being kept.
    osteotomy->ReInit({{L"A", {0, 0, 0}}}, KolTest::MakeTetrahedron(3.0f), 2.0);
    {
        SCOPED_TRACE("after ReInit");
        expectUIMeshs();
        // A vertex at y = 3 proves that the representation shows the mesh of size 3 passed to
        // ReInit and not the earlier one.
        EXPECT_EQ(osteotomy->GetStlRepresentation().stl->hybrid->GetTriangle(0)[1].x(), 0.0f);
        EXPECT_EQ(osteotomy->GetStlRepresentation().stl->hybrid->GetTriangle(0)[1].y(), 3.0f);
    }
    osteotomy->SetHandlerPosition(L"A", {1, 1, 1});
    {
        SCOPED_TRACE("handler pending");
        expectNoMesh();
    }
}

// The UI mesh's box is the tetrahedron's, [0, 10] on every axis.
struct BoxCase {
    const char* name;
    HandlerMap handlers;
    // The expected corners after the handlers have been merged into the mesh's box.
    MMVector<double, 3> min, max;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Each axis is decided separately. A handler at (12, -1, 5) raises the x maximum from 10 to 12,
// lowers the y minimum from 0 to -1 and leaves z alone. Comparisons with NaN are false, so (NaN,
// 20, NaN) moves only the y maximum, to 20.
const BoxCase kBoxCases[] = {
    {"NoHandlers", {}, {0, 0, 0}, {10, 10, 10}},
    {"Inside", {{L"A", {5, 5, 5}}, {L"B", {0, 10, 3}}}, {0, 0, 0}, {10, 10, 10}},
    {"BelowOnX", {{L"A", {-3, 5, 5}}}, {-3, 0, 0}, {10, 10, 10}},
    {"AboveOnXBelowOnY", {{L"A", {12, -1, 5}}}, {0, -1, 0}, {12, 10, 10}},
    {"OutsideOnAllAxesByTwoHandlers",
     {{L"A", {-1, -2, -3}}, {L"B", {11, 12, 13}}},
     {-1, -2, -3},
     {11, 12, 13}},
    {"NanChangesNothingOnItsAxis", {{L"A", {kNan, 20, kNan}}}, {0, 0, 0}, {10, 20, 10}},
};

class DisplayBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(DisplayBox, GetBoundingBox_CommittedHandlers_GrowTheUIMeshsBox) {
    const BoxCase& c = GetParam();
    const auto osteotomy = MakeOsteotomy(L"Planar", c.handlers);
    BoundingBox3d box;
    osteotomy->GetBoundingBox(box);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        EXPECT_EQ(box.min[axis], c.min[axis]);
        EXPECT_EQ(box.max[axis], c.max[axis]);
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, DisplayBox, ::testing::ValuesIn(kBoxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Counting the pending position would stretch the box to -100 and 100. The committed handler at
// (1, 2, 3) is inside, so the mesh's box comes back unchanged.
TEST(DisplayBoxEdges, GetBoundingBox_PendingHandlerOutside_IsNotCounted) {
    auto osteotomy = MakeOsteotomy();
    osteotomy->SetHandlerPosition(L"A", {100, -100, 100});
    BoundingBox3d box;
    osteotomy->GetBoundingBox(box);
    EXPECT_EQ(box.min, (MMVector<double, 3>{0, 0, 0}));
    EXPECT_EQ(box.max, (MMVector<double, 3>{10, 10, 10}));
}

TEST(DisplayBoxEdges, GetBoundingBox_HandlerAtMinusZeroOnTheEdge_KeepsTheBoxsZero) {
    // Strict comparisons: a coordinate equal to the edge leaves it, even -0.0 against 0.0.
    const auto osteotomy = MakeOsteotomy(L"Planar", {{L"A", {-0.0, 5, 5}}});
    BoundingBox3d box;
    osteotomy->GetBoundingBox(box);
    // The sign bit has to be read because -0.0 == 0.0 holds, so an equality check would pass
    // either way.
    EXPECT_FALSE(std::signbit(box.min[0]));
}

// An empty mesh must contribute no point at all. If it counted as a box at the origin, the minimum
// would be (0, 0, 0) instead of (1, 2, 3).
TEST(DisplayBoxEdges, GetBoundingBox_EmptyMeshOneHandler_IsThePoint) {
    const auto osteotomy = MakeOsteotomy(L"Planar", {{L"A", {1, 2, 3}}}, std::make_unique<MStlBase>());
    BoundingBox3d box;
    osteotomy->GetBoundingBox(box);
    EXPECT_EQ(box.min, (MMVector<double, 3>{1, 2, 3}));
    EXPECT_EQ(box.max, (MMVector<double, 3>{1, 2, 3}));
}

struct ValidityCase {
    const char* name;
    std::wstring type;
    HandlerMap handlers;
    bool emptyMesh;
    // An empty optional and a stored 0 differ: the first leaves the mesh's own answer in place,
    // the second forces an answer of no content.
    std::optional<std::intptr_t> content; // the UI mesh's answer, when not the mesh's own
    // An edit made after construction and never committed; null when the row needs none.
    std::function<void(UIOsteotomy&)> pending;
    bool valid;
    bool contentAsked; // the checks stop at the first that fails
};

void PrintTo(const ValidityCase& c, std::ostream* os) {
    *os << c.name;
}

// Defined ahead of the table because the rows copy it during initialisation, which runs in order
// of definition within the file.
const HandlerMap kOneHandler{{L"A", {1, 2, 3}}};

// Type and handlers are checked before content, so a row failing on either expects no content
// query, even when the mesh is empty too. Any non-zero content answer counts, as the row with 7
// shows. A pending thickness of 0 leaves the object valid because the committed 1.0 still applies.
const ValidityCase kValidityCases[] = {
    {"Complete", L"Planar", kOneHandler, false, {}, nullptr, true, true},
    {"EmptyType", L"", kOneHandler, false, {}, nullptr, false, false},
    {"NoHandlers", L"Planar", {}, false, {}, nullptr, false, false},
    {"EmptyTypeAndNoContent", L"", kOneHandler, true, {}, nullptr, false, false},
    {"EmptyMesh", L"Planar", kOneHandler, true, {}, nullptr, false, true},
    {"UIMeshReportsNoContent", L"Planar", kOneHandler, false, 0, nullptr, false, true},
    {"UIMeshReportsOtherNonZero", L"Planar", kOneHandler, false, 7, nullptr, true, true},
    {"PendingThicknessZero",
     L"Planar",
     kOneHandler,
     false,
     {},
     [](UIOsteotomy& o) { o.SetThickness(0.0); },
     true,
     true},
    {"PendingHandlerOnInvalid",
     L"Planar",
     {},
     false,
     {},
     [](UIOsteotomy& o) {
         // The committed map stays empty, so adding a pending handler does not make the object
         // valid.
         o.SetHandlerPosition(L"A", {0, 0, 0});
     },
     false,
     false},
};

class DisplayValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(DisplayValidity, IsValid_CommittedState_AnswersInOrder) {
    const ValidityCase& c = GetParam();
    KolTest::RecordingUIStlScope spies;
    auto osteotomy = MakeOsteotomy(c.type, c.handlers,
                                   c.emptyMesh ? std::make_unique<MStlBase>() : KolTest::MakeTetrahedron());
    spies.Journal().content = c.content;
    if (c.pending) {
        c.pending(*osteotomy);
    }
    // Reset last, so that queries made during construction or by the pending edit are not counted
    // and the figure below belongs to IsValid alone.
    spies.Journal().hasContentCalls = 0;
    EXPECT_EQ(osteotomy->IsValid(), c.valid);
    EXPECT_EQ(spies.Journal().hasContentCalls, c.contentAsked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Validity, DisplayValidity, ::testing::ValuesIn(kValidityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lower limit is inclusive: a strict comparison against the minimum would fail here.
TEST(DisplayValidityThickness, IsValid_MinimumThicknessExactly_IsValid) {
    const UIOsteotomy osteotomy(L"Planar", HandlerMap(kOneHandler), KolTest::MakeTetrahedron(),
                                UIOsteotomy::MinimumThickness);
    EXPECT_TRUE(osteotomy.IsValid());
}

} // namespace
