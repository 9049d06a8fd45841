// Threads on the notification centers: one thread runs the asynchronous queue in a loop while the
// host thread creates, edits and destroys osteotomies with asynchronous and synchronous observers, a
// third thread adds and removes observers on the asynchronous center (and is refused on the
// synchronous one, which belongs to the host thread), and a fourth flips the blocked flag. Meant for
// ThreadSanitizer (and AddressSanitizer): a job that touches a destroyed osteotomy, a callback still
// running after its removal, or a refusal that touches the registry is a report there; the counts
// below hold in any build.

#include "support/LogCapture.h"
#include "support/Meshes.h"
#include "support/NotificationRecorder.h"
#include <ObjectInterfaces.h>
#include <UIOsteotomy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Jask::NotificationCenter;
using Kol::DataModel::UIOsteotomy;
using Clock = std::chrono::steady_clock;

constexpr auto StressTime = std::chrono::milliseconds(1500);
const std::wstring StressType = L"Stress";

std::unique_ptr<UIOsteotomy> MakeOsteotomy() {
    return std::make_unique<UIOsteotomy>(StressType, Kol::DataModel::HandlerMap{{L"H", {0.0, 0.0, 0.0}}},
                                         KolTest::MakeTetrahedron(), 1.0);
}

// What an observer may do with a subject on any thread: its lock and its type never change under it
// while it lives. Reading them from a destroyed osteotomy is what the sanitizers report.
bool LooksAlive(const NotificationCenter::ISubject* subject) {
    if (subject == nullptr) {
        return true;
    }
    const auto* osteotomy = dynamic_cast<const UIOsteotomy*>(subject);
    return osteotomy != nullptr && !subject->AreNotificationsLocked() && osteotomy->GetType() == StressType;
}

// Counts per kind; freed right after its observers are removed, so that a callback still running
// on another thread would write to freed memory.
struct Tally {
    std::atomic<long> perKind[3] = {};
    std::atomic<long> broken{0};
};

std::vector<NotificationCenter::ObserverId>
Observe(NotificationCenter& center, const NotificationCenter::ISubject* subject, Tally& tally) {
    std::vector<NotificationCenter::ObserverId> ids;
    const char* const kinds[] = {KolTest::GeometryChanged, KolTest::ObjectChanged, KolTest::BaseNotification};
    for (int kind = 0; kind < 3; ++kind) {
        ids.push_back(
            center.AddObserver(KolTest::KeyName(kinds[kind]), subject,
                               [&tally, kind](const NotificationCenter::_BaseInternalNotification& n) {
                                   tally.perKind[kind].fetch_add(1, std::memory_order_relaxed);
                                   if (!LooksAlive(n.subject)) {
                                       tally.broken.fetch_add(1, std::memory_order_relaxed);
                                   }
                               }));
    }
    return ids;
}

void Forget(NotificationCenter& center, const std::vector<NotificationCenter::ObserverId>& ids) {
    for (const NotificationCenter::ObserverId id : ids) {
        center.RemoveObserver(id);
    }
}

class NotificationThreads : public KolTest::DefaultCentersTest {
protected:
    void Join() {
        stop = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
    void TearDown() override {
        Join();
        KolTest::DefaultCentersTest::TearDown();
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

TEST_F(NotificationThreads, QueueOnAnotherThread_LifetimesObserverChangesAndBlocking_EveryJobWholeAndSafe) {
    // Hears every job from start to end: each delivers all three kinds, about a live osteotomy or none.
    Tally everyJob;
    const auto everyJobIds = Observe(AsyncCenter(), nullptr, everyJob);
    // Hears every edit on the host thread while the churn below is refused on this center.
    Tally everyEdit;
    const auto everyEditIds = Observe(SyncCenter(), nullptr, everyEdit);
    std::atomic<long> jobsRun{0};

    threads.emplace_back([&] {
        while (!stop) {
            jobsRun += static_cast<long>(AsyncCenter().RunQueuedJobs());
        }
    });
    threads.emplace_back([&] {
        for (bool blocked = true; !stop; blocked = !blocked) {
            AsyncCenter().SetBlocked(blocked);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        AsyncCenter().SetBlocked(false);
    });
    std::atomic<long> churnBroken{0};
    std::atomic<long> syncRefused{0};
    std::atomic<long> syncAccepted{0};
    threads.emplace_back([&] {
        while (!stop) {
            auto tally = std::make_unique<Tally>();
            const auto asyncIds = Observe(AsyncCenter(), nullptr, *tally);
            try {
                Observe(SyncCenter(), nullptr, *tally);
                ++syncAccepted;
            } catch (const std::logic_error&) {
                ++syncRefused;
            }
            try {
                SyncCenter().RemoveObserver(everyEditIds.front());
                ++syncAccepted;
            } catch (const std::logic_error&) {
                ++syncRefused;
            }
            std::this_thread::yield();
            Forget(AsyncCenter(), asyncIds);
            churnBroken += tally->broken;
        }
    });

    long edits = 0;
    long subjectBroken = 0;
    const auto deadline = Clock::now() + StressTime;
    while (Clock::now() < deadline) {
        std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
        auto tally = std::make_unique<Tally>();
        const auto ids = Observe(AsyncCenter(), osteotomy.get(), *tally);
        for (int i = 0; i < 4; ++i) {
            osteotomy->SetThickness(1.0 + i);
            ++edits;
        }
        std::unique_ptr<UIOsteotomy> clone(osteotomy->Clone());
        clone->SetThickness(9.0);
        ++edits;
        osteotomy.reset(); // its jobs may be running on the queue thread just now
        Forget(AsyncCenter(), ids);
        subjectBroken += tally->broken;
        tally.reset();
        clone.reset();
    }
    Join();
    jobsRun += static_cast<long>(AsyncCenter().RunQueuedJobs());
    Forget(AsyncCenter(), everyJobIds);
    Forget(SyncCenter(), everyEditIds);

    EXPECT_GT(edits, 0);
    EXPECT_GT(jobsRun, 0);
    EXPECT_LE(jobsRun, edits);
    for (const auto& count : everyJob.perKind) {
        EXPECT_EQ(count.load(), jobsRun) << "every job delivers all three kinds";
    }
    EXPECT_EQ(everyJob.broken.load(), 0);
    EXPECT_EQ(subjectBroken, 0);
    EXPECT_EQ(churnBroken.load(), 0);
    for (const auto& count : everyEdit.perKind) {
        EXPECT_EQ(count.load(), edits) << "the refused changes left the synchronous observers as they were";
    }
    EXPECT_EQ(everyEdit.broken.load(), 0);
    EXPECT_GT(syncRefused.load(), 0);
    EXPECT_EQ(syncAccepted.load(), 0);
}

// The synchronous center belongs to the host thread: changing its observers on another thread is a
// contract violation, refused with a record and std::logic_error before the registry is touched.
TEST_F(NotificationThreads, SyncCenterChangedOnAnotherThread_RefusedWithRecordAndRegistryUnchanged) {
    using Change = std::function<void()>;
    const std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
    KolTest::NotificationRecorder sync(SyncCenter(), osteotomy.get());
    int heard = 0;
    const NotificationCenter::ObserverId id =
        SyncCenter().AddObserver<Orba::IObject::GeometryChanged>(nullptr, [&heard](const auto&) { ++heard; });
    const struct {
        const char* operation;
        Change change;
    } rows[] = {
        {"AddObserver",
         [&] {
             SyncCenter().AddObserver<Orba::IObject::GeometryChanged>(nullptr,
                                                                      [&heard](const auto&) { ++heard; });
         }},
        {"RemoveObserver", [&] { SyncCenter().RemoveObserver(id); }},
        {"RemoveAllObservers", [&] { SyncCenter().RemoveAllObservers(); }},
        {"SetOwnerThread", [&] { SyncCenter().SetOwnerThread(std::this_thread::get_id()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        const KolTest::LogCapture log({Tavmir::Logger::Fatal});
        std::string refusal;
        std::thread([&] {
            try {
                row.change();
            } catch (const std::logic_error& error) {
                refusal = error.what();
            }
        }).join();

        EXPECT_NE(
            refusal.find(std::string("NotificationCenterSync::") + row.operation + ": called on a thread"),
            std::string::npos)
            << refusal;
        ASSERT_EQ(log.Records().size(), 1u);
        const Tavmir::LogRecord& record = log.Records()[0];
        EXPECT_EQ(record.level, Tavmir::Logger::Fatal);
        EXPECT_EQ(record.category, L"Tavmir");
        EXPECT_EQ(record.message.toStdString(), refusal);

        EXPECT_EQ(SyncCenter().GetOwnerThread(), std::this_thread::get_id());
        sync.Clear();
        heard = 0;
        osteotomy->SetThickness(2.0);
        EXPECT_EQ(sync.Deliveries(), KolTest::Announcement(osteotomy.get()));
        EXPECT_EQ(heard, 1) << "the observer of every subject is still there, and nothing was added";
    }
    EXPECT_TRUE(SyncCenter().RemoveObserver(id));
}

// The owner may hand the synchronous center over to another thread, which then owns it alone.
TEST_F(NotificationThreads, SyncCenterHandedOver_NewOwnerChangesItAndTheFormerIsRefused) {
    const std::thread::id host = std::this_thread::get_id();
    std::atomic<bool> handedOver{false};
    std::atomic<bool> checked{false};
    bool addedThere = false;
    std::thread worker([&] {
        while (!handedOver) {
            std::this_thread::yield();
        }
        try {
            const NotificationCenter::ObserverId id =
                SyncCenter().AddObserver<Jask::BaseNotification>(nullptr, [](const auto&) {});
            addedThere = SyncCenter().RemoveObserver(id);
            SyncCenter().SetOwnerThread(host);
            checked = true;
        } catch (const std::logic_error&) {
        }
    });
    SyncCenter().SetOwnerThread(worker.get_id());
    EXPECT_THROW(SyncCenter().RemoveAllObservers(), std::logic_error);
    handedOver = true;
    worker.join();

    EXPECT_TRUE(checked);
    EXPECT_TRUE(addedThere);
    EXPECT_EQ(SyncCenter().GetOwnerThread(), host);
    SyncCenter().RemoveAllObservers();
}

// An observer that destroys its own subject from inside the job: the job goes on without touching
// it, delivering the remaining kinds with no subject.
TEST_F(NotificationThreads, AsyncObserverDestroysTheSubject_RemainingKindsWithoutSubject) {
    std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
    const NotificationCenter::ISubject* const subject = osteotomy.get();
    AsyncCenter().AddObserver<Orba::IObject::GeometryChanged>(nullptr,
                                                              [&](const auto&) { osteotomy.reset(); });
    const KolTest::NotificationRecorder async(AsyncCenter(), nullptr);

    osteotomy->SetThickness(2.0);
    EXPECT_EQ(AsyncCenter().RunQueuedJobs(), 1u);

    EXPECT_EQ(osteotomy, nullptr);
    EXPECT_EQ(async.Deliveries(), (std::vector<KolTest::Delivery>{{KolTest::GeometryChanged, subject},
                                                                  {KolTest::ObjectChanged, nullptr},
                                                                  {KolTest::BaseNotification, nullptr}}));
}

// Removal from another thread while a callback runs: RemoveObserver returns only once the call has
// finished, and the callback is not called again.
TEST_F(NotificationThreads, RemoveObserver_WhileItsCallbackRunsElsewhere_WaitsForTheCall) {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    const NotificationCenter::ObserverId id =
        AsyncCenter().AddObserver<Jask::BaseNotification>(nullptr, [&](const auto&) {
            ++calls;
            entered = true;
            while (!release) {
                std::this_thread::yield();
            }
            finished = true;
        });
    const std::unique_ptr<UIOsteotomy> osteotomy = MakeOsteotomy();
    osteotomy->SetThickness(2.0);
    osteotomy->SetThickness(3.0);
    threads.emplace_back([&] { AsyncCenter().RunQueuedJobs(); });
    while (!entered) {
        std::this_thread::yield();
    }

    std::thread remover([&] {
        EXPECT_TRUE(AsyncCenter().RemoveObserver(id));
        EXPECT_TRUE(finished) << "returned while the callback was still running";
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
    remover.join();
    Join();

    EXPECT_EQ(calls.load(), 1) << "the second job runs after the removal";
}

} // namespace
