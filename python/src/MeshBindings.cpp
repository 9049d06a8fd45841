/*
 * Registers the Mesh class and the functions that read and write mesh files. Paths and arrays are
 * converted while the interpreter lock is held, the file work runs without it, and results and
 * errors are turned into Python objects once it is held again. The HeldMesh class registered here
 * is what MeshArray uses as the base of its arrays, so this must run before any other part returns
 * a mesh.
 */
#include "Bindings.h"
#include "Errors.h"
#include "MeshArrays.h"

#include <MeshFile.h>

namespace Kol::Python {

void BindMeshes(py::module_& module) {
    // numpy's C interface is looked up here, while the importing thread alone runs: pybind11 keeps it
    // in a function-local static, whose first use on two threads at once (two reads of mesh files)
    // would deadlock, one waiting for the static, the other for the interpreter lock.
    py::detail::npy_api::get();
    py::class_<HeldMesh>(module, "Mesh",
                         "A triangle mesh held by the package: the base of the (n, 3, 3) float32 arrays that "
                         "view it. It never changes while it is held.")
        .def(py::init([](const py::handle& mesh) { return HeldMesh{MeshFrom(mesh, "mesh")}; }), py::arg("mesh"),
             "The mesh of an (n, 3, 3) array (copied) or of an array that views a Mesh whole (shared).")
        .def_property_readonly(
            "triangle_count", [](const HeldMesh& held) { return held.mesh->hybrid->GetTriangleCount(); },
            "The number of triangles.")
        .def("__len__", [](const HeldMesh& held) { return held.mesh->hybrid->GetTriangleCount(); })
        .def(
            "__array__",
            [](const HeldMesh& held, const py::object& dtype) {
                py::array view = MeshArray(held.mesh);
                // Without a dtype the caller gets the read-only view. With one, astype makes a
                // separate array that can be written to, even if the dtype is float32 already.
                return dtype.is_none() ? view : py::array(view.attr("astype")(dtype));
            },
            py::arg("dtype") = py::none(), "The mesh as a read-only (n, 3, 3) float32 array, no copy.")
        .def("__repr__", [](const HeldMesh& held) {
            return "<kol.Mesh of " + std::to_string(held.mesh->hybrid->GetTriangleCount()) + " triangles>";
        });

    module.def(
        "read_mesh",
        [](const py::object& path) {
            const QString file = PathFrom(path);
            // Declared before the try block so that the mesh outlives it and is wrapped for Python
            // with the lock held.
            std::unique_ptr<MStlBase> mesh;
            try {
                // Ends with the try block, also when Read throws, so the handler can safely create
                // Python objects.
                const py::gil_scoped_release unlocked;
                mesh = MeshIO::MeshFile::Read(file);
            } catch (const MeshIO::MeshFileError& error) {
                RaiseMeshFileError(error, file, MeshAccess::Read);
            }
            return MeshArray(std::move(mesh));
        },
        py::arg("path"),
        "Reads an STL (ASCII or binary), PLY or OBJ file into a read-only (n, 3, 3) float32 array (its base a "
        "kol.Mesh), triangles in file order, corners as stored. Raises FileNotFoundError, or kol.MeshFileError "
        "naming the file and what is wrong. Runs without the interpreter lock.");
    module.def(
        "write_mesh",
        [](const py::object& path, const py::handle& mesh) {
            const QString file = PathFrom(path);
            // Must come before the lock is released, as it inspects Python objects. The shared
            // pointer keeps the mesh alive during the write even if another thread drops the
            // array, and an array that was copied can be changed meanwhile without affecting the
            // file.
            const std::shared_ptr<const MStlBase> held = MeshFrom(mesh, "mesh");
            try {
                const py::gil_scoped_release unlocked;
                MeshIO::MeshFile::Write(file, *held);
            } catch (const MeshIO::MeshFileError& error) {
                // With Write, a path that does not exist is reported as MeshFileError and not as
                // FileNotFoundError.
                RaiseMeshFileError(error, file, MeshAccess::Write);
            }
        },
        py::arg("path"), py::arg("mesh"),
        "Writes the mesh as binary STL, binary PLY, OBJ or 3MF (in millimetres), chosen by the extension; the file is replaced only "
        "whole. Raises kol.MeshFileError for an unknown extension, a corner that is not a finite number or a "
        "file that cannot be written. Runs without the interpreter lock.");
}

} // namespace Kol::Python
