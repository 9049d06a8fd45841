/*
 * Keeps observers per notification kind, delivers to them on centers shared between threads, and
 * runs a queue of deferred jobs. A shared delivery loops over three steps: pin a batch of
 * observers under the registry lock, call them without it, then let the batch go. Removal takes an
 * entry out of its list and marks it removed, and a delivery tests that mark before calling. An
 * owner-thread center uses neither lock nor pins; entries removed during its deliveries wait in
 * the retired list until Compact. Lists stay sorted by ascending id, which the binary searches and
 * the resuming of a delivery rely on.
 */
#include "NotificationCenter.h"

#include "Logger.h"

#include <QString>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace Jask {

NotificationCenter::ISubject::~ISubject() = default;

// The count does not go below zero: an unlock without a matching lock leaves 0 as it is, so a
// later lock still silences the subject. With two locks held, one call takes 2 to 1 and the
// subject stays locked. A failed exchange reloads current, so the test for zero is repeated on the
// fresh value.
void NotificationCenter::ISubject::UnlockNotifications() {
    int current = lockCount.load(std::memory_order_acquire);
    while (current > 0 && !lockCount.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
}

namespace {

// The process's kind keys; never shrinks, so names and indexes stay valid.
struct KeyTable {
    std::mutex mutex;
    // A deque, because appending to it does not move the strings already there; the map's keys and
    // the names given out in KindKey point into them.
    std::deque<std::string> names;
    std::map<std::string_view, std::size_t> indexes;
};

KeyTable& Keys() {
    // Built on first use, so a key can be interned while another module's statics are still being
    // initialised.
    static KeyTable table;
    return table;
}

// The contract-violation report of a registry change on a thread that does not own the center.
[[noreturn]] void RefuseForeignThread(const char* operation) {
    const std::string message = std::string("NotificationCenterSync::") + operation +
                                ": called on a thread that does not own the synchronous notification "
                                "center; its observers are added and removed on the host thread that "
                                "owns the object tree";
    // Only the log record depends on the logging level; the exception is thrown either way, so the
    // caller cannot go on to the registry.
    if (Tavmir::Logger::_Detail::_IsLoggingEnabledInLoggingManager(Tavmir::Logger::Fatal)) {
        Tavmir::BaseLogger record(L"Tavmir", Tavmir::Logger::Fatal, QString::fromStdString(message));
        record.SetProperty(L"_source",
                           QString::fromUtf8(__FILE__).toStdWString() + L":" + std::to_wstring(__LINE__));
    }
    throw std::logic_error(message);
}

} // namespace

// One delivery of one kind: the observers it has pinned, a batch at a time. It is listed with the
// center while it holds pins, so that a removal knows which pins are its own thread's and does not
// wait for those.
class NotificationCenter::Delivery {
public:
    static constexpr std::size_t BatchSize = 8;

    explicit Delivery(NotificationCenter& center)
        : center(center) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    // After a normal run the last Release has unlisted the delivery and little is left to do. The
    // work here is for a callback that threw, with its batch still pinned, and for a last batch
    // that came up empty because its observers were removed in between.
    ~Delivery() {
        if (listed) {
            const std::lock_guard<RegistryLock> lock(center.registryLock);
            ReleaseLocked();
            Unlist();
        }
        DropFreed();
    }

    // Pins the next observers of the kind for the subject (ids after `after`, up to `last`).
    // Returns whether more remain beyond the batch.
    bool PinNext(const KindKey& kind, const ISubject* subject, ObserverId& after, ObserverId& last) {
        // Pins are taken under the same lock that removals hold, so an observer found in the list
        // cannot be freed before its pin counts.
        const std::lock_guard<RegistryLock> lock(center.registryLock);
        if (last == 0) {
            last = center.nextId - 1; // observers added from now on are not called by this delivery
        }
        count = 0;
        if (kind.index >= center.observers.size()) {
            return false;
        }
        const SlotList& list = center.observers[kind.index];
        // Resumes by id and not by position, since the list may have changed while no lock was
        // held. With ids 3, 5 and 9 and after = 5, the search lands on 9, even if 5 has been
        // erased meanwhile. Ids start at 1, so 0 stands for a delivery that has not begun.
        auto next = after == 0
                        ? list.begin()
                        : std::upper_bound(list.begin(), list.end(), after,
                                           [](ObserverId key, const Slot& slot) { return key < slot.id; });
        bool more = false;
        for (; next != list.end() && next->id <= last; ++next) {
            if (next->subject != nullptr && next->subject != subject) {
                continue;
            }
            // Tested after the subject filter, so more is set only when a further matching
            // observer exists: eight matches make one full batch and return false, a ninth returns
            // true and is left for the next call.
            if (count == BatchSize) {
                more = true;
                break;
            }
            ++next->observer->pins;
            batch[count++] = next->observer.get();
            after = next->id;
        }
        // Listed with its first pins only; a delivery that finds no observer never enters the
        // list. Later batches find it listed already.
        if (count > 0 && !listed) {
            thread = std::this_thread::get_id();
            outer = center.deliveries;
            center.deliveries = this;
            listed = true;
        }
        return more;
    }

    // Lets the batch go; the delivery stays listed when more batches follow.
    void Release(bool more) {
        if (count == 0) {
            // An empty batch has no pins to give back; if the delivery is still listed from an
            // earlier batch, the destructor unlists it.
            return;
        }
        {
            const std::lock_guard<RegistryLock> lock(center.registryLock);
            ReleaseLocked();
            if (!more) {
                Unlist();
            }
        }
        DropFreed();
    }

    // Call with the registry lock held: it reads the batches of other deliveries, which change
    // only under that lock. The result can exceed one, as when a callback announces its own kind
    // again and the nested delivery pins the same observer.
    static std::uint32_t PinsHeldHere(const NotificationCenter& center, const Observer* observer) {
        const std::thread::id here = std::this_thread::get_id();
        std::uint32_t held = 0;
        for (const Delivery* delivery = center.deliveries; delivery != nullptr; delivery = delivery->outer) {
            if (delivery->thread == here) {
                held += static_cast<std::uint32_t>(
                    std::count(delivery->batch, delivery->batch + delivery->count, observer));
            }
        }
        return held;
    }

    Observer* batch[BatchSize]; // [0, count) pinned
    std::size_t count = 0;

private:
    // Needs the registry lock. Setting count to 0 at the end makes a second call harmless, so the
    // destructor may follow a Release.
    void ReleaseLocked() {
        bool lastPinOfRemoved = false;
        for (std::size_t i = 0; i < count; ++i) {
            Observer& observer = *batch[i];
            if (--observer.pins == 0 && observer.removed.load(std::memory_order_relaxed)) {
                lastPinOfRemoved = true;
                const auto found =
                    std::find_if(center.retired.begin(), center.retired.end(),
                                 [&](const std::unique_ptr<Observer>& o) { return o.get() == &observer; });
                if (found != center.retired.end()) {
                    // Freed once the lock is gone: a callback's destructor may come back.
                    freed[freedCount++] = found->release();
                    center.retired.erase(found);
                }
            }
        }
        count = 0;
        if (lastPinOfRemoved) {
            center.pinsReleased.notify_all();
        }
    }

    // The delivery need not be at the head, as threads finish in any order. If A is listed and
    // then B, the list is B, A; when A ends first, the walk reaches B's outer link and points it
    // past A.
    void Unlist() {
        for (Delivery** link = &center.deliveries; *link != nullptr; link = &(*link)->outer) {
            if (*link == this) {
                *link = outer;
                break;
            }
        }
        listed = false;
    }

    NotificationCenter& center;
    std::thread::id thread;
    Delivery* outer = nullptr;
    bool listed = false;
    // Call without the registry lock, which is not recursive: a callback's destructor that came
    // back to the center would spin on it forever.
    void DropFreed() {
        for (; freedCount > 0; --freedCount) {
            delete freed[freedCount - 1];
        }
    }

    // Retired entries whose last pin this delivery let go, freed once the lock is gone.
    Observer* freed[BatchSize];
    std::size_t freedCount = 0;
};

void NotificationCenter::RegistryLock::LockContended() {
    for (int spins = 0; locked.exchange(true, std::memory_order_acquire); ++spins) {
        // Waits on a plain read, and tries the exchange again only once the lock looks free, so
        // that waiting threads do not keep taking the cache line from the holder.
        while (locked.load(std::memory_order_relaxed)) {
            if (spins > 64) {
                std::this_thread::yield();
            }
        }
    }
}

NotificationCenter::NotificationCenter()
    : NotificationCenter(Confinement::AnyThread) {}

NotificationCenter::NotificationCenter(Confinement confinement)
    : confinement(confinement) {}

NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::CheckThread(const char* operation) {
    if (confinement != Confinement::OwnerThread) {
        return;
    }
    const std::thread::id here = std::this_thread::get_id();
    // A default thread id means no owner. The exchange therefore succeeds only on an unowned
    // center and claims it for this thread; when it fails, it leaves the actual owner in current
    // for the second test.
    std::thread::id current;
    if (owner.compare_exchange_strong(current, here, std::memory_order_acq_rel) || current == here) {
        return;
    }
    RefuseForeignThread(operation);
}

void NotificationCenter::SetOwnerThread(std::thread::id thread) {
    const std::thread::id here = std::this_thread::get_id();
    std::thread::id current = owner.load(std::memory_order_acquire);
    do {
        // Repeated after every failed exchange, which reloads current, so an owner recorded by
        // another thread in the meantime is refused and not overwritten.
        if (current != std::thread::id() && current != here) {
            RefuseForeignThread("SetOwnerThread");
        }
    } while (!owner.compare_exchange_weak(current, thread, std::memory_order_acq_rel));
}

std::unique_lock<NotificationCenter::RegistryLock> NotificationCenter::LockRegistry() const {
    if (confinement == Confinement::OwnerThread) {
        // A lock object that owns nothing, which is why callers ask owns_lock() before they
        // unlock.
        return {};
    }
    return std::unique_lock<RegistryLock>(registryLock);
}

void NotificationCenter::CountRemoved(std::size_t kind) {
    // Kinds with an index of 64 or more have no counter; MayHaveObservers answers true for them
    // and leaves the decision to the list.
    if (kind < CountedKinds) {
        kindCounts[kind].fetch_sub(1, std::memory_order_relaxed);
    }
    observerCount.fetch_sub(1, std::memory_order_relaxed);
}

KindKey NotificationCenter::InternKey(std::string_view name) {
    KeyTable& table = Keys();
    const std::lock_guard<std::mutex> lock(table.mutex);
    // The map is keyed by views, so looking up a known name builds no string.
    auto found = table.indexes.find(name);
    if (found == table.indexes.end()) {
        // The map key must view this stored copy, as the caller's characters may be gone after the
        // call. The index is the position in names: the first key gets 0, the next 1.
        const std::string& stored = table.names.emplace_back(name);
        found = table.indexes.emplace(stored, table.names.size() - 1).first;
    }
    return KindKey{found->second, table.names[found->second].c_str()};
}

NotificationCenter::ObserverId NotificationCenter::AddObserver(const KindKey& kind, const ISubject* subject,
                                                               Callback callback) {
    CheckThread("AddObserver");
    // Allocated before the lock is taken, to keep the locked stretch short. The id is a
    // placeholder: the real one is given under the lock, so that ids enter each list in ascending
    // order.
    auto entry = std::make_unique<Observer>(0, subject, std::move(callback));
    const std::unique_lock<RegistryLock> lock = LockRegistry();
    if (observers.size() <= kind.index) {
        observers.resize(kind.index + 1);
    }
    SlotList& list = observers[kind.index];
    list.reserve(list.size() + 1); // may throw: before anything changes
    entry->id = nextId++;
    const ObserverId id = entry->id;
    list.push_back(Slot{id, subject, std::move(entry)});
    if (kind.index < CountedKinds) {
        kindCounts[kind.index].fetch_add(1, std::memory_order_relaxed);
    }
    observerCount.fetch_add(1, std::memory_order_relaxed);
    return id;
}

bool NotificationCenter::RemoveObserver(ObserverId id) {
    CheckThread("RemoveObserver");
    // Declared before the lock so that it is destroyed after it; the entries it receives are then
    // freed with the registry unlocked.
    ObserverList freed;
    std::unique_lock<RegistryLock> lock = LockRegistry();
    for (std::size_t kind = 0; kind < observers.size(); ++kind) {
        SlotList& list = observers[kind];
        // An id does not tell its kind, so each kind's list is searched in turn. Ids are unique
        // within the center, so the first match settles it.
        const auto found = std::lower_bound(list.begin(), list.end(), id,
                                            [](const Slot& slot, ObserverId key) { return slot.id < key; });
        if (found == list.end() || found->id != id) {
            continue;
        }
        if (found->observer == nullptr) {
            return false; // removed already, during the delivery running now
        }
        ObserverList taken;
        taken.push_back(std::move(found->observer));
        CountRemoved(kind);
        // True only on an owner-thread center. The emptied slot must stay, because the running
        // delivery walks by position and erasing it would shift the next observer into a place
        // already passed.
        if (deliveryDepth > 0) {
            retired.push_back(std::move(taken.front())); // its slot goes once the delivery ends
            return true;
        }
        list.erase(found);
        // Withdraw may give up the lock while it waits, and other threads may then change the
        // lists; list and found must not be used after this call.
        freed = Withdraw(lock, std::move(taken));
        if (lock.owns_lock()) {
            lock.unlock(); // a callback's destructor may come back to the center
        }
        return true;
    }
    return false;
}

void NotificationCenter::RemoveAllObservers() {
    CheckThread("RemoveAllObservers");
    ObserverList freed;
    std::unique_lock<RegistryLock> lock = LockRegistry();
    ObserverList taken;
    for (SlotList& list : observers) {
        for (Slot& slot : list) {
            if (slot.observer != nullptr) {
                taken.push_back(std::move(slot.observer));
            }
        }
        // During an owner-thread delivery the emptied slots stay for the walk that is under way;
        // Compact erases them when the outermost delivery ends.
        if (deliveryDepth == 0) {
            list.clear();
        }
    }
    for (std::atomic<std::uint32_t>& count : kindCounts) {
        count.store(0, std::memory_order_relaxed);
    }
    observerCount.store(0, std::memory_order_relaxed);
    if (deliveryDepth > 0) {
        std::move(taken.begin(), taken.end(), std::back_inserter(retired));
        return;
    }
    freed = Withdraw(lock, std::move(taken));
    if (lock.owns_lock()) {
        lock.unlock();
    }
}

NotificationCenter::ObserverList NotificationCenter::Withdraw(std::unique_lock<RegistryLock>& lock,
                                                              ObserverList entries) {
    if (confinement == Confinement::OwnerThread) {
        return entries; // no delivery runs: nothing else can hold them
    }
    // All entries are marked before the first wait, so a delivery that has pinned several of them
    // but not yet called them skips them all.
    for (const std::unique_ptr<Observer>& entry : entries) {
        entry->removed.store(true, std::memory_order_release);
    }
    ObserverList freed;
    for (std::unique_ptr<Observer>& entry : entries) {
        const std::uint32_t here = Delivery::PinsHeldHere(*this, entry.get());
        pinsReleased.wait(lock, [&] { return entry->pins <= here; });
        (here == 0 ? freed : retired).push_back(std::move(entry));
    }
    return freed;
}

void NotificationCenter::_NotifyObserversOfKind(_BaseInternalNotification& record, const KindKey& kind) {
    Delivery delivery(*this);
    ObserverId after = 0;
    ObserverId last = 0;
    bool more = true;
    while (more) {
        more = delivery.PinNext(kind, record.subject, after, last);
        for (std::size_t i = 0; i < delivery.count; ++i) {
            const Observer& observer = *delivery.batch[i];
            // An observer pinned with this batch may have been removed since, by an earlier
            // callback of the batch or by another thread. The pin keeps the entry alive for this
            // test.
            if (!observer.removed.load(std::memory_order_acquire)) {
                observer.callback(record);
            }
        }
        delivery.Release(more);
    }
}

void NotificationCenter::Compact() {
    // Runs only at delivery depth 0, when no walk by position is under way. Erasing the empty
    // slots keeps the others in order, so ids stay ascending.
    for (SlotList& list : observers) {
        list.erase(std::remove_if(list.begin(), list.end(), [](const Slot& slot) { return !slot.observer; }),
                   list.end());
    }
    // Freed last: a callback's destructor may come back to the center.
    const ObserverList freed = std::move(retired);
    retired.clear();
}

bool NotificationCenter::_HasObserversOfKind(const ISubject* subject, const KindKey& kind) const {
    const std::unique_lock<RegistryLock> lock = LockRegistry();
    if (kind.index >= observers.size()) {
        return false;
    }
    // Goes further than the per-kind count: an observer registered for another subject does not
    // count, nor does a slot emptied during a delivery.
    const SlotList& list = observers[kind.index];
    return std::any_of(list.begin(), list.end(), [subject](const Slot& slot) {
        return slot.observer != nullptr && (slot.subject == nullptr || slot.subject == subject);
    });
}

namespace {

// Namespace-scope, so that asking for a center costs no guard check; nothing in this library uses
// them while it is being initialised.
NotificationCenterSync defaultSyncCenter;
NotificationCenterAsync defaultAsyncCenter;

} // namespace

NotificationCenterSync& NotificationCenterSync::GetDefaultCenter() {
    return defaultSyncCenter;
}

NotificationCenterAsync& NotificationCenterAsync::GetDefaultCenter() {
    return defaultAsyncCenter;
}

std::size_t NotificationCenterAsync::RunQueuedJobs() {
    std::vector<Job> batch;
    {
        const std::lock_guard<std::mutex> lock(jobMutex);
        // The jobs are taken out in one step and run without the lock, so a job may append others;
        // those land in the new queue and wait for the next run. That queue starts on the spare
        // storage.
        batch.swap(jobQueue);
        jobQueue.swap(spareQueue);
    }
    std::size_t ran = 0;
    try {
        for (; ran < batch.size(); ++ran) {
            batch[ran]();
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(jobMutex);
        // The job that threw is dropped, the ones behind it go back in front. If the third of five
        // throws, ran is 2 and the last two are put back ahead of jobs queued meanwhile.
        jobQueue.insert(jobQueue.begin(),
                        std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(ran) + 1),
                        std::make_move_iterator(batch.end()));
        throw;
    }
    batch.clear(); // the jobs give up their shares of handles outside the lock
    const std::lock_guard<std::mutex> lock(jobMutex);
    // Clearing the batch kept its capacity; the larger of the two storages is kept for a later
    // queue.
    if (spareQueue.capacity() < batch.capacity()) {
        spareQueue.swap(batch);
    }
    return ran;
}

std::size_t NotificationCenterAsync::GetQueuedJobCount() const {
    // Jobs that a running RunQueuedJobs has already taken are not counted.
    const std::lock_guard<std::mutex> lock(jobMutex);
    return jobQueue.size();
}

void NotificationCenterAsync::DiscardQueuedJobs() {
    // Declared before the lock, so the jobs are destroyed after it is released, and a job's
    // destructor may use the queue.
    std::vector<Job> discarded;
    const std::lock_guard<std::mutex> lock(jobMutex);
    discarded.swap(jobQueue);
}

} // namespace Jask
