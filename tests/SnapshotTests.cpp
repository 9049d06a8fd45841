// Snapshots: what MakeSnapshot captures, what ApplySnapshot restores or refuses, and the
// snapshot's states under moves.

#include "support/LogCapture.h"
#include "support/Meshes.h"
#include "support/Equal.h"
#include <NotificationCenter.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Kol::DataModel::HandlerMap;
using Kol::DataModel::UIOsteotomy;
using Kol::DataModel::UIOsteotomySnapshot;
using KolTest::Capture;
using KolTest::SameState;
using Friend = UIOsteotomy::AsFriend;

// Both refusals arrive as std::logic_error, so the exact text is what tells an unsuitable snapshot
// from an empty one.
constexpr const char* kInconsistent =
    "UIOsteotomy::AsFriend::ApplySnapshot: Trying to apply inconsistent snapshot.";
constexpr const char* kEmpty = "UIOsteotomy::AsFriend::ApplySnapshot: Trying to apply empty snapshot.";

// The handlers sit at the given radius, so two osteotomies of different radius differ in handlers
// as well as mesh. The -0.0 equals 0.0 under ==; a lost sign shows only when bits are compared.
std::unique_ptr<UIOsteotomy> MakeOsteotomy(const std::wstring& type, float radius, double thickness) {
    HandlerMap handlers{{L"Anterior", {radius, 0.0, 0.0}}, {L"Posterior", {-radius, 0.5, -0.0}}};
    return std::make_unique<UIOsteotomy>(type, std::move(handlers), KolTest::MakeClosedSphere(500, radius),
                                         thickness);
}

// Counts every announcement about any subject, synchronous or queued.
class NotificationCounter {
public:
    // Jobs queued by earlier edits are dropped before the observers are added; otherwise they
    // would be counted as announcements of the step under test. Create the counter right before
    // that step.
    NotificationCounter() {
        auto& sync = Jask::NotificationCenterSync::GetDefaultCenter();
        auto& async = Jask::NotificationCenterAsync::GetDefaultCenter();
        async.DiscardQueuedJobs();
        syncId = sync.AddObserver<Jask::BaseNotification>(nullptr, [this](const auto&) { ++count; });
        asyncId = async.AddObserver<Jask::BaseNotification>(nullptr, [this](const auto&) { ++count; });
    }
    // Both observers hold this object's address and must be gone before it is. Emptying the queue
    // afterwards keeps this test's jobs from running in a later one.
    ~NotificationCounter() {
        Jask::NotificationCenterSync::GetDefaultCenter().RemoveObserver(syncId);
        Jask::NotificationCenterAsync::GetDefaultCenter().RemoveObserver(asyncId);
        Jask::NotificationCenterAsync::GetDefaultCenter().DiscardQueuedJobs();
    }
    // Queued announcements reach their observer when the queue runs, so it is run first; reading
    // the count directly would miss them.
    int Count() {
        Jask::NotificationCenterAsync::GetDefaultCenter().RunQueuedJobs();
        return count;
    }

private:
    int count = 0;
    Jask::NotificationCenter::ObserverId syncId = 0, asyncId = 0;
};

// Expects the contract-violation report: a level-0 "Tavmir" record, then std::logic_error.
template <class Call> void ExpectContractViolation(Call call, const char* message) {
    // The capture has to exist before the call, since the report is logged while the call runs.
    KolTest::LogCapture log({Tavmir::Logger::Fatal});
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), message);
    }
    // A fatal check, because the lines below read the first record.
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, Tavmir::Logger::Fatal);
    EXPECT_EQ(log.Records()[0].category, L"Tavmir");
    EXPECT_EQ(log.Records()[0].message.toStdString(), message);
}

// Source and target share their type, which a snapshot needs to be applied across them, but differ
// in radius and thickness, so a restore that did nothing would be noticed.
class Snapshot : public ::testing::Test {
protected:
    std::unique_ptr<UIOsteotomy> source = MakeOsteotomy(L"Planar", 20.0f, 1.25);
    std::unique_ptr<UIOsteotomy> target = MakeOsteotomy(L"Planar", 30.0f, 3.0);
};

TEST_F(Snapshot, ApplySnapshot_PendingEdits_RestoresThemOnAnotherOsteotomy) {
    source->SetHandlerPosition(L"Anterior", {1.0, 2.0, 3.0});
    source->SetThickness(0.0005);
    const KolTest::OsteotomyState captured = Capture(*source);

    Friend::ApplySnapshot(*target, Friend::MakeSnapshot(*source));

    EXPECT_TRUE(SameState(captured, Capture(*target)));
    // The edits come back as pending edits, not as committed values, so the target is not clean
    // although it was before.
    EXPECT_FALSE(target->IsClean());
    EXPECT_FALSE(Friend::GetUIStl(*target).GetStl()->hybrid->IsCompact());
}

TEST_F(Snapshot, ApplySnapshot_CleanSnapshotAfterEdits_RestoresACleanStateSilently) {
    const KolTest::OsteotomyState captured = Capture(*source);
    UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(*source);
    // Replaces handlers, mesh and thickness, and the next two lines leave edits pending on top, so
    // each part of the state has something to be restored from.
    source->ReInit({{L"Other", {9, 9, 9}}}, KolTest::MakeTetrahedron(), 4.0);
    source->SetHandlerPosition(L"Other", {1, 1, 1});
    source->SetThickness(5.0);

    // Created after the edits, so what it counts comes from ApplySnapshot alone.
    NotificationCounter notifications;
    Friend::ApplySnapshot(*source, std::move(snapshot));

    EXPECT_TRUE(SameState(captured, Capture(*source)));
    EXPECT_TRUE(source->IsClean());
    EXPECT_EQ(notifications.Count(), 0);
    // The UI mesh shows the restored mesh, back in the standard form.
    EXPECT_EQ(source->GetStlRepresentation().stl, Friend::GetUIStl(*source).GetStl());
    EXPECT_FALSE(source->GetStlRepresentation().stl->hybrid->IsCompact());
}

TEST_F(Snapshot, MakeSnapshot_LaterEditsOfEitherSide_DoNotShowInTheOther) {
    source->SetThickness(2.0);
    const KolTest::OsteotomyState captured = Capture(*source);
    UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(*source);
    // Taking a snapshot must not alter its source, not even the pending thickness.
    EXPECT_TRUE(SameState(captured, Capture(*source)));

    source->ReInit({{L"Anterior", {0, 0, 0}}}, KolTest::MakeTetrahedron(), 1.0);
    source->SetHandlerPosition(L"Anterior", {4, 4, 4});
    const KolTest::OsteotomyState edited = Capture(*source);
    Friend::ApplySnapshot(*target, std::move(snapshot));

    EXPECT_TRUE(SameState(captured, Capture(*target)));
    EXPECT_TRUE(SameState(edited, Capture(*source)));
    // The other direction: once applied, the target's state is its own, and editing it must not
    // reach the source.
    target->SetThickness(7.0);
    EXPECT_TRUE(SameState(edited, Capture(*source)));
}

// The second snapshot of an unchanged mesh reuses the first one's encoding; one after a ReInit
// encodes the new mesh.
TEST_F(Snapshot, MakeSnapshot_AgainAndAfterReInit_CapturesTheMeshOfThatMoment) {
    const KolTest::OsteotomyState first = Capture(*source);
    const UIOsteotomySnapshot unused = Friend::MakeSnapshot(*source);
    // Making a snapshot leaves the compact encoding with the source's mesh, where the next
    // snapshot finds it.
    EXPECT_TRUE(source->GetStlRepresentation().stl->hybrid->HasCompactEncoding());
    UIOsteotomySnapshot again = Friend::MakeSnapshot(*source);
    source->ReInit({{L"Anterior", {0, 0, 0}}}, KolTest::MakeTetrahedron(), 1.0);
    const KolTest::OsteotomyState reinitialised = Capture(*source);
    // The new mesh starts without an encoding, so the old one cannot end up in the snapshot taken
    // next.
    EXPECT_FALSE(source->GetStlRepresentation().stl->hybrid->HasCompactEncoding());
    UIOsteotomySnapshot afterReInit = Friend::MakeSnapshot(*source);

    // This snapshot was taken before the ReInit and must still bring back the first mesh, although
    // its source now holds a tetrahedron.
    Friend::ApplySnapshot(*target, std::move(again));
    EXPECT_TRUE(SameState(first, Capture(*target)));
    Friend::ApplySnapshot(*target, std::move(afterReInit));
    EXPECT_TRUE(SameState(reinitialised, Capture(*target)));
}

TEST_F(Snapshot, ApplySnapshot_TypeDiffers_RefusedAndStillApplicableToItsOwnType) {
    // The type has to match exactly: a different case, a trailing space and an empty type are each
    // refused for a "Planar" snapshot.
    for (const wchar_t* otherType : {L"Wedge", L"planar", L"Planar ", L""}) {
        SCOPED_TRACE(std::string(otherType, otherType + std::wcslen(otherType)));
        auto other = MakeOsteotomy(otherType, 30.0f, 3.0);
        // Gives the refusing osteotomy a pending edit, so that a refusal which dropped pending
        // edits would show.
        other->SetThickness(9.0);
        const KolTest::OsteotomyState otherBefore = Capture(*other);
        source->SetThickness(0.5);
        const KolTest::OsteotomyState captured = Capture(*source);
        UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(*source);

        // std::move only allows the content to be taken. The refusal comes before anything is
        // taken, which is why the same snapshot can be applied to the target below.
        ExpectContractViolation([&] { Friend::ApplySnapshot(*other, std::move(snapshot)); }, kInconsistent);
        EXPECT_TRUE(SameState(otherBefore, Capture(*other)));

        Friend::ApplySnapshot(*target, std::move(snapshot));
        EXPECT_TRUE(SameState(captured, Capture(*target)));
    }
}

TEST_F(Snapshot, ApplySnapshot_NotFull_RefusedAndOsteotomyUnchanged) {
    struct Case {
        const char* name;
        std::function<UIOsteotomySnapshot(UIOsteotomy&)> make;
    };
    const Case cases[] = {
        {"Blank", [](UIOsteotomy&) { return UIOsteotomySnapshot(); }},
        {"Spent",
         [](UIOsteotomy& o) {
             // Applying a snapshot empties it; what is returned is the shell that is left.
             UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(o);
             Friend::ApplySnapshot(o, std::move(snapshot));
             return snapshot;
         }},
        {"MovedFrom",
         [](UIOsteotomy& o) {
             UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(o);
             // The taker receives the content and destroys it at the end of this function, so the
             // returned snapshot holds nothing.
             UIOsteotomySnapshot taker(std::move(snapshot));
             return snapshot;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must run before the edit and the capture below, because the "Spent" case applies a
        // snapshot to this very target.
        UIOsteotomySnapshot snapshot = c.make(*target);
        target->SetThickness(6.0);
        const KolTest::OsteotomyState before = Capture(*target);
        ExpectContractViolation([&] { Friend::ApplySnapshot(*target, std::move(snapshot)); }, kEmpty);
        EXPECT_TRUE(SameState(before, Capture(*target)));
        // Whatever its state, a snapshot can take another one and then be applied.
        snapshot = Friend::MakeSnapshot(*source);
        Friend::ApplySnapshot(*target, std::move(snapshot));
        EXPECT_TRUE(SameState(Capture(*source), Capture(*target)));
    }
}

TEST_F(Snapshot, Moves_CarryTheStateAndSelfAssignmentKeepsIt) {
    source->SetHandlerPosition(L"Posterior", {0, 0, 1});
    const KolTest::OsteotomyState captured = Capture(*source);

    UIOsteotomySnapshot first = Friend::MakeSnapshot(*source);
    UIOsteotomySnapshot second(std::move(first));
    UIOsteotomySnapshot& alias = second;
    // A self-move through a reference. An assignment that freed its own record before taking the
    // other's would lose the state here.
    second = std::move(alias);
    // Move assignment frees the record the target held (a full one here); the sanitizer build
    // would report it leaking.
    UIOsteotomySnapshot third = Friend::MakeSnapshot(*target);
    // The third snapshot was made from the target, so the final check tells whether its old record
    // was really replaced by the source's.
    third = std::move(second);
    first = UIOsteotomySnapshot();

    // The content has moved on to the third snapshot, so this one must be refused as empty, like a
    // blank one.
    ExpectContractViolation([&] { Friend::ApplySnapshot(*target, std::move(second)); }, kEmpty);
    Friend::ApplySnapshot(*target, std::move(third));
    EXPECT_TRUE(SameState(captured, Capture(*target)));
}

TEST_F(Snapshot, Getters_AfterEdits_SameReferencesShowTheLiveFields) {
    // The references are taken before the edits on purpose: they must show the later values
    // without being fetched again.
    const auto& pendingHandler = Friend::GetPendingHandler(*source);
    const auto& pendingThickness = Friend::GetPendingThickness(*source);
    EXPECT_FALSE(pendingHandler.has_value());
    EXPECT_FALSE(pendingThickness.has_value());
    EXPECT_EQ(Friend::GetUIStl(*source).GetStl(), source->GetStlRepresentation().stl);

    source->SetHandlerPosition(L"Anterior", {7, 8, 9});
    source->SetThickness(0.0);
    ASSERT_TRUE(pendingHandler.has_value());
    EXPECT_EQ(pendingHandler->first, L"Anterior");
    EXPECT_EQ(pendingHandler->second, (MMVector<double, 3>{7, 8, 9}));
    // A pending thickness of zero is a value, different from no pending thickness; an empty
    // optional would not compare equal to 0.0.
    EXPECT_EQ(pendingThickness, 0.0);
}

} // namespace
