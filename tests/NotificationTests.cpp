/*
 * Checks how one edit of an osteotomy reaches observers along two paths: directly on the
 * synchronous center, while the setter is still running, and through a job queued on the
 * asynchronous center that waits for RunQueuedJobs. The tests register recorders first, then edit,
 * run the queue where deferred delivery matters, and compare what was recorded with the expected
 * sequence of kinds and subjects. Both centers are shared defaults, so tests that loop over
 * several cases reset them at the start of each pass. The last tests cover the handles through
 * which a deferred job can tell that its subject is gone.
 */
#include "support/Meshes.h"
#include "support/NotificationRecorder.h"
#include <Handle.h>
#include <NotifyGeometryChanged.h>
#include <ObjectInterfaces.h>
#include <UIOsteotomy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Jask::NotificationCenter;
using Kol::DataModel::UIOsteotomy;
using KolTest::Announcement;
using KolTest::Delivery;
using KolTest::NotificationRecorder;

namespace {

using GeometryChanged = Orba::IObject::GeometryChanged;
using ObjectChanged = Orba::IObject::ObjectChanged;

// Starts from one handler "H" at the origin and thickness 1.0, so the tests can edit either value
// without further setup.
std::unique_ptr<UIOsteotomy> MakeOsteotomy() {
    return std::make_unique<UIOsteotomy>(L"Planar", Kol::DataModel::HandlerMap{{L"H", {0.0, 0.0, 0.0}}},
                                         KolTest::MakeTetrahedron(), 1.0);
}

// Deliveries record the subject as an ISubject pointer, so expectations need that base pointer
// too. It also gives list elements one common type, as in the loop over two subjects in the
// three-edits test.
const NotificationCenter::ISubject* AsSubject(const UIOsteotomy& osteotomy) {
    return &osteotomy;
}

class NotificationTest : public KolTest::DefaultCentersTest {
protected:
    // Writes the same position each time. A repeated call is still announced: tests that call it
    // twice expect a second announcement although the coordinates did not change.
    void Edit() { osteotomy->SetHandlerPosition(L"H", {1.0, 2.0, 3.0}); }

    std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
    // Must stay declared after osteotomy: members are initialized in declaration order and this
    // initializer dereferences it. Once a test resets osteotomy, this pointer dangles.
    const NotificationCenter::ISubject* subject = AsSubject(*osteotomy);
};

// --- Synchronous delivery ------------------------------------------------------------------------

TEST_F(NotificationTest, Edit_ObserversOfBothCenters_SyncHearsAllKindsInOrderAndOneJobIsQueued) {
    const NotificationRecorder sync(SyncCenter(), subject);
    const NotificationRecorder async(AsyncCenter(), subject);

    Edit();

    EXPECT_EQ(sync.Deliveries(), Announcement(subject));
    EXPECT_TRUE(async.Deliveries().empty()) << "the asynchronous center hears nothing before its queue runs";
    // The return value counts jobs, not deliveries: a single job carries all the kinds of one
    // edit.
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
    EXPECT_EQ(async.Deliveries(), Announcement(subject));
}

TEST_F(NotificationTest, Edit_ObserversOfAnotherSubject_HearNothingAndNoJobIsQueued) {
    const std::unique_ptr<UIOsteotomy> other = MakeOsteotomy();
    const NotificationRecorder sync(SyncCenter(), other.get());
    const NotificationRecorder async(AsyncCenter(), other.get());

    Edit();

    EXPECT_TRUE(sync.Deliveries().empty());
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
}

TEST_F(NotificationTest, Edit_NotificationsLocked_ReachesNobodyAndReplaysNothingAfterUnlock) {
    // A null subject means no filter, so these recorders would hear an edit of any osteotomy.
    const NotificationRecorder sync(SyncCenter(), nullptr);
    const NotificationRecorder async(AsyncCenter(), nullptr);

    osteotomy->LockNotifications();
    Edit();
    osteotomy->SetThickness(2.0);
    osteotomy->UnlockNotifications();

    EXPECT_TRUE(sync.Deliveries().empty());
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 0u);
    EXPECT_TRUE(async.Deliveries().empty());

    Edit(); // unlocked again: announced as usual
    EXPECT_EQ(sync.Deliveries(), Announcement(subject));
}

// Locks are counted. Two locks and one unlock leave a count of 1, so the first edit is silent; the
// second unlock brings it to 0 and the next edit gives the single announcement expected.
TEST_F(NotificationTest, Edit_NestedLocks_SilenceUntilTheLastUnlock) {
    const NotificationRecorder sync(SyncCenter(), nullptr);
    osteotomy->LockNotifications();
    osteotomy->LockNotifications();
    osteotomy->UnlockNotifications();
    Edit();
    EXPECT_TRUE(sync.Deliveries().empty());
    osteotomy->UnlockNotifications();
    Edit();
    EXPECT_EQ(sync.Announcements(), 1u);
}

// An observer that locks the subject during GeometryChanged stops the kinds after it, on either
// center, and a locked subject gets no job.
TEST_F(NotificationTest, Delivery_ObserverLocksDuringGeometryChanged_StopsRemainingKinds) {
    for (const bool onAsyncCenter : {false, true}) {
        SCOPED_TRACE(onAsyncCenter ? "asynchronous center" : "synchronous center");
        ResetDefaultCenters();
        const std::unique_ptr<UIOsteotomy> edited = MakeOsteotomy();
        NotificationCenter& center = onAsyncCenter ? static_cast<NotificationCenter&>(AsyncCenter())
                                                   : static_cast<NotificationCenter&>(SyncCenter());
        // Registered ahead of the recorder, yet the recorder still gets GeometryChanged: the lock
        // takes effect between kinds, not between the observers of one kind. ObjectChanged and
        // BaseNotification are then dropped.
        center.AddObserver<GeometryChanged>(edited.get(), [&](const auto&) { edited->LockNotifications(); });
        const NotificationRecorder recorder(center, edited.get());
        const NotificationRecorder async(AsyncCenter(), edited.get(), {KolTest::BaseNotification});

        edited->SetThickness(2.0);
        AsyncCenter().RunQueuedJobs();

        EXPECT_EQ(recorder.Deliveries(), (std::vector<Delivery>{{KolTest::GeometryChanged, edited.get()}}));
        EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
        if (!onAsyncCenter) {
            EXPECT_TRUE(async.Deliveries().empty()) << "locked before posting: no job";
        }
    }
}

// The new state stays, the kinds after the throwing one are not delivered and no job is queued.
TEST_F(NotificationTest, Edit_SyncObserverThrows_PropagatesKeepsStateAndQueuesNoJob) {
    // Added before the recorders because observers are called in the order added. The exception
    // leaves the ObjectChanged round before the sync recorder's turn, so it holds GeometryChanged
    // alone; registered the other way round, it would hold ObjectChanged as well.
    SyncCenter().AddObserver<ObjectChanged>(nullptr,
                                            [](const auto&) { throw std::runtime_error("observer"); });
    const NotificationRecorder sync(SyncCenter(), nullptr);
    const NotificationRecorder async(AsyncCenter(), nullptr);

    EXPECT_THROW(osteotomy->SetThickness(2.0), std::runtime_error);

    EXPECT_FALSE(osteotomy->IsClean());
    EXPECT_EQ(sync.Deliveries(), (std::vector<Delivery>{{KolTest::GeometryChanged, subject}}));
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
}

// --- Deferred posting ----------------------------------------------------------------------------

TEST_F(NotificationTest, Edit_AsyncObserverOfBaseNotificationAlone_QueuesOneJobThatDeliversAllKinds) {
    const NotificationRecorder base(AsyncCenter(), subject, {KolTest::BaseNotification});
    const NotificationRecorder all(AsyncCenter(), nullptr);

    Edit();

    ASSERT_EQ(AsyncCenter().GetQueuedJobCount(), 1u);
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
    EXPECT_EQ(all.Deliveries(), Announcement(subject));
    // One entry, not one per kind: an observer of BaseNotification is called for that kind itself
    // and not for the other kinds of the same job.
    EXPECT_EQ(base.Deliveries(), (std::vector<Delivery>{{KolTest::BaseNotification, subject}}));
}

// Jobs are not merged, even when two of them concern the same subject. The expected list is
// therefore three full announcements end to end: subject, other, subject.
TEST_F(NotificationTest, Edit_ThreeEdits_QueueThreeJobsDeliveredInEditOrder) {
    const std::unique_ptr<UIOsteotomy> other = MakeOsteotomy();
    const NotificationRecorder async(AsyncCenter(), nullptr);

    Edit();
    other->SetThickness(2.0);
    Edit();

    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 3u);
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 3u);
    std::vector<Delivery> expected = Announcement(subject);
    for (const auto* next : {AsSubject(*other), subject}) {
        const std::vector<Delivery> announcement = Announcement(next);
        expected.insert(expected.end(), announcement.begin(), announcement.end());
    }
    EXPECT_EQ(async.Deliveries(), expected);
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
}

TEST_F(NotificationTest, Edit_AsyncCenterBlocked_DeliversSyncAndQueuesNoJob) {
    const NotificationRecorder sync(SyncCenter(), nullptr);
    const NotificationRecorder async(AsyncCenter(), nullptr);

    AsyncCenter().SetBlocked(true);
    Edit();
    // Unblocking before the checks shows that the posting was refused, not held back: nothing
    // turns up in the queue once the center is open again.
    AsyncCenter().SetBlocked(false);

    EXPECT_EQ(sync.Deliveries(), Announcement(subject));
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 0u);
}

// --- Running deferred jobs -----------------------------------------------------------------------

TEST_F(NotificationTest, Job_OsteotomyDestroyedBeforeRun_DeliversAllKindsWithoutSubject) {
    const NotificationRecorder async(AsyncCenter(), nullptr);
    Edit();
    // A queued job does not keep the osteotomy alive. It finds the object gone when it runs and
    // still delivers each kind, with a null subject.
    osteotomy.reset();

    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
    EXPECT_EQ(async.Deliveries(), Announcement(nullptr));
}

TEST_F(NotificationTest, Job_NotificationsLockedAtRun_DeliversNothing) {
    const NotificationRecorder async(AsyncCenter(), nullptr);
    Edit();

    osteotomy->LockNotifications();
    // The lock is tested again when the job runs, not just when it is posted. The job counts as
    // run, hence 1, although it delivered nothing.
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
    osteotomy->UnlockNotifications();

    EXPECT_TRUE(async.Deliveries().empty());
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 0u) << "a silenced job is gone, not kept for later";
}

TEST_F(NotificationTest, RunQueuedJobs_JobThrows_LaterJobsStayQueuedInOrder) {
    const std::unique_ptr<UIOsteotomy> second = MakeOsteotomy();
    const std::unique_ptr<UIOsteotomy> third = MakeOsteotomy();
    // Bound to the first subject, so just the first of the three jobs throws. It also precedes the
    // recorder, which therefore has no entry for that subject.
    AsyncCenter().AddObserver<GeometryChanged>(subject,
                                               [](const auto&) { throw std::runtime_error("observer"); });
    const NotificationRecorder async(AsyncCenter(), nullptr, {KolTest::GeometryChanged});
    Edit();
    second->SetThickness(2.0);
    third->SetThickness(2.0);

    EXPECT_THROW(AsyncCenter().RunQueuedJobs(), std::runtime_error);
    // The throwing job is used up and not retried: of 3 queued jobs, 1 is gone and 2 remain for
    // the next run.
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 2u);
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 2u);
    EXPECT_EQ(async.Deliveries(), (std::vector<Delivery>{{KolTest::GeometryChanged, second.get()},
                                                         {KolTest::GeometryChanged, third.get()}}));
}

TEST_F(NotificationTest, RunQueuedJobs_JobQueuedByAJob_WaitsForTheNextRun) {
    const NotificationRecorder async(AsyncCenter(), nullptr);
    AsyncCenter().AddObserver<Jask::BaseNotification>(subject, [&](const auto&) {
        // Keeps the chain finite. During the first job the count is 1 and one more edit is queued;
        // during the second it is 2, so no third job follows.
        if (async.Announcements() == 1) {
            Edit();
        }
    });
    Edit();

    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
    EXPECT_EQ(AsyncCenter().GetQueuedJobCount(), 1u);
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);
    EXPECT_EQ(async.Announcements(), 2u);
}

// Jobs appended on one thread while another runs the queue: every job runs once, in order.
TEST_F(NotificationTest, RunQueuedJobs_AppendedFromAnotherThread_RunsEveryJobOnceInOrder) {
    constexpr int Edits = 2000;
    const std::unique_ptr<UIOsteotomy> other = MakeOsteotomy();
    const NotificationCenter::ISubject* const subjects[] = {subject, other.get()};
    std::atomic<bool> editsDone{false};
    // Plain integers are enough: the observer sits on the asynchronous center, whose jobs run
    // inside RunQueuedJobs on the test's own thread. The editor thread does not touch them.
    int delivered = 0;
    int outOfOrder = 0;
    AsyncCenter().AddObserver<GeometryChanged>(nullptr,
                                               [&](const NotificationCenter::_BaseInternalNotification& n) {
                                                   // Edit i goes to subjects[i % 2], so the job seen
                                                   // when delivered is 3 must carry other. One lost or
                                                   // repeated job shifts the parity and makes the jobs
                                                   // after it count as out of order.
                                                   outOfOrder += n.subject != subjects[delivered % 2] ? 1 : 0;
                                                   ++delivered;
                                               });

    std::thread editor([&] {
        for (int i = 0; i < Edits; ++i) {
            (i % 2 == 0 ? osteotomy : other)->SetThickness(1.0 + i);
        }
        editsDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The flag is read before the queue length, and the editor sets it after its last edit. Once
    // it reads true no further job can arrive, so an empty queue then really is the end; the
    // reverse order could miss late jobs. The deadline turns a queue that does not drain into a
    // failed check instead of a hang.
    while ((!editsDone || AsyncCenter().GetQueuedJobCount() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
        AsyncCenter().RunQueuedJobs();
    }
    // Needed on the deadline path too: the editor uses locals by reference, and destroying a
    // std::thread that is still joinable terminates the program.
    editor.join();

    EXPECT_EQ(delivered, Edits);
    EXPECT_EQ(outOfOrder, 0);
}

// --- Host parts the deferred job relies on -------------------------------------------------------

struct PlainSubject : NotificationCenter::ISubject {};
// Counterpart of PlainSubject: HandleOwner gives it a handle, which the tests at the end use to
// watch its lifetime.
struct OwnedSubject : Orba::HandleOwner, NotificationCenter::ISubject {};

TEST_F(NotificationTest, PostDeferred_SubjectWithoutHandleOrAbsent_JobDeliversWithoutSubject) {
    const NotificationRecorder async(AsyncCenter(), nullptr, {KolTest::GeometryChanged});
    // Stays alive through the run, yet is delivered as null: without a handle a job has no way to
    // check the subject later, so it does not pass the pointer on.
    const PlainSubject plain;
    Kol::DataModel::NotifyGeometryChanged(&plain);
    Kol::DataModel::NotifyGeometryChanged(static_cast<const NotificationCenter::ISubject*>(nullptr));

    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 2u);
    EXPECT_EQ(async.Deliveries(), (std::vector<Delivery>{{KolTest::GeometryChanged, nullptr},
                                                         {KolTest::GeometryChanged, nullptr}}));
}

// --- Observers changed while a delivery runs, on either center ------------------------------------

// A center and the way an edit reaches its observers: at once, or through the job it queues.
struct CenterRow {
    const char* name;
    // The tests build their rows first and reset the centers inside the loop, so this reference
    // relies on the reset keeping the same center objects.
    NotificationCenter& center;
    bool runsJobs;
};

class ObserverChangeTest : public NotificationTest {
protected:
    static std::vector<CenterRow> BothCenters() {
        return {{"synchronous", SyncCenter(), false}, {"asynchronous", AsyncCenter(), true}};
    }
    // For the synchronous row the edit alone already delivers; running the queue there would add
    // nothing to what the row tests.
    void EditAndDeliver(const CenterRow& row) {
        Edit();
        if (row.runsJobs) {
            AsyncCenter().RunQueuedJobs();
        }
    }
};

// Removal while a delivery runs: the removed observers are not called again, and a callback that
// removes itself (and adds others, growing the list) finishes safely.
TEST_F(ObserverChangeTest, RemoveObserver_DuringDelivery_StopsLaterCallsAndKeepsTheRunningCallbackAlive) {
    for (const CenterRow& row : BothCenters()) {
        SCOPED_TRACE(row.name);
        ResetDefaultCenters();
        NotificationCenter& center = row.center;
        std::vector<std::string> calls;
        // Both ids are declared before the callbacks, which capture them by reference and read
        // them during delivery, after the registrations below have filled them in.
        NotificationCenter::ObserverId second = 0;
        NotificationCenter::ObserverId first = 0;
        const auto captured = std::make_shared<std::string>("first");
        first = center.AddObserver<GeometryChanged>(nullptr, [&, captured](const auto&) {
            center.RemoveObserver(first);
            center.RemoveObserver(second);
            for (int i = 0; i < 16; ++i) {
                center.AddObserver<GeometryChanged>(nullptr, [](const auto&) {});
            }
            calls.push_back(*captured); // the callback's own state is still there
        });
        second =
            center.AddObserver<GeometryChanged>(nullptr, [&](const auto&) { calls.push_back("second"); });

        EditAndDeliver(row);
        // The second pass calls the empty observers added by the first, but neither first nor
        // second, so calls still holds one entry.
        EditAndDeliver(row);

        EXPECT_EQ(calls, std::vector<std::string>{"first"});
        // False means the id is no longer registered, here because the callback removed it itself.
        EXPECT_FALSE(center.RemoveObserver(first));
    }
}

// Removing every observer while a delivery runs: nobody is called after it, an observer added
// meanwhile waits for the next delivery, and the center then holds that one alone.
TEST_F(ObserverChangeTest, RemoveAllObservers_DuringDelivery_NoLaterCallAndOnlyTheNewObserverStays) {
    for (const CenterRow& row : BothCenters()) {
        SCOPED_TRACE(row.name);
        ResetDefaultCenters();
        NotificationCenter& center = row.center;
        std::vector<std::string> calls;
        NotificationCenter::ObserverId added = 0;
        const NotificationCenter::ObserverId clearing =
            center.AddObserver<GeometryChanged>(nullptr, [&](const auto&) {
                calls.push_back("clearing");
                // Removes this running callback and "later", whose turn in the same round has not
                // come. The lines after it still use the callback's captures, so the center must
                // keep the callback alive until it returns.
                center.RemoveAllObservers();
                added = center.AddObserver<GeometryChanged>(nullptr,
                                                            [&](const auto&) { calls.push_back("added"); });
            });
        center.AddObserver<GeometryChanged>(nullptr, [&](const auto&) { calls.push_back("later"); });

        EditAndDeliver(row);
        EXPECT_EQ(calls, std::vector<std::string>{"clearing"});
        EditAndDeliver(row);
        EXPECT_EQ(calls, (std::vector<std::string>{"clearing", "added"}));

        EXPECT_FALSE(center.RemoveObserver(clearing));
        EXPECT_TRUE(center.RemoveObserver(added));
    }
}

// More observers of a kind than a delivery takes at a time: each is called once, in the order added,
// and one removed by an earlier callback is not called.
TEST_F(ObserverChangeTest, Delivery_ManyObservers_EachOnceInOrderAndARemovedOneSkipped) {
    constexpr int Count = 20;
    for (const CenterRow& row : BothCenters()) {
        SCOPED_TRACE(row.name);
        ResetDefaultCenters();
        NotificationCenter& center = row.center;
        std::vector<int> calls;
        std::vector<NotificationCenter::ObserverId> ids;
        for (int i = 0; i < Count; ++i) {
            ids.push_back(
                center.AddObserver<GeometryChanged>(nullptr, [&center, &calls, &ids, i](const auto&) {
                    // ids is captured by reference because ids[15] does not exist yet when
                    // callback 2 is registered. Callback 2 removes it before its turn, leaving 0
                    // to 14 and 16 to 19, 19 calls in all.
                    calls.push_back(i);
                    if (i == 2) {
                        center.RemoveObserver(ids[15]);
                    }
                }));
        }

        EditAndDeliver(row);

        std::vector<int> expected;
        for (int i = 0; i < Count; ++i) {
            if (i != 15) {
                expected.push_back(i);
            }
        }
        EXPECT_EQ(calls, expected);
    }
}

TEST(Handle, IsAlive_WhileOwnerLivesAndAfter_NonZeroThenZero) {
    auto owner = std::make_unique<OwnedSubject>();
    // The shared handle outlives its owner, so IsAlive can still be asked after the owner is
    // destroyed and then gives 0.
    const std::shared_ptr<const Orba::IHandle> handle = owner->GetHandle();
    EXPECT_EQ(owner->GetHandle(), handle) << "one handle per owner";
    const OwnedSubject copy(*owner);
    EXPECT_NE(copy.GetHandle(), handle) << "a copy is another object";

    EXPECT_NE(handle->IsAlive(), 0);
    owner.reset();
    EXPECT_EQ(handle->IsAlive(), 0);
    EXPECT_NE(copy.GetHandle()->IsAlive(), 0);
}

TEST(HandleReference, CopyAndMove_ShareOrTransferTheHandle) {
    using Reference = Kol::DataModel::HandleReference;
    auto owner = std::make_unique<OwnedSubject>();
    Reference original(owner->GetHandle(), owner.get());
    // Later counts are compared with this baseline, so shares held elsewhere, such as the owner's,
    // do not matter. The copy adds one; the move adds none, as it empties the source.
    const long shares = original.GetHandle().use_count();

    Reference copy(original);
    EXPECT_EQ(copy.GetHandle().use_count(), shares + 1);
    EXPECT_EQ(copy.Resolve(), owner.get());

    const Reference moved(std::move(original));
    EXPECT_EQ(moved.GetHandle().use_count(), shares + 1);
    EXPECT_EQ(original.GetHandle(), nullptr);
    EXPECT_EQ(original.Resolve(), nullptr);
    // Assignment releases the share copy held and takes one from moved. Both refer to the same
    // handle, so the total stays at shares + 1.
    copy = moved;
    EXPECT_EQ(moved.GetHandle().use_count(), shares + 1);

    owner.reset();
    // The reference still holds the handle, but Resolve asks whether the owner lives and returns
    // null in place of the stale pointer.
    EXPECT_EQ(moved.Resolve(), nullptr);
    EXPECT_EQ(Reference().Resolve(), nullptr);
}

} // namespace
