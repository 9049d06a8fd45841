/*
 * Lets Python capture an osteotomy's state and put it back through the library's snapshot
 * functions. The binding wraps the library's snapshot with its type and a spent flag, and adds
 * both methods to the Osteotomy class that is registered already.
 */
#include "Bindings.h"

#include <UIOsteotomy_AsFriend.h>

#include <memory>

namespace Kol::Python {

namespace {

using DataModel::UIOsteotomy;
using DataModel::UIOsteotomySnapshot;

// What Python holds of a snapshot: the library's, spent once applied.
struct Snapshot {
    UIOsteotomySnapshot snapshot;
    // Kept beside the snapshot so that Python can still read it after the state has been moved
    // out.
    std::wstring type;
    bool applied = false;
};

} // namespace

void BindSnapshots(py::module_& module) {
    py::class_<Snapshot, std::shared_ptr<Snapshot>>(
        module, "Snapshot",
        "The complete state of an osteotomy (pending edits and mesh included) from Osteotomy.snapshot, to be "
        "put back once with Osteotomy.restore. The mesh is held in the compact form.")
        .def_property_readonly(
            "type", [](const Snapshot& snapshot) { return snapshot.type; }, "The type of the osteotomy taken.")
        .def_property_readonly(
            "applied", [](const Snapshot& snapshot) { return snapshot.applied; },
            "True once restored: its state has gone back into an osteotomy.");

    // Looks up the existing Python class instead of registering it again; Osteotomy must therefore
    // be bound to the module before this function runs.
    auto osteotomy = py::reinterpret_borrow<py::class_<UIOsteotomy, std::shared_ptr<UIOsteotomy>>>(
        module.attr("Osteotomy"));
    osteotomy
        .def(
            "snapshot",
            [](const UIOsteotomy& o) {
                return std::make_shared<Snapshot>(
                    Snapshot{UIOsteotomy::AsFriend::MakeSnapshot(o), o.GetType(), false});
            },
            "Captures the complete state; nothing changes and nothing is announced.")
        .def(
            "restore",
            [](UIOsteotomy& o, Snapshot& snapshot) {
                // The flag is set only once the library has returned, so a refused restore leaves
                // it as it was. The flag is not consulted here: refusing a spent snapshot is left
                // to the library.
                UIOsteotomy::AsFriend::ApplySnapshot(o, std::move(snapshot.snapshot));
                snapshot.applied = true;
            },
            py::arg("snapshot"),
            "Replaces the whole state by the snapshot's, without announcing it; the snapshot is spent. A "
            "snapshot of another type or one already applied is a contract violation (RuntimeError, with the "
            "library's message); both sides are then unchanged.");
}

} // namespace Kol::Python
