#pragma once

#include "KolDataModelExport.h"
#include <Handle.h>
#include <NotificationCenter.h>

#include <memory>
#include <utility>

namespace Kol::DataModel {

class UIOsteotomy;

// The one announcement of the library: GeometryChanged, ObjectChanged and BaseNotification about
// the subject, at once on the synchronous default center and as one deferred job on the
// asynchronous default center when it has an observer for them. A null subject is announced
// without a subject. Internal; exported for the tests.
KOL_DATAMODEL_EXPORT void NotifyGeometryChanged(const Jask::NotificationCenter::ISubject* subject);
// The same for an osteotomy, whose handle owner its type gives without a cast.
void NotifyGeometryChanged(const UIOsteotomy* osteotomy);

// Finds out later whether a subject still exists, without keeping it alive: the subject's handle
// and the subject seen as its owner. Copies share the handle; a move leaves the source empty.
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

    // The owner while its handle says it lives, otherwise null. Without a pin the answer may be
    // out of date at once when the owner is destroyed on another thread.
    const Orba::IHandleOwner* Resolve() const { return handle && handle->IsAlive() != 0 ? owner : nullptr; }
    const std::shared_ptr<const Orba::IHandle>& GetHandle() const { return handle; }
    // Pins the owner (Orba::IHandle::Pin) and gives it while it lives; otherwise gives null and
    // pins nothing. Every owner given is unpinned with Unpin.
    const Orba::IHandleOwner* Pin() const {
        return handle && owner != nullptr && handle->Pin() ? owner : nullptr;
    }
    void Unpin() const { handle->Unpin(); }

private:
    std::shared_ptr<const Orba::IHandle> handle;
    const Orba::IHandleOwner* owner = nullptr;
};

// The announcement on the host's centers, which lets it use their private delivery, observer query
// and job queue.
class Announcer {
public:
    // Delivers the kinds in order, asking the subject's lock before every kind; a lock set
    // meanwhile (by an observer, say) ends the delivery.
    static void DeliverNow(Jask::NotificationCenterSync& center,
                           const Jask::NotificationCenter::ISubject* subject);

    // Queues one job announcing the kinds, unless the center is blocked, the subject's
    // notifications are locked, or no observer of any kind exists for the subject. Those refusals
    // come first: a refused posting takes no lock and allocates nothing. ownerOf gives the
    // subject's handle owner (or null) and is asked only for an accepted posting.
    template <class OwnerOf>
    static void PostDeferred(Jask::NotificationCenterAsync& center,
                             const Jask::NotificationCenter::ISubject* subject, OwnerOf ownerOf);

    // One deferred announcement of the kinds. While it runs it pins the subject, so that it sees
    // the whole, live subject or none: a subject destroyed (or being destroyed) on another thread
    // is announced without a subject.
    class DeferredJob {
    public:
        DeferredJob(Jask::NotificationCenterAsync& center, HandleReference subject,
                    const Jask::NotificationCenter::ISubject* seenAs)
            : center(&center)
            , subject(std::move(subject))
            , seenAs(seenAs) {}

        void operator()() const { Run(*this); }

    private:
        friend class Announcer;
        Jask::NotificationCenterAsync* center;
        HandleReference subject;
        // The owner seen as the subject: what casting the owner back would give.
        const Jask::NotificationCenter::ISubject* seenAs;
        Jask::BaseNotification record;
    };

private:
    static void Run(const DeferredJob& job);
};

} // namespace Kol::DataModel
