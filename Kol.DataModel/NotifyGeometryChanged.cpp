#include "Kol.DataModel/NotifyGeometryChanged.h"

#include "host/object/ObjectInterfaces.h"

namespace Kol::DataModel {

void NotifyGeometryChanged(const Jask::NotificationCenter::ISubject* subject) {
    using Orba::IObject;
    Jask::NotificationCenterSync::GetDefaultCenter()
        .DeliverNow<IObject::GeometryChanged, IObject::ObjectChanged, Jask::BaseNotification>(subject);
    Jask::NotificationCenterAsync::GetDefaultCenter()
        .PostDeferred<IObject::GeometryChanged, IObject::ObjectChanged, Jask::BaseNotification>(subject);
}

} // namespace Kol::DataModel
