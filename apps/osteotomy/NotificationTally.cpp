/*
 * Counts notifications by registering one observer for each kind on both default centers, with one
 * counter per center. The constructor stores the observer ids, and the destructor hands them back
 * to the center that issued them.
 */
#include "NotificationTally.h"

#include <ObjectInterfaces.h>

#include <utility>

namespace Kol::Tool {

namespace {

template <class Kind>
void Observe(Jask::NotificationCenter& center, int& count,
             std::vector<Jask::NotificationCenter::ObserverId>& ids) {
    // The observer keeps a reference to a counter inside the tally, so it must be removed before
    // the tally's memory goes away.
    ids.push_back(center.AddObserver<Kind>(nullptr, [&count](const auto&) { ++count; }));
}

template <class... Kinds>
void ObserveAll(Jask::NotificationCenter& center, int& count,
                std::vector<Jask::NotificationCenter::ObserverId>& ids) {
    (Observe<Kinds>(center, count, ids), ...);
}

} // namespace

NotificationTally::NotificationTally() {
    using Orba::IObject;
    ObserveAll<IObject::GeometryChanged, IObject::ObjectChanged, Jask::BaseNotification>(
        Jask::NotificationCenterSync::GetDefaultCenter(), counts.sync, syncObservers);
    ObserveAll<IObject::GeometryChanged, IObject::ObjectChanged, Jask::BaseNotification>(
        Jask::NotificationCenterAsync::GetDefaultCenter(), counts.async, asyncObservers);
}

NotificationTally::~NotificationTally() {
    for (const auto id : syncObservers) {
        Jask::NotificationCenterSync::GetDefaultCenter().RemoveObserver(id);
    }
    for (const auto id : asyncObservers) {
        Jask::NotificationCenterAsync::GetDefaultCenter().RemoveObserver(id);
    }
}

NotificationTally::Counts NotificationTally::Take() {
    // Deliveries still in the queue would otherwise be missed here and turn up in the next call's
    // counts.
    Jask::NotificationCenterAsync::GetDefaultCenter().RunQueuedJobs();
    return std::exchange(counts, Counts{});
}

} // namespace Kol::Tool
