#include "host/notify/NotificationCenter.h"

#include <algorithm>
#include <cassert>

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
        Observer{id, subject, std::make_shared<Callback>(std::move(callback))});
    return id;
}

bool NotificationCenter::RemoveObserver(ObserverId id) {
    for (auto& [key, list] : observers) {
        for (Observer& observer : list) {
            if (observer.id == id && observer.callback) {
                if (deliveryDepth > 0) {
                    // Delivery walks the lists by index: leave a tombstone and compact later.
                    observer.callback.reset();
                    hasRemovedDuringDelivery = true;
                } else {
                    list.erase(std::find_if(list.begin(), list.end(),
                                            [id](const Observer& o) { return o.id == id; }));
                }
                return true;
            }
        }
    }
    return false;
}

void NotificationCenter::RemoveAllObservers() {
    for (auto& [key, list] : observers) {
        for (Observer& observer : list) {
            observer.callback.reset();
        }
    }
    hasRemovedDuringDelivery = true;
    if (deliveryDepth == 0) {
        observers.clear();
        hasRemovedDuringDelivery = false;
    }
}

void NotificationCenter::_NotifyObservers(_BaseInternalNotification& record, const char* kindKey) {
    const auto found = observers.find(std::string_view(kindKey));
    if (found == observers.end()) {
        return;
    }
    std::vector<Observer>& list = found->second;
    ++deliveryDepth;
    struct DepthGuard {
        NotificationCenter& center;
        ~DepthGuard() {
            if (--center.deliveryDepth == 0 && center.hasRemovedDuringDelivery) {
                center.hasRemovedDuringDelivery = false;
                for (auto& [key, entries] : center.observers) {
                    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                                 [](const Observer& o) { return !o.callback; }),
                                  entries.end());
                }
            }
        }
    } guard{*this};
    // Observers added during the delivery are not called by it.
    const std::size_t count = list.size();
    for (std::size_t i = 0; i < count && i < list.size(); ++i) {
        if (!list[i].callback || (list[i].subject != nullptr && list[i].subject != record.subject)) {
            continue;
        }
        const std::shared_ptr<Callback> callback = list[i].callback;
        (*callback)(record);
    }
}

bool NotificationCenter::_HasObservers(const ISubject* subject, const char* kindKey) const {
    const auto found = observers.find(std::string_view(kindKey));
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
        jobQueue.insert(jobQueue.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(ran) + 1),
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
