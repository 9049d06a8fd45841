// A program of its own: it replaces the global operator new to count allocations.

#include "support/AllocationHooks.h"
#include "support/Meshes.h"
#include "support/NotificationRecorder.h"
#include <ObjectInterfaces.h>
#include <UIOsteotomy.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kol::DataModel::UIOsteotomy;

enum class Refusal { NoAsyncObserver, AsyncObserverOfAnotherSubject, Blocked, Locked };

struct RefusalRow {
    const char* name;
    Refusal refusal;
    std::size_t syncAnnouncements;
};

class PostingAllocationTest : public KolTest::DefaultCentersTest {
protected:
    std::unique_ptr<UIOsteotomy> MakeOsteotomy() {
        return std::make_unique<UIOsteotomy>(L"Planar", Kol::DataModel::HandlerMap{{L"H", {0.0, 0.0, 0.0}}},
                                             KolTest::MakeTetrahedron(), 1.0);
    }
};

// A refused posting builds nothing: the edit of an already pending handler allocates nothing at all,
// and the synchronous observers still hear it unless the subject is locked.
TEST_F(PostingAllocationTest, Edit_PostingRefused_QueuesNoJobAndAllocatesNothing) {
    const RefusalRow rows[] = {
        {"no asynchronous observer", Refusal::NoAsyncObserver, 1},
        {"asynchronous observer of another subject only", Refusal::AsyncObserverOfAnotherSubject, 1},
        {"asynchronous center blocked", Refusal::Blocked, 1},
        {"notifications locked", Refusal::Locked, 0},
    };
    for (const RefusalRow& row : rows) {
        SCOPED_TRACE(row.name);
        ResetDefaultCenters();
        const std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
        const std::unique_ptr<UIOsteotomy> other = MakeOsteotomy();
        osteotomy->SetHandlerPosition(L"H", {1.0, 1.0, 1.0});
        std::size_t heard = 0;
        SyncCenter().AddObserver<Orba::IObject::GeometryChanged>(nullptr, [&heard](const auto&) { ++heard; });
        switch (row.refusal) {
        case Refusal::NoAsyncObserver:
            break;
        case Refusal::AsyncObserverOfAnotherSubject:
            AsyncCenter().AddObserver<Jask::BaseNotification>(other.get(), [](const auto&) {});
            break;
        case Refusal::Blocked:
            AsyncCenter().AddObserver<Jask::BaseNotification>(nullptr, [](const auto&) {});
            AsyncCenter().SetBlocked(true);
            break;
        case Refusal::Locked:
            AsyncCenter().AddObserver<Jask::BaseNotification>(nullptr, [](const auto&) {});
            osteotomy->LockNotifications();
            break;
        }

        std::size_t allocations = 0;
        {
            const KolTest::AllocationCounter counter;
            osteotomy->SetHandlerPosition(L"H", {2.0, 2.0, 2.0});
            allocations = counter.Count();
        }

        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
        EXPECT_EQ(heard, row.syncAnnouncements);
    }
}

// The counter does see the allocations of a posting that is accepted.
TEST_F(PostingAllocationTest, Edit_AsyncObserver_AllocatesTheJob) {
    const std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
    osteotomy->SetHandlerPosition(L"H", {1.0, 1.0, 1.0});
    AsyncCenter().RunQueuedJobs();
    AsyncCenter().AddObserver<Jask::BaseNotification>(osteotomy.get(), [](const auto&) {});

    const KolTest::AllocationCounter counter;
    osteotomy->SetHandlerPosition(L"H", {2.0, 2.0, 2.0});
    EXPECT_GT(counter.Count(), 0u);
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 1u);
}

// In steady state an accepted posting and the run of its job allocate at most the job itself: the
// queue keeps its storage from run to run, and the run allocates nothing.
TEST_F(PostingAllocationTest, EditAndRun_SteadyState_AtMostOneAllocation) {
    const std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
    osteotomy->SetHandlerPosition(L"H", {1.0, 1.0, 1.0});
    AsyncCenter().AddObserver<Orba::IObject::GeometryChanged>(osteotomy.get(), [](const auto&) {});
    for (int warmUp = 0; warmUp < 3; ++warmUp) {
        osteotomy->SetHandlerPosition(L"H", {2.0, 2.0, 2.0});
        AsyncCenter().RunQueuedJobs();
    }

    std::size_t posting = 0;
    std::size_t running = 0;
    {
        const KolTest::AllocationCounter counter;
        osteotomy->SetHandlerPosition(L"H", {3.0, 3.0, 3.0});
        posting = counter.Count();
        EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
        running = counter.Count() - posting;
    }

    EXPECT_LE(posting, 1u);
    EXPECT_EQ(running, 0u);
}

} // namespace
