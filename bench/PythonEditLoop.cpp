// The edit loop of python_bench.py in C++: the same edits through the same steps as the package's
// move_handler and commit, with no Python between them.
#include <pybind11/pybind11.h>

#include <OsteotomyEdits.h>

#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;
using Kol::DataModel::UIOsteotomy;
namespace Edits = Kol::Python::Edits;

PYBIND11_MODULE(_kol_bench, module) {
    module.def(
        "move_and_commit",
        [](const std::shared_ptr<UIOsteotomy>& osteotomy, const std::wstring& name, const py::list& positions) {
            std::vector<Edits::Point> points;
            points.reserve(positions.size());
            for (const py::handle position : positions) {
                const auto xyz = py::reinterpret_borrow<py::tuple>(position);
                points.emplace_back(xyz[0].cast<double>(), xyz[1].cast<double>(), xyz[2].cast<double>());
            }
            for (const Edits::Point& point : points) {
                Edits::MoveHandler(*osteotomy, name, point);
                Edits::Commit(*osteotomy);
            }
        },
        py::arg("osteotomy"), py::arg("name"), py::arg("positions"),
        "For each position: osteotomy.move_handler(name, position); osteotomy.commit(), in C++.");
}
