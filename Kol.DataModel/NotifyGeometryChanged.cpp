#include "NotifyGeometryChanged.h"

#include "UIOsteotomy.h"
#include <ObjectInterfaces.h>

#include <cstddef>
#include <mutex>
#include <typeinfo>

namespace Kol::DataModel {

namespace {

using Jask::NotificationCenter;
using Subject = NotificationCenter::ISubject;

// The kinds of an announcement in delivery order, most specific first, keyed by their run-time
// type names. Resolved when the library loads, so that no edit ever resolves a key (which locks
// and allocates).
const Jask::KindKey announcedKinds[] = {
    NotificationCenter::InternKey(typeid(Orba::IObject::GeometryChanged).name()),
    NotificationCenter::InternKey(typeid(Orba::IObject::ObjectChanged).name()),
    NotificationCenter::InternKey(typeid(Jask::BaseNotification).name()),
};

// Ends the pin of a running job on every path.
class PinnedSubject {
public:
    explicit PinnedSubject(const HandleReference& reference)
        : reference(reference)
        , owner(reference.Pin()) {}
    PinnedSubject(const PinnedSubject&) = delete;
    PinnedSubject& operator=(const PinnedSubject&) = delete;
    ~PinnedSubject() {
        if (owner != nullptr) {
            reference.Unpin();
        }
    }

    bool Held() const { return owner != nullptr; }
    // False once the subject's destruction has begun: on another thread it waits for this pin, on
    // this one (an observer that destroys it) it goes on, so the subject must not be touched again.
    bool StillAlive() const { return reference.GetHandle()->IsAlive() != 0; }

private:
    const HandleReference& reference;
    const Orba::IHandleOwner* const owner;
};

// The default centers are the same objects for the life of the process: obtained once, when the
// library loads (after the host it depends on), so that an edit makes no call to find them.
Jask::NotificationCenterSync& syncCenter = Jask::NotificationCenterSync::GetDefaultCenter();
Jask::NotificationCenterAsync& asyncCenter = Jask::NotificationCenterAsync::GetDefaultCenter();

template <class OwnerOf> void Announce(const Subject* subject, OwnerOf ownerOf) {
    Announcer::DeliverNow(syncCenter, subject);
    Announcer::PostDeferred(asyncCenter, subject, ownerOf);
}

} // namespace

void Announcer::DeliverNow(Jask::NotificationCenterSync& center, const Subject* subject) {
    const Jask::BaseNotification record;
    NotificationCenter::_BaseInternalNotification internal;
    NotificationCenter& deliverer = center;
    if (!deliverer.MayHaveObservers()) {
        return; // every delivery would reach nobody, so the lock queries can be left out
    }
    for (const Jask::KindKey& kind : announcedKinds) {
        if (subject != nullptr && subject->AreNotificationsLocked()) {
            return;
        }
        internal.subject = subject;
        internal.notification = &record;
        deliverer._NotifyObservers(internal, kind);
    }
}

template <class OwnerOf>
void Announcer::PostDeferred(Jask::NotificationCenterAsync& center, const Subject* subject, OwnerOf ownerOf) {
    const NotificationCenter& observers = center;
    // The refusals have no effect of their own, so the cheapest comes first: a center without any
    // observer is refused before the subject's lock is asked.
    if (center.blocked.load(std::memory_order_acquire) || !observers.MayHaveObservers()) {
        return;
    }
    if (subject != nullptr && subject->AreNotificationsLocked()) {
        return;
    }
    bool observed = false;
    for (const Jask::KindKey& kind : announcedKinds) {
        if (observers._HasObservers(subject, kind)) {
            observed = true;
            break;
        }
    }
    if (!observed) {
        return;
    }
    const Orba::IHandleOwner* const owner = ownerOf();
    HandleReference reference(owner != nullptr ? owner->GetHandle() : nullptr, owner);
    Jask::NotificationCenterAsync::Job job(DeferredJob(center, std::move(reference), subject));
    const std::lock_guard<std::mutex> lock(center.jobMutex);
    center.jobQueue.push_back(std::move(job));
}

void Announcer::Run(const DeferredJob& job) {
    const PinnedSubject pin(job.subject);
    const Subject* subject = pin.Held() ? job.seenAs : nullptr;
    NotificationCenter::_BaseInternalNotification internal;
    NotificationCenter& deliverer = *job.center;
    for (std::size_t i = 0; i < std::size(announcedKinds); ++i) {
        if (subject != nullptr && i > 0 && !pin.StillAlive()) {
            subject = nullptr;
        }
        if (subject != nullptr && subject->AreNotificationsLocked()) {
            return;
        }
        internal.subject = subject;
        internal.notification = &job.record;
        deliverer._NotifyObservers(internal, announcedKinds[i]);
    }
}

void NotifyGeometryChanged(const Subject* subject) {
    Announce(subject, [subject]() -> const Orba::IHandleOwner* {
        // A subject that is not a handle owner (or none) is announced later without a subject.
        return dynamic_cast<const Orba::IHandleOwner*>(subject);
    });
}

void NotifyGeometryChanged(const UIOsteotomy* osteotomy) {
    Announce(osteotomy, [osteotomy]() -> const Orba::IHandleOwner* { return osteotomy; });
}

} // namespace Kol::DataModel
