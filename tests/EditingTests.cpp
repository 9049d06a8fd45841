/*
 * Checks how an osteotomy records edits, commits them and refuses bad ones. The setters fill two
 * pending slots, one for a single handler and one for the thickness. ReInit checks its input,
 * replaces handlers, thickness and mesh and clears both slots, while applying a snapshot replaces
 * the slots without an announcement. A table drives these calls from four starting states, and the
 * later tests look closer at refusals, log records and what observers find. The notification
 * centers are shared, so a loop resets them, builds a new subject, brings it into its state and
 * only then attaches a recorder.
 */
#include "support/LogCapture.h"
#include "support/Meshes.h"
#include "support/NotificationRecorder.h"
#include <Exceptions.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

using Kol::DataModel::HandlerMap;
using Kol::DataModel::PendingHandler;
using Kol::DataModel::UIOsteotomy;
using Pending = UIOsteotomy::AsFriend;

namespace {

const MMVector<double, 3> P0{1.0, 2.0, 3.0};
const MMVector<double, 3> P1{4.0, 5.0, 6.0};
constexpr double CommittedThickness = 1.5;
constexpr double T0 = 2.0;
// Zero lies under the 0.001 that ReInit accepts, and an optional holding 0.0 still counts as set.
// The rows with T1 therefore expect a pending edit, not a clean state.
constexpr double T1 = 0.0; // pending values are not checked

HandlerMap InitialHandlers() {
    return {{L"H", {0.0, 0.0, 0.0}}, {L"K", {1.0, 0.0, 0.0}}};
}

std::unique_ptr<UIOsteotomy> MakeOsteotomy() {
    return std::make_unique<UIOsteotomy>(L"Planar", InitialHandlers(), KolTest::MakeTetrahedron(),
                                         CommittedThickness);
}

class EditingTest : public KolTest::DefaultCentersTest {
protected:
    std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
};

// --- The pending-edit state machine --------------------------------------------------------------

enum class From { Clean, HandlerPending, ThicknessPending, BothPending };

enum class Operation {
    MoveH,               // SetHandlerPosition(H, P1)
    MoveK,               // SetHandlerPosition(K, P1)
    SetThickness,        // SetThickness(T1)
    ReInitValid,         // ReInit with a map that lacks H, thickness 3
    ReInitInvalid,       // ReInit with thickness 0.0005
    ApplyCleanSnapshot,  // _ReInitUnsafe with nothing pending
    ApplyPendingSnapshot // _ReInitUnsafe with K at P1 and thickness T1 pending
};

// One step of the table: the state to start from, the call to make and what must hold afterwards.
// The pending fields are the full expected result, so a row for a refused call repeats what Enter
// put there.
struct TransitionRow {
    const char* name;
    From from;
    Operation operation;
    PendingHandler pendingHandler;
    std::optional<double> pendingThickness;
    bool throws;
    std::size_t announcements;
};

const PendingHandler None;
const PendingHandler HAtP0{{L"H", P0}};
const PendingHandler HAtP1{{L"H", P1}};
const PendingHandler KAtP1{{L"K", P1}};

// Take "both pending, move H": Enter leaves H at P0 and thickness T0, and the move replaces only
// the handler, so HAtP1 and T0 are expected with one announcement. Moving K from the same state
// throws and keeps HAtP0 and T0. An empty {} for the thickness means that none is pending.
const TransitionRow TransitionRows[] = {
    {"clean, move H", From::Clean, Operation::MoveH, HAtP1, {}, false, 1},
    {"clean, set thickness", From::Clean, Operation::SetThickness, None, T1, false, 1},
    {"H pending, move H again", From::HandlerPending, Operation::MoveH, HAtP1, {}, false, 1},
    {"H pending, move K", From::HandlerPending, Operation::MoveK, HAtP0, {}, true, 0},
    {"H pending, set thickness", From::HandlerPending, Operation::SetThickness, HAtP0, T1, false, 1},
    {"thickness pending, set thickness", From::ThicknessPending, Operation::SetThickness, None, T1, false, 1},
    {"thickness pending, move H", From::ThicknessPending, Operation::MoveH, HAtP1, T0, false, 1},
    {"both pending, move H", From::BothPending, Operation::MoveH, HAtP1, T0, false, 1},
    {"both pending, move K", From::BothPending, Operation::MoveK, HAtP0, T0, true, 0},
    {"both pending, set thickness", From::BothPending, Operation::SetThickness, HAtP0, T1, false, 1},
    {"clean, ReInit", From::Clean, Operation::ReInitValid, None, {}, false, 1},
    {"H pending, ReInit", From::HandlerPending, Operation::ReInitValid, None, {}, false, 1},
    {"thickness pending, ReInit", From::ThicknessPending, Operation::ReInitValid, None, {}, false, 1},
    {"both pending, ReInit", From::BothPending, Operation::ReInitValid, None, {}, false, 1},
    {"clean, refused ReInit", From::Clean, Operation::ReInitInvalid, None, {}, true, 0},
    {"H pending, refused ReInit", From::HandlerPending, Operation::ReInitInvalid, HAtP0, {}, true, 0},
    {"thickness pending, refused ReInit", From::ThicknessPending, Operation::ReInitInvalid, None, T0, true,
     0},
    {"both pending, refused ReInit", From::BothPending, Operation::ReInitInvalid, HAtP0, T0, true, 0},
    {"both pending, apply clean state", From::BothPending, Operation::ApplyCleanSnapshot, None, {}, false, 0},
    {"clean, apply pending state", From::Clean, Operation::ApplyPendingSnapshot, KAtP1, T1, false, 0},
    {"both pending, apply pending state", From::BothPending, Operation::ApplyPendingSnapshot, KAtP1, T1,
     false, 0},
};

// These setters announce too, so the caller attaches its recorder only afterwards and counts the
// operation alone.
void Enter(UIOsteotomy& osteotomy, From from) {
    if (from == From::HandlerPending || from == From::BothPending) {
        osteotomy.SetHandlerPosition(L"H", P0);
    }
    if (from == From::ThicknessPending || from == From::BothPending) {
        osteotomy.SetThickness(T0);
    }
}

// The source is destroyed on return, so the snapshot has to carry its state without it. With
// pending set it holds K at P1 and T1, which differ from the H at P0 and T0 of Enter, so a mixture
// of old and new edits would show.
Kol::DataModel::UIOsteotomySnapshot SnapshotWith(bool pending) {
    const std::unique_ptr<UIOsteotomy> source = MakeOsteotomy();
    if (pending) {
        source->SetHandlerPosition(L"K", P1);
        source->SetThickness(T1);
    }
    return UIOsteotomy::AsFriend::MakeSnapshot(*source);
}

void Perform(UIOsteotomy& osteotomy, Operation operation) {
    switch (operation) {
    case Operation::MoveH:
        return osteotomy.SetHandlerPosition(L"H", P1);
    case Operation::MoveK:
        return osteotomy.SetHandlerPosition(L"K", P1);
    case Operation::SetThickness:
        return osteotomy.SetThickness(T1);
    case Operation::ReInitValid:
        // The new map holds only Z, so a pending H would name a handler that is gone; the commit
        // has to drop it.
        return osteotomy.ReInit({{L"Z", P1}}, KolTest::MakeTetrahedron(), 3.0);
    case Operation::ReInitInvalid:
        return osteotomy.ReInit({{L"Z", P1}}, KolTest::MakeTetrahedron(), 0.0005);
    case Operation::ApplyCleanSnapshot:
        return UIOsteotomy::AsFriend::ApplySnapshot(osteotomy, SnapshotWith(false));
    case Operation::ApplyPendingSnapshot:
        return UIOsteotomy::AsFriend::ApplySnapshot(osteotomy, SnapshotWith(true));
    }
}

TEST_F(EditingTest, PendingState_EveryTransition_EndsInExpectedStateWithExpectedAnnouncements) {
    for (const TransitionRow& row : TransitionRows) {
        SCOPED_TRACE(row.name);
        ResetDefaultCenters();
        const std::unique_ptr<UIOsteotomy> subject = MakeOsteotomy();
        Enter(*subject, row.from);
        // Only the subject is heard: the source of a snapshot announces its own edits.
        const KolTest::NotificationRecorder sync(SyncCenter(), subject.get());

        // Both exception types count alike, and another type would end the test as a failure. The
        // checks below run after a throw too, since a refused call must leave the state of Enter
        // in place.
        bool threw = false;
        try {
            Perform(*subject, row.operation);
        } catch (const std::logic_error&) {
            threw = true;
        } catch (const Orba::Exceptions::ValueError&) {
            threw = true;
        }

        EXPECT_EQ(threw, row.throws);
        EXPECT_EQ(Pending::GetPendingHandler(*subject), row.pendingHandler);
        EXPECT_EQ(Pending::GetPendingThickness(*subject), row.pendingThickness);
        // The clean flag has no column of its own: it follows from the presence of a pending
        // handler or thickness, not from their values, so a pending 0.0 is not clean.
        EXPECT_EQ(subject->IsClean(), !row.pendingHandler && !row.pendingThickness);
        EXPECT_EQ(sync.Announcements(), row.announcements);
        EXPECT_EQ(sync.Deliveries().size(), 3 * row.announcements)
            << "every announcement carries all three kinds";
    }
}

TEST_F(EditingTest, PendingEdits_Recorded_LeaveCommittedStateAlone) {
    const Tavmir::IStl& uiStl = Pending::GetUIStl(*osteotomy);
    const MStlBase* shown = uiStl.GetStl();

    // A name that is not in the map and a NaN are both recorded as given; the committed handlers,
    // thickness and mesh object must stay as they were built.
    osteotomy->SetHandlerPosition(L"NotInTheMap", P1);
    osteotomy->SetThickness(std::numeric_limits<double>::quiet_NaN());

    EXPECT_EQ(osteotomy->GetHandlerCoordinates(), InitialHandlers());
    EXPECT_EQ(osteotomy->GetThickness(), CommittedThickness);
    EXPECT_EQ(uiStl.GetStl(), shown);
    EXPECT_EQ(Pending::GetPendingHandler(*osteotomy), (PendingHandler{{L"NotInTheMap", P1}}));
    // NaN is unequal to itself, so EXPECT_EQ would fail here even with the right value.
    EXPECT_TRUE(std::isnan(Pending::GetPendingThickness(*osteotomy).value()));
}

// Observers hear of an edit after it is in place, whichever edit it is.
TEST_F(EditingTest, PendingEdit_Announced_ObserversFindTheNewPendingState) {
    PendingHandler heardHandler;
    std::optional<double> heardThickness;
    SyncCenter().AddObserver<Orba::IObject::GeometryChanged>(osteotomy.get(), [&](const auto&) {
        heardHandler = Pending::GetPendingHandler(*osteotomy);
        heardThickness = Pending::GetPendingThickness(*osteotomy);
    });

    osteotomy->SetHandlerPosition(L"H", P0);
    // Checked right after the setter returns, so the synchronous center has to deliver within the
    // call. The second move shows that replacing an edit is announced with its new value.
    EXPECT_EQ(heardHandler, HAtP0);
    osteotomy->SetHandlerPosition(L"H", P1);
    EXPECT_EQ(heardHandler, HAtP1);
    osteotomy->SetThickness(T1);
    EXPECT_EQ(heardThickness, T1);
}

// --- Only one handler can be pending -------------------------------------------------------------

TEST_F(EditingTest, SetHandlerPosition_AnotherHandlerPending_ReportsContractViolationAndChangesNothing) {
    // Names are compared exactly: a name differing only in letter case is another handler.
    for (const wchar_t* other : {L"K", L"h", L"H ", L""}) {
        SCOPED_TRACE(QString::fromWCharArray(other).toStdString());
        ResetDefaultCenters();
        const std::unique_ptr<UIOsteotomy> subject = MakeOsteotomy();
        subject->SetHandlerPosition(L"H", P0);
        const KolTest::NotificationRecorder sync(SyncCenter(), nullptr);
        const KolTest::NotificationRecorder async(AsyncCenter(), nullptr);
        // Level 0 is named here so that the record is captured; the next test captures without it
        // and expects none, though the exception still comes.
        KolTest::LogCapture log({Tavmir::Logger::Level(0)});

        try {
            subject->SetHandlerPosition(other, P1);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Osteotomy: Multiple pending handlers editing.");
        }

        ASSERT_EQ(log.Records().size(), 1u);
        const Tavmir::LogRecord& record = log.Records()[0];
        EXPECT_EQ(record.level, Tavmir::Logger::Level(0));
        EXPECT_EQ(record.category, L"Tavmir");
        EXPECT_EQ(record.message, QStringLiteral("Osteotomy: Multiple pending handlers editing."));
        ASSERT_EQ(record.properties.size(), 1u);
        EXPECT_EQ(record.properties[0].first, L"_source");
        // Only the file name and its colon are looked for, so moving code within that file does
        // not break the test.
        EXPECT_NE(record.properties[0].second.find(L"UIOsteotomy.cpp:"), std::wstring::npos);

        EXPECT_EQ(Pending::GetPendingHandler(*subject), HAtP0);
        EXPECT_TRUE(sync.Deliveries().empty());
        EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
    }
}

TEST_F(EditingTest, SetHandlerPosition_AnotherHandlerPendingLevelZeroOff_ThrowsWithoutRecord) {
    osteotomy->SetHandlerPosition(L"H", P0);
    KolTest::LogCapture log;
    EXPECT_THROW(osteotomy->SetHandlerPosition(L"K", P1), std::logic_error);
    EXPECT_TRUE(log.Records().empty());
}

// --- Committing --------------------------------------------------------------------------------

TEST_F(EditingTest, ReInit_BothPending_CommitsEverythingBeforeAnnouncing) {
    osteotomy->SetHandlerPosition(L"H", P0);
    osteotomy->SetThickness(T0);
    const HandlerMap committed{{L"Z", P1}};
    HandlerMap handlers = committed;
    std::unique_ptr<MStlBase> mesh = KolTest::MakeTetrahedron(3.0f);
    // Taken before the move empties the pointer. The later checks need it to show that ReInit
    // adopts this very mesh instead of a copy.
    const MStlBase* meshAddress = mesh.get();

    // Observers must find the new state in place when they hear of it.
    int checked = 0;
    SyncCenter().AddObserver<Orba::IObject::GeometryChanged>(osteotomy.get(), [&](const auto&) {
        EXPECT_TRUE(osteotomy->IsClean());
        EXPECT_EQ(osteotomy->GetHandlerCoordinates(), committed);
        EXPECT_EQ(osteotomy->GetThickness(), 0.001);
        EXPECT_EQ(Pending::GetUIStl(*osteotomy).GetStl(), meshAddress);
        // Counts the calls: if the observer never ran, the expectations above would be skipped and
        // the test would pass without them.
        ++checked;
    });

    // 0.001 is the smallest thickness accepted, so this commit also covers the edge of the range.
    osteotomy->ReInit(std::move(handlers), std::move(mesh), 0.001);

    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(handlers.empty());
    EXPECT_TRUE(osteotomy->IsClean());
    EXPECT_EQ(osteotomy->GetStlRepresentation().stl, meshAddress);
}

struct RefusedThicknessRow {
    const char* name;
    double thickness;
    const char* shownAs;
};

// The whole former state survives a refused thickness: nothing is half committed, nothing lost.
TEST_F(EditingTest, ReInit_InvalidThickness_KeepsWholeFormerStateAndCallersMap) {
    // NaN needs its own row, because a comparison such as thickness < 0.001 is false for it and
    // would let it through. The first row sits close under the limit to catch a rounded
    // comparison.
    const RefusedThicknessRow rows[] = {
        {"just below the minimum", 0.000999, "0.000999"},
        {"zero", 0.0, "0"},
        {"negative", -2.0, "-2"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const RefusedThicknessRow& row : rows) {
        SCOPED_TRACE(row.name);
        ResetDefaultCenters();
        const std::unique_ptr<UIOsteotomy> subject = MakeOsteotomy();
        subject->SetHandlerPosition(L"H", P0);
        subject->SetThickness(T0);
        const KolTest::NotificationRecorder sync(SyncCenter(), nullptr);
        const KolTest::NotificationRecorder async(AsyncCenter(), nullptr);
        const MStlBase* formerMesh = Pending::GetUIStl(*subject).GetStl();
        // The count complements the address: a mesh object refilled in place would keep its
        // address but not the triangles of its tetrahedron.
        const std::size_t formerTriangles = formerMesh->hybrid->GetTriangleCount();
        const HandlerMap offered{{L"Z", P1}};
        HandlerMap handlers = offered;

        try {
            subject->ReInit(std::move(handlers), KolTest::MakeClosedSphere(100), row.thickness);
            ADD_FAILURE() << "no exception";
        } catch (const Orba::Exceptions::ValueError& error) {
            EXPECT_EQ(error.What(),
                      QStringLiteral("Incorrect value of thickness: %1. Value of thickness should be "
                                     "greater or equal 0.001 mm.")
                          .arg(QLatin1String(row.shownAs)));
        }

        // std::move only casts, so the map stays whole if ReInit takes it by reference and moves
        // from it after its checks. A by-value parameter would have emptied it before the
        // thickness was looked at.
        EXPECT_EQ(handlers, offered);
        EXPECT_EQ(subject->GetHandlerCoordinates(), InitialHandlers());
        EXPECT_EQ(subject->GetThickness(), CommittedThickness);
        EXPECT_EQ(Pending::GetUIStl(*subject).GetStl(), formerMesh);
        EXPECT_EQ(formerMesh->hybrid->GetTriangleCount(), formerTriangles);
        EXPECT_EQ(Pending::GetPendingHandler(*subject), HAtP0);
        EXPECT_EQ(Pending::GetPendingThickness(*subject), T0);
        EXPECT_TRUE(sync.Deliveries().empty());
        EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
    }
}

// A mesh the UI mesh refuses must not leave the new handlers behind either.
TEST_F(EditingTest, ReInit_MeshRefusedByUIMesh_KeepsFormerStateAndCallersMap) {
    osteotomy->SetThickness(T0);
    const KolTest::NotificationRecorder sync(SyncCenter(), nullptr);
    const HandlerMap offered{{L"Z", P1}};
    HandlerMap handlers = offered;

    // The thickness of 3 is valid, so the null mesh alone causes the refusal. It comes as
    // std::invalid_argument, not as the ValueError of a bad thickness.
    EXPECT_THROW(osteotomy->ReInit(std::move(handlers), nullptr, 3.0), std::invalid_argument);

    EXPECT_EQ(handlers, offered);
    EXPECT_EQ(osteotomy->GetHandlerCoordinates(), InitialHandlers());
    EXPECT_EQ(osteotomy->GetThickness(), CommittedThickness);
    EXPECT_EQ(Pending::GetPendingThickness(*osteotomy), T0);
    EXPECT_TRUE(sync.Deliveries().empty());
}

} // namespace
