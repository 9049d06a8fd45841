#pragma once

#include "KolHostExport.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Kol::DataModel {
// The data-model library announces its changes through the centers' private delivery, observer
// query and job queue.
class Announcer;
} // namespace Kol::DataModel

namespace Jask {

// The most general notification kind. Notifications are empty records: a delivery carries only
// its kind (the key it is delivered under) and its subject.
struct BaseNotification {};

// A notification kind as the centers know it: its key, the run-time type name of the kind, and the
// index the process gave that key when it was first used. The name lives as long as the process.
struct KindKey {
    std::size_t index = 0;
    const char* name = nullptr;
};

// A registry of observers per notification kind, for one subject or for every subject. Kinds are
// identified by their key (KeyOf), resolved to an index once, so that a delivery compares no
// strings. Callbacks run on the delivering thread and may add and remove observers; an observer
// added during a delivery is not called by it, one removed is not called again.
//
// Threads: a center is one of two kinds.
// - Shared by every thread (a plain NotificationCenter, and NotificationCenterAsync): every
//   operation is safe from any thread at any time, also while another thread delivers or runs the
//   queue. Callbacks run with no lock of the center held. Once RemoveObserver (or
//   RemoveAllObservers) returns, the observer is not called again and a call of it running on
//   another thread has finished; a call running on the removing thread itself (a callback removing
//   itself) finishes afterwards, with its callback kept alive until then. So a callback must not
//   wait for a thread that is removing it.
// - Owned by one thread (NotificationCenterSync): see there. Its deliveries take no lock.
class KOLHOST_EXPORT NotificationCenter {
public:
    // Something that notifications are about. Its notifications can be locked (silenced); locks
    // nest, and a copy of a subject starts unlocked. Safe from any thread.
    class KOLHOST_EXPORT ISubject {
    public:
        ISubject() = default;
        ISubject(const ISubject&) {}
        ISubject& operator=(const ISubject&) { return *this; }
        virtual ~ISubject();

        bool AreNotificationsLocked() const { return lockCount.load(std::memory_order_acquire) > 0; }
        void LockNotifications() { lockCount.fetch_add(1, std::memory_order_acq_rel); }
        void UnlockNotifications();

    private:
        std::atomic<int> lockCount{0};
    };

    // What an observer receives, filled afresh before every delivery.
    struct _BaseInternalNotification {
        const ISubject* subject = nullptr;
        const BaseNotification* notification = nullptr;
    };

    using Callback = std::function<void(const _BaseInternalNotification&)>;
    using ObserverId = std::uint64_t;

    // A center shared by every thread.
    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    virtual ~NotificationCenter();

    // The key of a kind; resolved once per kind and module (under a lock the first time only).
    template <class Kind> static const KindKey& KeyOf() {
        static const KindKey key = InternKey(typeid(Kind).name());
        return key;
    }
    // The key with this name, given an index on first use. Safe from any thread.
    static KindKey InternKey(std::string_view name);

    // subject == nullptr observes the kind for every subject.
    ObserverId AddObserver(const KindKey& kind, const ISubject* subject, Callback callback);
    ObserverId AddObserver(std::string_view kindKey, const ISubject* subject, Callback callback) {
        return AddObserver(InternKey(kindKey), subject, std::move(callback));
    }
    template <class Kind> ObserverId AddObserver(const ISubject* subject, Callback callback) {
        return AddObserver(KeyOf<Kind>(), subject, std::move(callback));
    }
    bool RemoveObserver(ObserverId id);
    void RemoveAllObservers();

protected:
    // Who may change the registry, and so what a delivery pays for it.
    enum class Confinement {
        AnyThread,   // a lock per look-up and a pin per called observer
        OwnerThread, // nothing: only the owner thread changes the registry or delivers
    };
    explicit NotificationCenter(Confinement confinement);

    // The owner thread of a center owned by one thread; no thread before the first is recorded.
    std::thread::id GetOwnerThread() const { return owner.load(std::memory_order_acquire); }
    void SetOwnerThread(std::thread::id thread);

private:
    friend class Kol::DataModel::Announcer;

    // Delivers at once to the observers of the kind for record.subject and for every subject, in
    // the order they were added. A kind that nobody observes costs one read.
    void _NotifyObservers(_BaseInternalNotification& record, const KindKey& kind) {
        if (MayHaveObservers(kind)) {
            if (confinement == Confinement::OwnerThread) {
                NotifyOnOwnerThread(record, kind);
            } else {
                _NotifyObserversOfKind(record, kind);
            }
        }
    }
    // True when an observer of the kind exists for the subject (or for every subject). Allocates
    // nothing; takes the registry's lock only when the kind has observers at all.
    bool _HasObservers(const ISubject* subject, const KindKey& kind) const {
        return MayHaveObservers(kind) && _HasObserversOfKind(subject, kind);
    }

    // One registered observer, on the heap so that a running callback stays where it is. On a shared
    // center a delivery pins it under the lock before it calls it without, so that the entry and its
    // callback outlive the call even if it is removed meanwhile.
    struct Observer {
        Observer(ObserverId id, const ISubject* subject, Callback callback)
            : id(id)
            , subject(subject)
            , callback(std::move(callback)) {}

        ObserverId id;
        const ISubject* const subject;
        const Callback callback;
        std::uint32_t pins = 0;           // guarded by the registry lock
        std::atomic<bool> removed{false}; // set under the registry lock
    };

    // An observer as its kind's list holds it: what a delivery compares, beside the entry itself.
    struct Slot {
        ObserverId id;
        const ISubject* subject;
        std::unique_ptr<Observer> observer; // null: removed during a delivery on an owner-thread center
    };
    using ObserverList = std::vector<std::unique_ptr<Observer>>;
    using SlotList = std::vector<Slot>;
    class Delivery;

    // Guards the registry of a shared center for the moment of a look-up or change; never held
    // while a callback runs. A spin lock: it is held for a few instructions, and taking it costs one atomic
    // exchange.
    class RegistryLock {
    public:
        void lock() {
            if (locked.exchange(true, std::memory_order_acquire)) {
                LockContended();
            }
        }
        void unlock() { locked.store(false, std::memory_order_release); }

    private:
        void LockContended();
        std::atomic<bool> locked{false};
    };

    // False when the center certainly has no observer at all; read without the lock.
    bool MayHaveObservers() const { return observerCount.load(std::memory_order_relaxed) != 0; }
    // False when the kind certainly has no observer; read without the lock.
    bool MayHaveObservers(const KindKey& kind) const {
        return kind.index >= CountedKinds || kindCounts[kind.index].load(std::memory_order_relaxed) != 0;
    }
    void _NotifyObserversOfKind(_BaseInternalNotification& record, const KindKey& kind);
    // Walks the list by position: nothing leaves it while a delivery runs (removed observers leave
    // their slots empty), and observers added meanwhile go after the positions it walks.
    void NotifyOnOwnerThread(_BaseInternalNotification& record, const KindKey& kind) {
        if (kind.index >= observers.size()) {
            return;
        }
        struct Depth {
            explicit Depth(NotificationCenter& center)
                : center(center) {
                ++center.deliveryDepth;
            }
            ~Depth() {
                if (--center.deliveryDepth == 0 && !center.retired.empty()) {
                    center.Compact();
                }
            }
            NotificationCenter& center;
        } depth(*this);
        const std::size_t count = observers[kind.index].size();
        for (std::size_t i = 0; i < count; ++i) {
            // Indexed anew for every observer: a callback may add kinds or observers, moving the lists.
            const Slot& slot = observers[kind.index][i];
            if (slot.observer != nullptr && (slot.subject == nullptr || slot.subject == record.subject)) {
                slot.observer->callback(record);
            }
        }
    }
    bool _HasObserversOfKind(const ISubject* subject, const KindKey& kind) const;

    // Refuses a registry change on a center owned by another thread (a contract violation: a log
    // record at level 0, then std::logic_error); the first thread to change it becomes its owner.
    void CheckThread(const char* operation);
    // The registry's lock on a shared center; none on a center owned by one thread.
    std::unique_lock<RegistryLock> LockRegistry() const;
    void CountRemoved(std::size_t kind);
    // Marks the entries taken out of the registry as removed (the lock held), waits until no other
    // thread's delivery holds them, and gives back those that may be freed now.
    ObserverList Withdraw(std::unique_lock<RegistryLock>& lock, ObserverList entries);
    // Erases the slots emptied during the deliveries of an owner-thread center, once none runs.
    void Compact();

    const Confinement confinement;
    std::atomic<std::thread::id> owner{std::thread::id()};
    mutable RegistryLock registryLock; // guards everything below except the counts
    std::condition_variable_any pinsReleased;
    // Observers per kind index, in the order they were added (ascending ids). On an owner-thread
    // center, a slot whose observer was removed during a delivery stays, empty, until none runs:
    // its deliveries walk the lists by position.
    std::vector<SlotList> observers;
    // Removed while the removing thread's own delivery held them; freed when it lets them go (on a
    // shared center) or when the outermost delivery ends (on an owner-thread center).
    ObserverList retired;
    // The deliveries running now, on every thread (shared center).
    Delivery* deliveries = nullptr;
    // Deliveries running now, nested (owner-thread center; always 0 on a shared one).
    int deliveryDepth = 0;
    ObserverId nextId = 1;
    // Observers per kind for the first kinds of the process, so that a kind nobody observes costs
    // one read.
    static constexpr std::size_t CountedKinds = 64;
    std::array<std::atomic<std::uint32_t>, CountedKinds> kindCounts{};
    std::atomic<std::uint32_t> observerCount{0};
};

// Delivers inside the call that announces, so on the thread that edits: the host thread that owns
// the object tree. The center belongs to that thread (its owner): adding and removing observers on
// another thread is a contract violation, refused before the registry is touched with a log record
// at level 0 (category "Tavmir") and std::logic_error. The owner is the first thread that adds or
// removes observers, unless the host names it first with SetOwnerThread. Deliveries are not
// checked (they take no lock and no pin): announce only on the owner thread. An observer removed
// during a delivery is not called again; its callback stays alive until the outermost delivery
// ends, so a callback may remove itself.
class KOLHOST_EXPORT NotificationCenterSync : public NotificationCenter {
public:
    NotificationCenterSync()
        : NotificationCenter(Confinement::OwnerThread) {}

    static NotificationCenterSync& GetDefaultCenter();

    using NotificationCenter::GetOwnerThread;
    // Makes the thread the owner; refused like a registry change when another thread owns the
    // center. The owner may hand the center over (or give it up with std::thread::id()); the
    // handover must happen while no other thread uses the center.
    using NotificationCenter::SetOwnerThread;
};

// Queues deferred jobs that the host application runs when it chooses (RunQueuedJobs), on any
// thread. The center is shared by every thread: observers may be added and removed on any thread,
// also while another runs the queue; jobs may be appended on one thread while another runs the
// queue, and the blocked flag may be set from any thread.
class KOLHOST_EXPORT NotificationCenterAsync : public NotificationCenter {
public:
    using Job = std::function<void()>;

    static NotificationCenterAsync& GetDefaultCenter();

    // Runs and removes, in order, the jobs queued when the call began. If a job throws, the jobs
    // after it stay queued, ahead of any queued meanwhile, and the exception propagates. The
    // queue's storage is kept from run to run, so that appending a job allocates nothing of the
    // queue's own.
    std::size_t RunQueuedJobs();
    std::size_t GetQueuedJobCount() const;
    void DiscardQueuedJobs();

    // While set, the center accepts no new jobs.
    void SetBlocked(bool value) { blocked.store(value, std::memory_order_release); }
    bool IsBlocked() const { return blocked.load(std::memory_order_acquire); }

private:
    friend class Kol::DataModel::Announcer;

    // Guarded by jobMutex; new jobs go at the end.
    std::vector<Job> jobQueue;
    // Guarded by jobMutex: empty storage kept from the last run for the next queue.
    std::vector<Job> spareQueue;
    mutable std::mutex jobMutex;
    std::atomic<bool> blocked{false};
};

} // namespace Jask
