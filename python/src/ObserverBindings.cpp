#include "Bindings.h"
#include "Ownership.h"

#include <NotificationCenter.h>
#include <ObjectInterfaces.h>
#include <UIOsteotomy.h>

#include <QStringList>

#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Kol::Python {

namespace {

using DataModel::UIOsteotomy;
using Jask::NotificationCenter;
using Subject = NotificationCenter::ISubject;

// The kinds an edit announces, in delivery order, by the names Python callbacks are called with.
struct Kind {
    const char* name;
    const Jask::KindKey& (*key)();
};
const Kind kKinds[] = {
    {"GeometryChanged", &NotificationCenter::KeyOf<Orba::IObject::GeometryChanged>},
    {"ObjectChanged", &NotificationCenter::KeyOf<Orba::IObject::ObjectChanged>},
    {"BaseNotification", &NotificationCenter::KeyOf<Jask::BaseNotification>},
};

// A Python callable as the callback of an observer. The centers copy and destroy their callbacks
// without the interpreter lock, so what they hold is this, shared; the callable itself is called and
// released with the lock.
struct Callback {
    explicit Callback(py::object callable)
        : callable(std::move(callable)) {}
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback() {
        if (callable) {
            const py::gil_scoped_acquire locked;
            callable = py::object();
        }
    }

    py::object callable; // empty once withdrawn
};

void Deliver(const std::shared_ptr<Callback>& callback, const char* kind) {
    const py::gil_scoped_acquire locked;
    if (!callback->callable) {
        return;
    }
    // Held through the call, even if the callback cancels its own subscription.
    const py::object callable = callback->callable;
    // An observer's error must not end the delivery to the others, nor undo the edit that is already
    // done: it goes to sys.unraisablehook, as the errors of other callbacks that have no caller do.
    try {
        callable(kind);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(callable);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        py::error_already_set().discard_as_unraisable(callable);
    }
}

// One subscription's observers, one per kind, on one center.
struct Registration {
    bool deferred = false;
    const Subject* subject = nullptr;
    std::vector<const char*> kinds;
    std::vector<NotificationCenter::ObserverId> ids; // empty once withdrawn
    std::shared_ptr<Callback> callback;
};

// The registrations in force, by subject; guarded by the interpreter lock.
std::unordered_multimap<const Subject*, std::shared_ptr<Registration>>& Registrations() {
    static auto* registrations = new std::unordered_multimap<const Subject*, std::shared_ptr<Registration>>();
    return *registrations;
}

void Unlist(const Registration& registration) {
    auto& registrations = Registrations();
    const auto [first, last] = registrations.equal_range(registration.subject);
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second.get() == &registration) {
            registrations.erase(entry);
            return;
        }
    }
}

NotificationCenter& CenterOf(bool deferred) {
    if (deferred) {
        return Jask::NotificationCenterAsync::GetDefaultCenter();
    }
    return Jask::NotificationCenterSync::GetDefaultCenter();
}

// Takes the observers out of their center and lets the callable go. The synchronous center belongs
// to one thread: elsewhere the host refuses (std::logic_error, RuntimeError in Python), unless
// `quietly`, when the observers stay registered but call nothing.
void Withdraw(Registration& registration, bool quietly) {
    if (registration.ids.empty()) {
        return;
    }
    if (registration.deferred) {
        // A job running on another thread may be waiting for the interpreter lock to call this
        // observer, and removal waits for that call to finish.
        const py::gil_scoped_release unlocked;
        for (const auto id : registration.ids) {
            Jask::NotificationCenterAsync::GetDefaultCenter().RemoveObserver(id);
        }
    } else {
        auto& center = Jask::NotificationCenterSync::GetDefaultCenter();
        const std::thread::id owner = center.GetOwnerThread();
        if (!quietly || owner == std::thread::id() || owner == std::this_thread::get_id()) {
            for (const auto id : registration.ids) {
                center.RemoveObserver(id);
            }
        }
    }
    registration.ids.clear();
    registration.callback->callable = py::object();
}

void WithdrawAll() {
    std::vector<std::shared_ptr<Registration>> all;
    for (auto& entry : Registrations()) {
        all.push_back(entry.second);
    }
    Registrations().clear();
    for (const auto& registration : all) {
        Withdraw(*registration, true);
    }
}

std::vector<const Kind*> KindsFrom(const py::object& kinds) {
    std::vector<const Kind*> chosen;
    if (kinds.is_none()) {
        for (const Kind& kind : kKinds) {
            chosen.push_back(&kind);
        }
        return chosen;
    }
    const py::list names = py::isinstance<py::str>(kinds) ? py::list(py::make_tuple(kinds)) : py::list(kinds);
    for (const py::handle name : names) {
        const std::string text = py::str(name);
        const Kind* found = nullptr;
        for (const Kind& kind : kKinds) {
            if (text == kind.name) {
                found = &kind;
            }
        }
        if (found == nullptr) {
            throw py::value_error("unknown notification kind '" + text +
                                  "'; the kinds are GeometryChanged, ObjectChanged and BaseNotification");
        }
        chosen.push_back(found);
    }
    if (chosen.empty()) {
        throw py::value_error("observe: no notification kind given");
    }
    return chosen;
}

// What Python holds of a registration.
struct Subscription {
    std::shared_ptr<Registration> registration;

    void Cancel() {
        if (registration->ids.empty()) {
            return;
        }
        // Unlisted first: withdrawing a deferred observer lets other threads run meanwhile.
        Unlist(*registration);
        try {
            Withdraw(*registration, false);
        } catch (...) {
            Registrations().emplace(registration->subject, registration);
            throw;
        }
    }
};

std::shared_ptr<Subscription> Observe(const std::shared_ptr<UIOsteotomy>& osteotomy, const py::object& callback,
                                      const py::object& kinds, bool deferred) {
    if (PyCallable_Check(callback.ptr()) == 0) {
        throw py::type_error("observe: the callback is not callable");
    }
    const std::vector<const Kind*> chosen = KindsFrom(kinds);
    auto registration = std::make_shared<Registration>();
    registration->deferred = deferred;
    registration->subject = osteotomy.get();
    registration->callback = std::make_shared<Callback>(callback);
    NotificationCenter& center = CenterOf(deferred);
    try {
        for (const Kind* kind : chosen) {
            registration->kinds.push_back(kind->name);
            registration->ids.push_back(center.AddObserver(
                kind->key(), registration->subject,
                [callback = registration->callback, name = kind->name](const auto&) { Deliver(callback, name); }));
        }
    } catch (...) {
        Withdraw(*registration, true);
        throw;
    }
    Registrations().emplace(registration->subject, registration);
    return std::make_shared<Subscription>(Subscription{std::move(registration)});
}

} // namespace

void ForgetObservers(const Subject* subject) {
    const py::gil_scoped_acquire locked;
    auto& registrations = Registrations();
    const auto [first, last] = registrations.equal_range(subject);
    if (first == last) {
        return;
    }
    std::vector<std::shared_ptr<Registration>> forgotten;
    for (auto entry = first; entry != last; ++entry) {
        forgotten.push_back(entry->second);
    }
    registrations.erase(first, last);
    for (const auto& registration : forgotten) {
        Withdraw(*registration, true);
    }
}

void BindObservers(py::module_& module) {
    py::class_<Subscription, std::shared_ptr<Subscription>>(
        module, "Subscription",
        "A Python callable observing an osteotomy, from Osteotomy.observe. It lasts until cancel() (or the end "
        "of a with block) or until the osteotomy is destroyed.")
        .def("cancel", &Subscription::Cancel,
             "Stops the observation: the callable is not called again and is let go. Doing it again does "
             "nothing. A synchronous subscription is cancelled on the thread that owns the synchronous center "
             "(RuntimeError elsewhere).")
        .def_property_readonly(
            "active", [](const Subscription& subscription) { return !subscription.registration->ids.empty(); },
            "False once cancelled or once the osteotomy is gone.")
        .def_property_readonly(
            "deferred", [](const Subscription& subscription) { return subscription.registration->deferred; },
            "True when the callable is called from the asynchronous center's queue (kol.run_queued).")
        .def_property_readonly(
            "kinds",
            [](const Subscription& subscription) {
                py::list kinds;
                for (const char* kind : subscription.registration->kinds) {
                    kinds.append(kind);
                }
                return py::tuple(kinds);
            },
            "The notification kinds observed.")
        .def("__enter__", [](const std::shared_ptr<Subscription>& subscription) { return subscription; })
        .def("__exit__", [](Subscription& subscription, const py::args&) {
            subscription.Cancel();
            return false;
        });

    auto osteotomy = py::reinterpret_borrow<py::class_<UIOsteotomy, std::shared_ptr<UIOsteotomy>>>(
        module.attr("Osteotomy"));
    osteotomy.def("observe", &Observe, py::arg("callback"), py::arg("kinds") = py::none(),
                  py::arg("deferred") = false,
                  "Calls callback(kind) for every notification of the kinds (GeometryChanged, ObjectChanged, "
                  "BaseNotification; all three when kinds is None) announced about this osteotomy: at once, "
                  "inside the edit, from the host's synchronous center, or with deferred=True when the "
                  "asynchronous center's queue is run (kol.run_queued). Every accepted edit announces the "
                  "three kinds once, in that order. An exception raised by the callback goes to "
                  "sys.unraisablehook: it neither stops the delivery to other observers nor undoes the edit. "
                  "The synchronous center belongs to the first thread that observes it; observe it from that "
                  "thread (RuntimeError elsewhere).");

    module.def(
        "run_queued",
        [] {
            const py::gil_scoped_release unlocked;
            return Jask::NotificationCenterAsync::GetDefaultCenter().RunQueuedJobs();
        },
        "Runs, in order, the deferred announcements queued so far (one per edit of an osteotomy that has a "
        "deferred observer) and returns how many ran. Runs without the interpreter lock but for the callbacks.");
    module.def(
        "queued_count", [] { return Jask::NotificationCenterAsync::GetDefaultCenter().GetQueuedJobCount(); },
        "The number of deferred announcements waiting for kol.run_queued.");
    module.def(
        "discard_queued", [] { Jask::NotificationCenterAsync::GetDefaultCenter().DiscardQueuedJobs(); },
        "Drops the deferred announcements waiting, without running them.");

    // Callbacks hold Python objects: they are let go while the interpreter still runs.
    module.attr("_withdraw_observers") = py::cpp_function(&WithdrawAll);
    py::module_::import("atexit").attr("register")(module.attr("_withdraw_observers"));
}

} // namespace Kol::Python
