#pragma once

#include "Handle.h"
#include "KolHostExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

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
// strings. Observers are called on the thread that delivers; they may add or remove observers while
// they run.
class KOLHOST_EXPORT NotificationCenter {
public:
    // Something that notifications are about. Its notifications can be locked (silenced); locks
    // nest, and a copy of a subject starts unlocked.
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

    NotificationCenter() = default;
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

private:
    friend class NotificationCenterSync;
    friend class NotificationCenterAsync;

    // Delivers at once to the observers of the kind for record.subject and for every subject.
    void _NotifyObservers(_BaseInternalNotification& record, const KindKey& kind);
    // True when an observer of the kind exists for the subject (or for every subject).
    // Allocates nothing and takes no lock.
    bool _HasObservers(const ISubject* subject, const KindKey& kind) const;

    // Delivers the kinds in order with one shared record; the subject's lock is asked before every
    // kind, and a lock set meanwhile (by an observer, say) ends the delivery.
    template <class... Kinds> void _DeliverKinds(const ISubject* subject, const BaseNotification& record) {
        if (liveObservers == 0) {
            return; // nobody to tell (the lock would only silence nobody)
        }
        _BaseInternalNotification internal;
        auto deliverOne = [&](const KindKey& kind) {
            if (subject != nullptr && subject->AreNotificationsLocked()) {
                return false;
            }
            if (kind.index < observers.size() && !observers[kind.index].empty()) {
                internal.subject = subject;
                internal.notification = &record;
                _NotifyObservers(internal, kind);
            }
            return true;
        };
        (deliverOne(KeyOf<Kinds>()) && ...);
    }

    struct Observer {
        ObserverId id;
        const ISubject* subject;
        // On the heap, so that a callback running while its list grows stays where it is; null once
        // removed during a delivery (the entry is erased when the outermost delivery ends).
        std::unique_ptr<Callback> callback;
    };
    // Erases removed entries and releases retired callbacks.
    void _Compact();

    // Observers per kind index. A delivery indexes anew after every callback: a callback may add
    // kinds (moving the lists) or observers (moving the entries).
    std::vector<std::vector<Observer>> observers;
    std::size_t liveObservers = 0;
    // Callbacks removed while a delivery runs, kept alive until it ends.
    std::vector<std::unique_ptr<Callback>> retired;
    ObserverId nextId = 1;
    int deliveryDepth = 0;
};

// Delivers inside the call that announces.
class KOLHOST_EXPORT NotificationCenterSync : public NotificationCenter {
public:
    static NotificationCenterSync& GetDefaultCenter();

    template <class... Kinds> void DeliverNow(const ISubject* subject) {
        const BaseNotification record;
        _DeliverKinds<Kinds...>(subject, record);
    }
};

// Queues deferred jobs that the host application runs when it chooses (RunQueuedJobs). Jobs may be
// appended on one thread while another runs the queue, and the blocked flag may be set from any
// thread. The observer registry is not guarded: add and remove observers only while no other thread
// posts or runs jobs on this center.
class KOLHOST_EXPORT NotificationCenterAsync : public NotificationCenter {
public:
    using Job = std::function<void()>;

    static NotificationCenterAsync& GetDefaultCenter();

    // Finds out later whether a subject still exists, without keeping it alive.
    class HandleReference {
    public:
        HandleReference() = default;
        HandleReference(std::shared_ptr<const Orba::IHandle> handle, const Orba::IHandleOwner* owner)
            : handle(std::move(handle))
            , owner(owner) {}
        HandleReference(const HandleReference&) = default;
        HandleReference& operator=(const HandleReference&) = default;
        HandleReference(HandleReference&& other) noexcept
            : handle(std::move(other.handle))
            , owner(std::exchange(other.owner, nullptr)) {}
        HandleReference& operator=(HandleReference&& other) noexcept {
            handle = std::move(other.handle);
            owner = std::exchange(other.owner, nullptr);
            return *this;
        }

        // The owner while its handle says it lives, otherwise null.
        const Orba::IHandleOwner* Resolve() const {
            return handle && handle->IsAlive() != 0 ? owner : nullptr;
        }
        const std::shared_ptr<const Orba::IHandle>& GetHandle() const { return handle; }

    private:
        std::shared_ptr<const Orba::IHandle> handle;
        const Orba::IHandleOwner* owner = nullptr;
    };

    // One deferred announcement of the kinds about a subject.
    template <class... Kinds> class DeferredJob {
    public:
        DeferredJob(NotificationCenterAsync& center, HandleReference subject)
            : center(&center)
            , subject(std::move(subject)) {}

        void operator()() {
            const ISubject* resolved = nullptr;
            if (const Orba::IHandleOwner* owner = subject.Resolve()) {
                resolved = dynamic_cast<const ISubject*>(owner);
            }
            center->_DeliverKinds<Kinds...>(resolved, record);
        }

    private:
        NotificationCenterAsync* center;
        HandleReference subject;
        BaseNotification record;
    };

    // Queues one job announcing the kinds, unless the center is blocked, the subject's
    // notifications are locked, or no observer of any of the kinds exists for the subject. Those
    // refusals come first: a refused posting takes no lock and allocates nothing.
    template <class... Kinds> void PostDeferred(const ISubject* subject) {
        if (blocked.load(std::memory_order_acquire)) {
            return;
        }
        if (subject != nullptr && subject->AreNotificationsLocked()) {
            return;
        }
        if (liveObservers == 0 || !(_HasObservers(subject, KeyOf<Kinds>()) || ...)) {
            return;
        }
        const Orba::IHandleOwner* owner = dynamic_cast<const Orba::IHandleOwner*>(subject);
        HandleReference reference(owner != nullptr ? owner->GetHandle() : nullptr, owner);
        Job job(DeferredJob<Kinds...>(*this, std::move(reference)));
        const std::lock_guard<std::mutex> lock(jobMutex);
        jobQueue.push_back(std::move(job));
    }

    // Runs and removes, in order, the jobs queued when the call began. If a job throws, the jobs
    // after it stay queued, ahead of any queued meanwhile, and the exception propagates.
    std::size_t RunQueuedJobs();
    std::size_t GetQueuedJobCount() const;
    void DiscardQueuedJobs();

    void SetBlocked(bool value) { blocked.store(value, std::memory_order_release); }
    bool IsBlocked() const { return blocked.load(std::memory_order_acquire); }

private:
    std::vector<Job> jobQueue;
    mutable std::mutex jobMutex;
    std::atomic<bool> blocked{false};
};

} // namespace Jask
