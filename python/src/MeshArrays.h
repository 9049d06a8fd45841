#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <MStlBase.h>

#include <memory>

// Triangle meshes between the library and numpy: an (n, 3, 3) float32 array, n triangles of three
// corners (x, y, z).
namespace Kol::Python {

namespace py = pybind11;

// A mesh held for Python (kol.Mesh): the base object of the arrays that view it. The mesh never
// changes while it is held.
struct HeldMesh {
    std::shared_ptr<const MStlBase> mesh;
};

// The mesh as a read-only (n, 3, 3) float32 array whose base is a kol.Mesh holding it: a view of
// its triangle soup, no copy, when the mesh is in the standard form; a view of a decoded copy in the
// compact form.
py::array MeshArray(std::shared_ptr<const MStlBase> mesh);

// A mesh from Python: an (n, 3, 3) array of numbers (any dtype that converts to float32, any
// layout; nested sequences too) or a kol.Mesh. A kol.Mesh, or the whole array that views one, gives
// that mesh itself; every other array is copied into a new mesh. Throws ValueError or TypeError
// naming `what`.
std::shared_ptr<const MStlBase> MeshFrom(const py::handle& object, const char* what);
// A mesh for the library to take over: always a mesh of its own (a copy).
std::unique_ptr<MStlBase> OwnedMeshFrom(const py::handle& object, const char* what);

} // namespace Kol::Python
