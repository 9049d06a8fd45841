#include "host/notify/NotificationCenter.h"

#include <algorithm>

namespace Jask {

NotificationCenter::ISubject::~ISubject() = default;

void NotificationCenter::ISubject::UnlockNotifications() {
    int current = lockCount.load(std::memory_order_acquire);
    while (current > 0 && !lockCount.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::AddObserver(std::string kindKey, const ISubject* subject,
                                                               Callback callback) {
    const ObserverId id = nextId++;
    observers[std::move(kindKey)].push_back(
        Observer{id, subject, std::make_unique<Callback>(std::move(callback))});
    return id;
}

bool NotificationCenter::RemoveObserver(ObserverId id) {
    for (auto entry = observers.begin(); entry != observers.end(); ++entry) {
        std::vector<Observer>& list = entry->second;
        const auto found = std::find_if(list.begin(), list.end(),
                                        [id](const Observer& o) { return o.id == id && o.callback; });
        if (found == list.end()) {
            continue;
        }
        if (deliveryDepth > 0) {
            // A delivery walks the lists by index and may be running this very callback.
            retired.push_back(std::move(found->callback));
        } else {
            list.erase(found);
            if (list.empty()) {
                observers.erase(entry);
            }
        }
        return true;
    }
    return false;
}

void NotificationCenter::RemoveAllObservers() {
    if (deliveryDepth == 0) {
        observers.clear();
        return;
    }
    for (auto& [key, list] : observers) {
        for (Observer& observer : list) {
            if (observer.callback) {
                retired.push_back(std::move(observer.callback));
            }
        }
    }
}

void NotificationCenter::_Compact() {
    for (auto entry = observers.begin(); entry != observers.end();) {
        std::vector<Observer>& list = entry->second;
        list.erase(std::remove_if(list.begin(), list.end(), [](const Observer& o) { return !o.callback; }),
                   list.end());
        entry = list.empty() ? observers.erase(entry) : std::next(entry);
    }
    // Released last: a callback's destructor may come back to the center.
    std::vector<std::unique_ptr<Callback>> released;
    released.swap(retired);
}

void NotificationCenter::_NotifyObservers(_BaseInternalNotification& record, const char* kindKey) {
    if (observers.empty()) {
        return;
    }
    const auto found = observers.find(kindKey);
    if (found == observers.end()) {
        return;
    }
    std::vector<Observer>& list = found->second;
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
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count && i < list.size(); ++i) {
        const Observer& observer = list[i];
        if (!observer.callback || (observer.subject != nullptr && observer.subject != record.subject)) {
            continue;
        }
        Callback& callback = *observer.callback;
        callback(record);
    }
}

bool NotificationCenter::_HasObservers(const ISubject* subject, const char* kindKey) const {
    if (observers.empty()) {
        return false;
    }
    const auto found = observers.find(kindKey);
    if (found == observers.end()) {
        return false;
    }
    return std::any_of(found->second.begin(), found->second.end(), [subject](const Observer& o) {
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
