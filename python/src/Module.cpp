#include "Bindings.h"
#include "SharedUIStl.h"

#include <InterfaceFactory.h>
#include <Library/Kol.DataModel.h>
#include <UIStl.h>

namespace {

namespace py = pybind11;

// One row per part of the package; a new module's bindings are a new file and a row here.
void (*const kParts[])(py::module_&) = {
    Kol::Python::BindErrors,    Kol::Python::BindMeshes,    Kol::Python::BindOsteotomies,
    Kol::Python::BindObservers, Kol::Python::BindSnapshots, Kol::Python::BindPlans,
    Kol::Python::BindBoneCut,
};

} // namespace

PYBIND11_MODULE(_kol, module) {
    module.doc() = "The osteotomy data object, plan files, mesh files and bone cuts (see the package kol).";
    // The package is the host application of the objects it makes: its UI mesh shares the mesh with
    // the arrays that view it.
    Tavmir::InterfaceFactory::Instance().Register(Tavmir::UIStlKey(), Kol::Python::SharedUIStl::Creator());
    Kol::DataModel::Init();
    for (const auto bind : kParts) {
        bind(module);
    }
}
