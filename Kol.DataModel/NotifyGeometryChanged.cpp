#include "NotifyGeometryChanged.h"

#include <ObjectInterfaces.h>

namespace Kol::DataModel {

namespace {

using Orba::IObject;

// Resolved when the library loads, so that no edit ever resolves a key (which locks and allocates).
[[maybe_unused]] const bool kindKeysResolved =
    (Jask::NotificationCenter::KeyOf<IObject::GeometryChanged>(),
     Jask::NotificationCenter::KeyOf<IObject::ObjectChanged>(),
     Jask::NotificationCenter::KeyOf<Jask::BaseNotification>(), true);

} // namespace

void NotifyGeometryChanged(const Jask::NotificationCenter::ISubject* subject) {
    Jask::NotificationCenterSync::GetDefaultCenter()
        .DeliverNow<IObject::GeometryChanged, IObject::ObjectChanged, Jask::BaseNotification>(subject);
    Jask::NotificationCenterAsync::GetDefaultCenter()
        .PostDeferred<IObject::GeometryChanged, IObject::ObjectChanged, Jask::BaseNotification>(subject);
}

} // namespace Kol::DataModel
