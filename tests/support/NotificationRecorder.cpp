/*
 * Subscribes to a notification center by kind and stores what arrives as a list of short names and
 * subjects, which tests can compare with the list from Announcement. The recorder keeps only a
 * reference to its center, so the center must outlive it. The fixture's reset clears both
 * process-wide centers, so nothing carries over between tests.
 */
#include "support/NotificationRecorder.h"

#include <ObjectInterfaces.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace KolTest {

const char* KeyName(const std::string& shortName) {
    using Jask::NotificationCenter;
    if (shortName == GeometryChanged) {
        return NotificationCenter::KeyOf<Orba::IObject::GeometryChanged>().name;
    }
    if (shortName == ObjectChanged) {
        return NotificationCenter::KeyOf<Orba::IObject::ObjectChanged>().name;
    }
    if (shortName == BaseNotification) {
        return NotificationCenter::KeyOf<Jask::BaseNotification>().name;
    }
    // An unknown name throws, so a misspelt kind cannot leave a recorder silently observing
    // nothing.
    throw std::invalid_argument("unknown notification kind " + shortName);
}

void PrintTo(const Delivery& delivery, std::ostream* out) {
    *out << delivery.kind << " about " << static_cast<const void*>(delivery.subject);
}

std::vector<Delivery> Announcement(const Jask::NotificationCenter::ISubject* subject) {
    return {{GeometryChanged, subject}, {ObjectChanged, subject}, {BaseNotification, subject}};
}

NotificationRecorder::NotificationRecorder(Jask::NotificationCenter& center,
                                           const Jask::NotificationCenter::ISubject* subject,
                                           std::vector<std::string> kinds)
    : center(center) {
    for (const std::string& kind : kinds) {
        // The callback holds its own copy of kind, since the loop's list is gone after
        // construction, and the address of this recorder, which is why the recorder cannot be
        // copied.
        ids.push_back(
            center.AddObserver(KeyName(kind), subject,
                               [this, kind](const Jask::NotificationCenter::_BaseInternalNotification& n) {
                                   // The expectation does not stop the callback, so a delivery
                                   // without a record is still listed.
                                   EXPECT_NE(n.notification, nullptr) << kind << " without a record";
                                   deliveries.push_back({kind, n.subject});
                               }));
    }
}

NotificationRecorder::~NotificationRecorder() {
    for (Jask::NotificationCenter::ObserverId id : ids) {
        center.RemoveObserver(id);
    }
}

std::size_t NotificationRecorder::Announcements() const {
    // An announcement counts as soon as its first kind arrives, even if the others never do; a
    // recorder that does not observe GeometryChanged reports 0.
    return static_cast<std::size_t>(std::count_if(
        deliveries.begin(), deliveries.end(), [](const Delivery& d) { return d.kind == GeometryChanged; }));
}

void DefaultCentersTest::ResetDefaultCenters() {
    for (Jask::NotificationCenter* center : {static_cast<Jask::NotificationCenter*>(&SyncCenter()),
                                             static_cast<Jask::NotificationCenter*>(&AsyncCenter())}) {
        center->RemoveAllObservers();
    }
    AsyncCenter().DiscardQueuedJobs();
    AsyncCenter().SetBlocked(false);
}

} // namespace KolTest
