/*
 * Converts triangle meshes to numpy arrays and back, sharing memory where it can. MeshArray wraps
 * a mesh in a HeldMesh and makes that the base of the array, which keeps the floats alive for as
 * long as the array exists. On the way back, ViewedWhole recognises such an array by its base, so
 * MeshFrom can return the same mesh without a copy. Everything else goes through CopyFrom, which
 * checks type and shape.
 */
#include "MeshArrays.h"

#include <string>
#include <vector>

namespace Kol::Python {

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Written as Python prints a shape, with the trailing comma for one axis: "(9,)" or "(2, 3, 4)".
std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// The mesh behind an array that views a kol.Mesh whole; null for any other array.
const HeldMesh* ViewedWhole(const py::handle& object) {
    if (!py::isinstance<py::array>(object)) {
        return nullptr;
    }
    const auto array = py::reinterpret_borrow<py::array>(object);
    const py::object base = array.base();
    if (!base || !py::isinstance<HeldMesh>(base)) {
        return nullptr;
    }
    const HeldMesh& held = base.cast<const HeldMesh&>();
    const MStlHybrid& hybrid = *held.mesh->hybrid;
    // Compactness is tested first, as GetStandardData is read below. The rest makes sure the array
    // still has the type, layout and size that MeshArray gave it; a part or a reinterpreted view
    // must be copied instead.
    if (hybrid.IsCompact() || !array.dtype().is(py::dtype::of<float>()) || array.ndim() != 3 ||
        !(array.flags() & py::array::c_style) || static_cast<std::size_t>(array.shape(0)) != hybrid.GetTriangleCount() ||
        array.shape(1) != 3 || array.shape(2) != 3) {
        return nullptr;
    }
    const std::vector<float>& soup = hybrid.GetStandardData();
    // The pointer must be the start of the mesh's own floats. An empty mesh has none, and its
    // shape alone is enough. The result lives inside the array's base, so it is valid only while
    // the array is.
    return soup.empty() || array.data() == soup.data() ? &held : nullptr;
}

std::unique_ptr<MStlBase> CopyFrom(const py::handle& object, const char* what) {
    const auto notNumbers = [&] {
        return py::type_error(std::string(what) + ": expected an array of shape (n, 3, 3) of numbers, got " +
                              std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    };
    // numpy would turn None into a single NaN, and the caller would get a confusing complaint
    // about the shape.
    if (object.is_none()) {
        throw notNumbers();
    }
    // Converts any dtype and layout to contiguous float32. On failure ensure clears Python's error
    // and returns an empty handle, so the message above is raised instead.
    const FloatArray array = FloatArray::ensure(object);
    if (!array) {
        throw notNumbers();
    }
    if (array.ndim() != 3 || array.shape(1) != 3 || array.shape(2) != 3) {
        throw py::value_error(std::string(what) +
                              ": expected an array of shape (n, 3, 3), n triangles of three corners (x, y, z); "
                              "got shape " +
                              ShapeText(array));
    }
    auto mesh = std::make_unique<MStlBase>();
    // The floats are taken in C order, nine per triangle: shape (2, 3, 3) gives 18.
    mesh->hybrid->SetStandardData(std::vector<float>(array.data(), array.data() + array.size()));
    return mesh;
}

} // namespace

py::array MeshArray(std::shared_ptr<const MStlBase> mesh) {
    // Compact data cannot be viewed as floats, so a decoded copy replaces the mesh and becomes
    // what the array holds.
    if (mesh->hybrid->IsCompact()) {
        auto decoded = std::make_unique<MStlBase>();
        decoded->hybrid->SetStandardData(mesh->hybrid->CopyStandardData());
        mesh = std::move(decoded);
    }
    const std::vector<float>& soup = mesh->hybrid->GetStandardData();
    // An empty mesh is viewed too, so that every array has its mesh as its base.
    static const float none = 0.0f;
    // pybind11 allocates fresh memory and ignores the base when the data pointer is null, hence
    // the address of a dummy that is never read.
    const float* data = soup.empty() ? &none : soup.data();
    const auto triangles = static_cast<py::ssize_t>(soup.size() / 9);
    const py::object base = py::cast(HeldMesh{std::move(mesh)});
    // Strides in bytes: 4 for a float, 12 for a corner, 36 for a triangle. Passing a base makes
    // pybind11 view the data instead of copying it.
    py::array_t<float> array({triangles, py::ssize_t{3}, py::ssize_t{3}},
                             {py::ssize_t{36}, py::ssize_t{12}, py::ssize_t{4}}, data, base);
    // The library's mesh is changed only through the library.
    array.attr("setflags")(py::arg("write") = false);
    return std::move(array);
}

std::shared_ptr<const MStlBase> MeshFrom(const py::handle& object, const char* what) {
    if (py::isinstance<HeldMesh>(object)) {
        return object.cast<const HeldMesh&>().mesh;
    }
    if (const HeldMesh* held = ViewedWhole(object)) {
        return held->mesh;
    }
    return CopyFrom(object, what);
}

std::unique_ptr<MStlBase> OwnedMeshFrom(const py::handle& object, const char* what) {
    // Recognises the same shared meshes as MeshFrom, but copies them, since Python may still hold
    // arrays that view the original.
    const HeldMesh* held = py::isinstance<HeldMesh>(object) ? &object.cast<const HeldMesh&>() : ViewedWhole(object);
    if (held != nullptr) {
        return std::make_unique<MStlBase>(*held->mesh, nullptr);
    }
    return CopyFrom(object, what);
}

} // namespace Kol::Python
