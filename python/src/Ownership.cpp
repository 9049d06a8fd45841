/*
 * Hands uniquely owned data objects to shared pointers whose deleter works from threads with or
 * without the interpreter lock.
 */
#include "Ownership.h"

#include <pybind11/pybind11.h>

namespace Kol::Python {

namespace {

namespace py = pybind11;

struct ObjectDeleter {
    void operator()(BaseObject* object) const {
        ForgetObservers(object);
        // Releasing the interpreter lock is valid only on a thread that holds it; the last share
        // may go elsewhere.
        if (PyGILState_Check() != 0) {
            const py::gil_scoped_release unlocked;
            delete object;
        } else {
            delete object;
        }
    }
};

} // namespace

std::shared_ptr<BaseObject> Adopt(std::unique_ptr<BaseObject> object) {
    return std::shared_ptr<BaseObject>(object.release(), ObjectDeleter());
}

std::shared_ptr<DataModel::UIOsteotomy> Adopt(std::unique_ptr<DataModel::UIOsteotomy> osteotomy) {
    return std::shared_ptr<DataModel::UIOsteotomy>(osteotomy.release(), ObjectDeleter());
}

} // namespace Kol::Python
