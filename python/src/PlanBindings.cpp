/*
 * Gives Python a project file as a plan of shared objects, and the context manager that edits it.
 * Loading turns each object read into a shared one, and saving passes plain pointers to the file
 * writer. An edit ties both to a file lock: entering takes the lock, loads, and hands the lock to
 * the plan; leaving writes unless the block raised, and releases the lock either way. Waiting for
 * a lock and loading run without the interpreter lock, while writing keeps it.
 */
#include "Bindings.h"
#include "Errors.h"
#include "Ownership.h"

#include <pybind11/stl.h>

#include <PlanFile.h>
#include <PlanLock.h>

#include <QFileInfo>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace Kol::Python {

namespace {

using DataModel::UIOsteotomy;
using Plans::PlanFile;
using Plans::PlanLock;

// A plan as Python holds it: the objects of a project file in order, shared with their Python
// objects, and the plan's lock while it is being edited.
struct Plan {
    std::vector<std::shared_ptr<BaseObject>> objects;
    std::unique_ptr<PlanLock> lock; // held from Plan.edit until its end
    // Tells Save whether the held lock covers its target; empty when no lock is held.
    QString lockedPath;             // absolute

    // Builds a new vector on each call, so a Python loop over the plan is not disturbed by add or
    // remove inside it. Positions count osteotomies only: in a file holding osteotomy, other
    // object, osteotomy, the last one has index 1.
    std::vector<std::shared_ptr<UIOsteotomy>> Osteotomies() const {
        std::vector<std::shared_ptr<UIOsteotomy>> found;
        for (const auto& object : objects) {
            if (auto osteotomy = std::dynamic_pointer_cast<UIOsteotomy>(object)) {
                found.push_back(std::move(osteotomy));
            }
        }
        return found;
    }
};

int WaitMilliseconds(double seconds) {
    // The negated comparison also refuses NaN, for which every ordered comparison is false.
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) {
        throw py::value_error("timeout: expected a number of seconds, at least 0");
    }
    // The cap keeps the conversion within int, whose usual maximum is 2147483647: 2.5 seconds give
    // 2500, while 3000000 seconds give 2000000000 instead of overflowing. Fractions of a
    // millisecond are cut off.
    return static_cast<int>(std::min(seconds * 1000.0, 2.0e9));
}

// Waiting for another program's lock takes no interpreter lock.
std::unique_ptr<PlanLock> Lock(const QString& path, double timeout) {
    // The timeout is checked before the interpreter lock is released. That lock is taken back when
    // this function is left, also by an exception from the wait.
    const int wait = WaitMilliseconds(timeout);
    const py::gil_scoped_release unlocked;
    return std::make_unique<PlanLock>(path, wait);
}

std::shared_ptr<Plan> Load(const QString& path) {
    std::vector<std::unique_ptr<BaseObject>> loaded;
    {
        // Only the reading runs unlocked. The result is declared outside the block so that it
        // outlives it, and the plan is built with the interpreter lock held again.
        const py::gil_scoped_release unlocked;
        loaded = PlanFile::Load(path).TakeObjects();
    }
    auto plan = std::make_shared<Plan>();
    plan->objects.reserve(loaded.size());
    for (auto& object : loaded) {
        plan->objects.push_back(Adopt(std::move(object)));
    }
    return plan;
}

// The objects are written as they are: no other thread of Python changes them meanwhile.
void Write(const Plan& plan, const QString& path) {
    // The pointers are borrowed: the plan's shares keep the objects alive for the length of the
    // call.
    std::vector<const BaseObject*> view;
    view.reserve(plan.objects.size());
    for (const auto& object : plan.objects) {
        view.push_back(object.get());
    }
    PlanFile::Save(path, view);
}

void Save(Plan& plan, const QString& path, double timeout) {
    // The plan already holds the lock of this file, so no second one is requested and the timeout
    // plays no part. Both sides are absolute, so a relative path matches too. Saving to another
    // path during an edit goes on below and locks that file.
    if (plan.lock && QFileInfo(path).absoluteFilePath() == plan.lockedPath) {
        Write(plan, path);
        return;
    }
    // Named so that it lives until the function returns: the file stays locked for the whole
    // write, and is unlocked even if the write throws.
    const std::unique_ptr<PlanLock> lock = Lock(path, timeout);
    Write(plan, path);
}

// `with kol.Plan.edit(path) as plan:` -- the lock, the load, and the save when the block ends well.
struct PlanEdit {
    QString path;
    double timeout = PlanLock::WaitMilliseconds / 1000.0;
    std::shared_ptr<Plan> plan;

    // The edit remembers its plan only as the last step, so when the lock or the load fails it
    // counts as not begun and can be entered again.
    std::shared_ptr<Plan> Enter() {
        if (plan) {
            throw std::logic_error("Plan.edit: this edit has begun already");
        }
        // Locked before loading, so that what the block later saves is based on the contents read
        // under the same lock. If the load throws, this local owner releases the lock.
        std::unique_ptr<PlanLock> lock = Lock(path, timeout);
        std::shared_ptr<Plan> loaded = Load(path);
        loaded->lock = std::move(lock);
        loaded->lockedPath = QFileInfo(path).absoluteFilePath();
        plan = loaded;
        return loaded;
    }

    bool Exit(const py::object& errorType) {
        if (!plan) {
            return false;
        }
        // Clearing the member first ends the edit whatever happens below: a second Exit does
        // nothing, and the object can be entered again.
        const std::shared_ptr<Plan> edited = std::exchange(plan, nullptr);
        // Releases the lock on every way out, including a failed write. The plan itself lives on
        // if Python still refers to it, and a later save then takes a lock of its own.
        struct Unlock {
            Plan& plan;
            ~Unlock() {
                plan.lock.reset();
                plan.lockedPath.clear();
            }
        } unlock{*edited};
        if (errorType.is_none()) {
            Write(*edited, path);
        }
        // False tells Python not to swallow an exception raised in the block.
        return false;
    }
};

std::shared_ptr<UIOsteotomy> At(const Plan& plan, py::ssize_t index) {
    const auto osteotomies = plan.Osteotomies();
    const auto count = static_cast<py::ssize_t>(osteotomies.size());
    // Negative indexes count from the end: with 3 osteotomies, -1 becomes 2, while -4 becomes -1
    // and is refused. The message below names the index as the caller gave it.
    const py::ssize_t at = index < 0 ? index + count : index;
    if (at < 0 || at >= count) {
        throw py::index_error("plan index " + std::to_string(index) + " is out of range; the plan holds " +
                              std::to_string(count) + (count == 1 ? " osteotomy" : " osteotomies"));
    }
    return osteotomies[static_cast<std::size_t>(at)];
}

} // namespace

void BindPlans(py::module_& module) {
    py::class_<Plan, std::shared_ptr<Plan>>(
        module, "Plan",
        "A plan: the objects of one project file, in file order. Iterating, len() and [] give its osteotomies; "
        "other objects are kept as they were read and saved back with them.")
        .def(py::init([](const py::iterable& osteotomies) {
                 auto plan = std::make_shared<Plan>();
                 for (const py::handle item : osteotomies) {
                     plan->objects.push_back(item.cast<std::shared_ptr<UIOsteotomy>>());
                 }
                 return plan;
             }),
             py::arg("osteotomies") = py::tuple(), "A new plan of the osteotomies given, in order.")
        .def_static(
            "open", [](const py::object& path) { return Load(PathFrom(path)); }, py::arg("path"),
            "Reads a plan file. FileNotFoundError when it is not there; kol.PlanFileError naming the file, line "
            "and column and what is wrong when it cannot be read. Runs without the interpreter lock.")
        .def_static(
            "edit",
            [](const py::object& path, double timeout) {
                // Nothing is locked or read yet; that waits for __enter__.
                return PlanEdit{PathFrom(path), timeout, nullptr};
            },
            py::arg("path"), py::arg("timeout") = PlanLock::WaitMilliseconds / 1000.0,
            "`with Plan.edit(path) as plan:` holds the plan's lock (the file path + '.lock' beside it, as the "
            "osteotomy tool does), reads the plan, and saves it when the block ends without an exception. A "
            "lock held by another program is waited for up to timeout seconds, then TimeoutError.")
        .def(
            "save",
            [](Plan& plan, const py::object& path, double timeout) { Save(plan, PathFrom(path), timeout); },
            py::arg("path"), py::arg("timeout") = PlanLock::WaitMilliseconds / 1000.0,
            "Writes the plan file under its lock (unless this plan holds it, inside Plan.edit), replacing it "
            "only whole: when saving fails the previous file is as it was (kol.PlanFileError says why).")
        .def(
            "add",
            [](Plan& plan, const std::shared_ptr<UIOsteotomy>& osteotomy) {
                for (const auto& object : plan.objects) {
                    // Compares identity, not contents: two separate osteotomies with equal values
                    // can both be in the plan.
                    if (object.get() == osteotomy.get()) {
                        throw py::value_error("the osteotomy is in the plan already");
                    }
                }
                plan.objects.push_back(osteotomy);
            },
            py::arg("osteotomy"), "Appends an osteotomy (it is shared, not copied).")
        .def(
            "remove",
            [](Plan& plan, const std::shared_ptr<UIOsteotomy>& osteotomy) {
                for (auto object = plan.objects.begin(); object != plan.objects.end(); ++object) {
                    if (object->get() == osteotomy.get()) {
                        // Erasing invalidates the iterator, so the loop must be left at once. The
                        // caller's share keeps the osteotomy alive.
                        plan.objects.erase(object);
                        return;
                    }
                }
                throw py::value_error("the osteotomy is not in the plan");
            },
            py::arg("osteotomy"), "Takes an osteotomy out of the plan.")
        .def_property_readonly("osteotomies", &Plan::Osteotomies, "The osteotomies, in file order.")
        .def_property_readonly(
            "object_count", [](const Plan& plan) { return plan.objects.size(); },
            "Every object of the plan, osteotomies and others.")
        .def("__len__", [](const Plan& plan) { return plan.Osteotomies().size(); })
        .def("__getitem__", &At)
        .def("__iter__", [](const Plan& plan) { return py::iter(py::cast(plan.Osteotomies())); })
        .def("__repr__", [](const Plan& plan) {
            const std::size_t count = plan.Osteotomies().size();
            return "<kol.Plan of " + std::to_string(count) + (count == 1 ? " osteotomy>" : " osteotomies>");
        });

    py::class_<PlanEdit>(module, "PlanEdit", "The context manager of Plan.edit.")
        .def("__enter__", &PlanEdit::Enter)
        .def("__exit__", [](PlanEdit& edit, const py::object& type, const py::object&, const py::object&) {
            // Only the exception's type matters here: it is None when the block ended normally.
            return edit.Exit(type);
        });
}

} // namespace Kol::Python
