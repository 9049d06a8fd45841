#pragma once

#include <pybind11/pybind11.h>

// The parts of the Python package, one binding file each, registered in this order by Module.cpp:
// a part may use the types of the parts before it (and add methods to their classes).
namespace Kol::Python {

namespace py = pybind11;

void BindErrors(py::module_& module);      // ErrorBindings.cpp: the package's exception types
void BindMeshes(py::module_& module);      // MeshBindings.cpp: kol.Mesh, arrays, modules/meshio files
void BindOsteotomies(py::module_& module); // OsteotomyBindings.cpp: the library's osteotomy, modules/planning
void BindObservers(py::module_& module);   // ObserverBindings.cpp: the host's notification centers
void BindSnapshots(py::module_& module);   // SnapshotBindings.cpp: the library's snapshots
void BindPlans(py::module_& module);       // PlanBindings.cpp: modules/plans
void BindBoneCut(py::module_& module);     // BoneCutBindings.cpp: modules/bonecut

} // namespace Kol::Python
