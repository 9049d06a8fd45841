#include "NotificationCenter.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

namespace Jask {

NotificationCenter::ISubject::~ISubject() = default;

void NotificationCenter::ISubject::UnlockNotifications() {
    int current = lockCount.load(std::memory_order_acquire);
    while (current > 0 && !lockCount.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
}

NotificationCenter::~NotificationCenter() = default;

namespace {

// The process's kind keys; never shrinks, so names and indexes stay valid.
struct KeyTable {
    std::mutex mutex;
    std::deque<std::string> names;
    std::map<std::string_view, std::size_t> indexes;
};

KeyTable& Keys() {
    static KeyTable table;
    return table;
}

} // namespace

KindKey NotificationCenter::InternKey(std::string_view name) {
    KeyTable& table = Keys();
    const std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.indexes.find(name);
    if (found == table.indexes.end()) {
        const std::string& stored = table.names.emplace_back(name);
        found = table.indexes.emplace(stored, table.names.size() - 1).first;
    }
    return KindKey{found->second, table.names[found->second].c_str()};
}

NotificationCenter::ObserverId NotificationCenter::AddObserver(const KindKey& kind, const ISubject* subject,
                                                               Callback callback) {
    auto entry = std::make_unique<Callback>(std::move(callback));
    if (observers.size() <= kind.index) {
        observers.resize(kind.index + 1);
    }
    const ObserverId id = nextId++;
    observers[kind.index].push_back(Observer{id, subject, std::move(entry)});
    ++liveObservers;
    return id;
}

bool NotificationCenter::RemoveObserver(ObserverId id) {
    for (std::vector<Observer>& list : observers) {
        const auto found = std::find_if(list.begin(), list.end(),
                                        [id](const Observer& o) { return o.id == id && o.callback; });
        if (found == list.end()) {
            continue;
        }
        --liveObservers;
        if (deliveryDepth > 0) {
            // A delivery walks the lists by index and may be running this very callback.
            retired.push_back(std::move(found->callback));
        } else {
            list.erase(found);
        }
        return true;
    }
    return false;
}

void NotificationCenter::RemoveAllObservers() {
    liveObservers = 0;
    if (deliveryDepth == 0) {
        observers.clear();
        return;
    }
    for (std::vector<Observer>& list : observers) {
        for (Observer& observer : list) {
            if (observer.callback) {
                retired.push_back(std::move(observer.callback));
            }
        }
    }
}

void NotificationCenter::_Compact() {
    for (std::vector<Observer>& list : observers) {
        list.erase(std::remove_if(list.begin(), list.end(), [](const Observer& o) { return !o.callback; }),
                   list.end());
    }
    // Released last: a callback's destructor may come back to the center.
    std::vector<std::unique_ptr<Callback>> released;
    released.swap(retired);
}

void NotificationCenter::_NotifyObservers(_BaseInternalNotification& record, const KindKey& kind) {
    if (kind.index >= observers.size() || observers[kind.index].empty()) {
        return;
    }
    ++deliveryDepth;
    struct DepthGuard {
        NotificationCenter& center;
        ~DepthGuard() {
            if (--center.deliveryDepth == 0 && !center.retired.empty()) {
                center._Compact();
            }
        }
    } guard{*this};
    // Observers added during the delivery are not called by it.
    const std::size_t count = observers[kind.index].size();
    for (std::size_t i = 0; i < count && kind.index < observers.size() && i < observers[kind.index].size();
         ++i) {
        const Observer& observer = observers[kind.index][i];
        if (!observer.callback || (observer.subject != nullptr && observer.subject != record.subject)) {
            continue;
        }
        Callback& callback = *observer.callback;
        callback(record);
    }
}

bool NotificationCenter::_HasObservers(const ISubject* subject, const KindKey& kind) const {
    if (kind.index >= observers.size()) {
        return false;
    }
    const std::vector<Observer>& list = observers[kind.index];
    return std::any_of(list.begin(), list.end(), [subject](const Observer& o) {
        return o.callback && (o.subject == nullptr || o.subject == subject);
    });
}

NotificationCenterSync& NotificationCenterSync::GetDefaultCenter() {
    static NotificationCenterSync center;
    return center;
}

NotificationCenterAsync& NotificationCenterAsync::GetDefaultCenter() {
    static NotificationCenterAsync center;
    return center;
}

std::size_t NotificationCenterAsync::RunQueuedJobs() {
    std::vector<Job> batch;
    {
        const std::lock_guard<std::mutex> lock(jobMutex);
        batch.swap(jobQueue);
    }
    std::size_t ran = 0;
    try {
        for (; ran < batch.size(); ++ran) {
            batch[ran]();
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(jobMutex);
        jobQueue.insert(jobQueue.begin(),
                        std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(ran) + 1),
                        std::make_move_iterator(batch.end()));
        throw;
    }
    return ran;
}

std::size_t NotificationCenterAsync::GetQueuedJobCount() const {
    const std::lock_guard<std::mutex> lock(jobMutex);
    return jobQueue.size();
}

void NotificationCenterAsync::DiscardQueuedJobs() {
    std::vector<Job> discarded;
    const std::lock_guard<std::mutex> lock(jobMutex);
    discarded.swap(jobQueue);
}

} // namespace Jask
