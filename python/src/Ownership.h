#pragma once

#include <BaseObject.h>
#include <UIOsteotomy.h>

#include <memory>

// The package's data objects are shared by the plans that hold them and by their Python objects.
// The last owner to let go destroys the object: first its observers are withdrawn, then the object
// is destroyed without the interpreter lock (its destructor waits for a queued job on another thread
// that is delivering about it, and that job's observers need the lock).
namespace Kol::Python {

std::shared_ptr<BaseObject> Adopt(std::unique_ptr<BaseObject> object);
std::shared_ptr<DataModel::UIOsteotomy> Adopt(std::unique_ptr<DataModel::UIOsteotomy> osteotomy);

// ObserverBindings.cpp: withdraws the Python observers of the subject, which is being destroyed.
void ForgetObservers(const Jask::NotificationCenter::ISubject* subject);

} // namespace Kol::Python
