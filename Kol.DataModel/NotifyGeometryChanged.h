#pragma once

#include <NotificationCenter.h>

namespace Kol::DataModel {

// The one announcement of the library: GeometryChanged, ObjectChanged and BaseNotification about
// the subject, at once on the synchronous default center and as one deferred job on the
// asynchronous default center when it has an observer for them. A null subject is announced
// without a subject. Internal.
void NotifyGeometryChanged(const Jask::NotificationCenter::ISubject* subject);

} // namespace Kol::DataModel
