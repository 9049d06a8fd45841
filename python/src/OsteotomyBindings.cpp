/*
 * Gives Python the osteotomy data object: two ways to make one, read access to its committed and
 * pending state, and the edits. Arguments are first turned into library values (names, points,
 * handler maps, owned meshes), so one that cannot be converted raises before the osteotomy is
 * touched. The edits are then left to the functions in Edits, whose std::invalid_argument and
 * std::logic_error pybind11 turns into ValueError and RuntimeError. Osteotomies made here are
 * handed to Adopt as a unique_ptr, and Python holds them by shared_ptr.
 */
#include "Bindings.h"
#include "MeshArrays.h"
#include "OsteotomyEdits.h"
#include "Ownership.h"
#include "SharedUIStl.h"

#include <pybind11/stl.h>

#include <NaturalNameOrder.h>
#include <OsteotomyComparison.h>
#include <PlannerRegistry.h>
#include <UIOsteotomy_AsFriend.h>

#include <string>

namespace Kol::Python {

namespace {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;
using Edits::Point;
using Osteotomy = py::class_<UIOsteotomy, std::shared_ptr<UIOsteotomy>>;

// QString::fromStdWString copes with both widths of wchar_t, 16 bits on Windows and 32 on Linux
// and macOS, so the result is the same UTF-8 on each.
std::string Utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

// Takes a list, a tuple or another object with the sequence protocol; the handler's name serves
// the messages. A str is a sequence too and is turned away explicitly: "abc" has length 3 and
// would otherwise get as far as the conversion of its letters.
Point PointFrom(const py::handle& value, const std::wstring& name) {
    const std::string what = "handler " + Utf8(name);
    if (PySequence_Check(value.ptr()) == 0 || py::isinstance<py::str>(value)) {
        throw py::type_error(what + ": expected a point (x, y, z), got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    // reinterpret_borrow checks nothing; the PySequence_Check above is what allows it.
    const auto sequence = py::reinterpret_borrow<py::sequence>(value);
    if (sequence.size() != 3) {
        throw py::value_error(what + ": expected a point (x, y, z), got " + std::to_string(sequence.size()) +
                              " coordinates");
    }
    Point point;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // Ints convert as well, so (1, 2.5, 3) is a point. NaN and infinity also pass here and are
        // left to Edits::CheckHandler.
        point[axis] = sequence[axis].cast<double>();
    }
    return point;
}

// Asks for an items attribute instead of a dict, so other mapping types do as well. Both the
// constructor and create take their handlers through here. An empty mapping gives an empty map and
// is not refused at this stage.
HandlerMap HandlersFrom(const py::handle& handlers) {
    if (!py::hasattr(handlers, "items")) {
        throw py::type_error("handlers: expected a mapping of names to points (x, y, z)");
    }
    HandlerMap map;
    for (const py::handle item : handlers.attr("items")()) {
        const auto pair = py::reinterpret_borrow<py::tuple>(item);
        // Tested before the cast, so that a key such as 1 gives a TypeError that says what is
        // wrong and not a general cast error.
        if (!py::isinstance<py::str>(pair[0])) {
            throw py::type_error("handlers: a handler name is not a str");
        }
        const auto name = pair[0].cast<std::wstring>();
        const Point position = PointFrom(pair[1], name);
        // The constructor relies on this check, since it does not go through Edits::Create, which
        // makes the same one again.
        Edits::CheckHandler(name, position);
        map.emplace(name, position);
    }
    return map;
}

// The coordinates are copied into Python floats, so a tuple handed out does not follow later
// edits.
py::tuple PointTuple(const MMVector<double, 3>& point) {
    return py::make_tuple(point[0], point[1], point[2]);
}

// None becomes a null mesh, which the edits read as a request to have the type's planner make the
// cut. Anything else becomes a mesh the caller owns and can move into the osteotomy.
std::unique_ptr<MStlBase> GivenMesh(const py::object& mesh) {
    return mesh.is_none() ? nullptr : OwnedMeshFrom(mesh, "mesh");
}

// Shows committed values and merely mentions that edits are pending. A planar osteotomy with 4
// handlers, thickness 1.2 and 12 triangles reads "<kol.Osteotomy Planar, 4 handlers, 1.2 mm, 12
// triangles>", with ", pending edits" before the bracket while it is not clean. QString::number
// keeps six significant digits, so the thickness may be rounded here.
std::string Summary(const UIOsteotomy& osteotomy) {
    const std::size_t handlers = osteotomy.GetHandlerCoordinates().size();
    const std::size_t triangles = CommittedMesh(osteotomy)->hybrid->GetTriangleCount();
    return "<kol.Osteotomy " + Utf8(osteotomy.GetType()) + ", " + std::to_string(handlers) +
           (handlers == 1 ? " handler, " : " handlers, ") + QString::number(osteotomy.GetThickness()).toStdString() +
           " mm, " + std::to_string(triangles) + (triangles == 1 ? " triangle" : " triangles") +
           (osteotomy.IsClean() ? "" : ", pending edits") + ">";
}

// The reading side of the class. The getters take the osteotomy as const, and the properties have
// no setters: a change has to go through the methods of BindEdits, which check it.
void BindState(Osteotomy& osteotomy) {
    osteotomy
        .def_property_readonly(
            "type", [](const UIOsteotomy& o) { return o.GetType(); }, "The osteotomy type, as plans name it.")
        .def_property_readonly(
            "handlers",
            [](const UIOsteotomy& o) {
                py::dict handlers;
                // A Python dict iterates in insertion order, so filling it from the sorted entries
                // is what gives the caller the natural name order.
                for (const auto* entry : Planning::NaturalNameOrder::Sorted(o.GetHandlerCoordinates())) {
                    handlers[py::cast(entry->first)] = PointTuple(entry->second);
                }
                return handlers;
            },
            "The committed handlers, name to (x, y, z) in mm, in natural name order (H2 before H10); a pending "
            "move is not merged in. A new dict every time.")
        .def_property_readonly(
            "thickness", [](const UIOsteotomy& o) { return o.GetThickness(); },
            "The committed thickness in mm; a pending one is not reflected.")
        .def_property_readonly(
            "pending_handler",
            [](const UIOsteotomy& o) -> py::object {
                // The lambda's return type is written out because its branches return different
                // types, None and a tuple, from which none could be deduced.
                const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(o);
                if (!pending) {
                    return py::none();
                }
                return py::make_tuple(pending->first, PointTuple(pending->second));
            },
            "The handler that is to move, as (name, (x, y, z)), or None.")
        .def_property_readonly(
            "pending_thickness",
            [](const UIOsteotomy& o) { return UIOsteotomy::AsFriend::GetPendingThickness(o); },
            "The requested thickness, or None.")
        .def_property_readonly(
            "is_clean", [](const UIOsteotomy& o) { return o.IsClean(); }, "True while no edit is pending.")
        .def_property_readonly(
            "is_valid", [](const UIOsteotomy& o) { return o.IsValid(); },
            "True for a type, at least one handler, a thickness of at least 0.001 mm and a mesh with triangles.")
        .def_property_readonly(
            "bounding_box",
            [](const UIOsteotomy& o) {
                BoundingBox3d box;
                o.GetBoundingBox(box);
                return py::make_tuple(PointTuple(box.min), PointTuple(box.max));
            },
            "((xmin, ymin, zmin), (xmax, ymax, zmax)) of the committed mesh and handlers; the empty box (+inf "
            "then -inf) when there are none.")
        .def_property_readonly(
            "mesh", [](const UIOsteotomy& o) { return MeshArray(CommittedMesh(o)); },
            "The committed mesh (the cutting solid, in the osteotomy's frame) as a read-only (n, 3, 3) float32 "
            "array, without copying: its base is the kol.Mesh it views, which keeps the mesh as it is however "
            "the osteotomy changes later (a mesh held in the compact form, which the library never leaves a "
            "committed mesh in, is decoded into a copy). While an edit is pending it is the mesh of the last "
            "commit.")
        .def_property_readonly(
            "triangle_count", [](const UIOsteotomy& o) { return CommittedMesh(o)->hybrid->GetTriangleCount(); },
            "The number of triangles of the committed mesh.")
        .def("__repr__", &Summary);
}

// The editing side of the class. These wrappers convert arguments and do nothing else; the rules
// on names, values and pending edits are kept in Edits, so a new rule belongs there. The position
// and mesh parameters are taken as plain Python objects so that PointFrom and GivenMesh can accept
// several forms and word the errors.
void BindEdits(Osteotomy& osteotomy) {
    osteotomy
        .def(
            "move_handler",
            [](UIOsteotomy& o, const std::wstring& name, const py::handle& position) {
                // A position of the wrong shape is reported before the name is looked up, because
                // the conversion runs ahead of the call.
                Edits::MoveHandler(o, name, PointFrom(position, name));
            },
            py::arg("name"), py::arg("position"),
            "Records that the committed handler is to move to position (a pending edit) and announces it; the "
            "committed state does not move. One handler at a time: moving another while one is pending is a "
            "contract violation (RuntimeError). ValueError for a name the osteotomy does not have or a "
            "coordinate that is not finite.")
        .def("set_thickness", &Edits::SetThickness, py::arg("thickness"),
             "Records a requested thickness (a pending edit, replacing a pending one) and announces it. "
             "ValueError, with the library's message, for one it would not commit (below 0.001 mm or NaN).")
        .def(
            "commit", [](UIOsteotomy& o, const py::object& mesh) { Edits::Commit(o, GivenMesh(mesh)); },
            py::arg("mesh") = py::none(),
            "Commits the pending edits with the recomputed cut (from the type's planner, or mesh, an (n, 3, 3) "
            "array, for a type without one) and announces it. ValueError, and nothing changes, for handlers "
            "the planner cannot cut or a thickness the library refuses.")
        .def("discard", &Edits::Discard,
             "Drops the pending edits, leaving the committed osteotomy bit for bit as it was, and announces it; "
             "False (and nothing announced) when none was pending.")
        .def(
            "add_handler",
            [](UIOsteotomy& o, const std::wstring& name, const py::handle& position, const py::object& mesh) {
                // C++ does not fix which of the two conversions runs first, so with both a bad
                // position and a bad mesh either error may be the one raised. The osteotomy is
                // unchanged in both cases.
                Edits::AddHandler(o, name, PointFrom(position, name), GivenMesh(mesh));
            },
            py::arg("name"), py::arg("position"), py::arg("mesh") = py::none(),
            "Adds a handler and commits the new handlers at once with the recomputed cut. RuntimeError while "
            "edits are pending; ValueError for a name it has already.")
        .def(
            "remove_handler",
            [](UIOsteotomy& o, const std::wstring& name, const py::object& mesh) {
                // The mesh is converted before the handler is looked up, so an unusable mesh is
                // reported even when the name is unknown too.
                Edits::RemoveHandler(o, name, GivenMesh(mesh));
            },
            py::arg("name"), py::arg("mesh") = py::none(),
            "Removes a handler and commits at once with the recomputed cut; a cut keeps at least 3 handlers.")
        .def(
            "rename_handler",
            [](UIOsteotomy& o, const std::wstring& old_name, const std::wstring& new_name, const py::object& mesh) {
                Edits::RenameHandler(o, old_name, new_name, GivenMesh(mesh));
            },
            py::arg("old"), py::arg("new"), py::arg("mesh") = py::none(),
            "Renames a handler and commits at once with the recomputed cut (the planner joins handlers in "
            "natural name order, so the cut may change).")
        .def(
            "copy", [](const UIOsteotomy& o) { return Adopt(std::unique_ptr<UIOsteotomy>(o.Clone())); },
            "A new, independent osteotomy with its own mesh and the same pending edits.")
        .def(
            "difference",
            [](const UIOsteotomy& o, const UIOsteotomy& other) {
                return Common::OsteotomyComparison::Difference(o, other);
            },
            py::arg("other"),
            "The first difference from other in words, numbers and meshes bit for bit (type, handlers, "
            "thickness, pending edits, mesh, label, colour, visibility, frame); '' when they are equal.");
}

} // namespace

// Creates the class and then fills it. BindObservers later fetches it from the module by the name
// "Osteotomy" and casts it, unchecked, to the same class_ type; the name and the shared_ptr holder
// therefore have to agree with that code, and this function has to run before it.
void BindOsteotomies(py::module_& module) {
    Osteotomy osteotomy(module, "Osteotomy",
                        "A planned bone cut: a type, named handler points, a cut thickness (mm) and the cutting "
                        "solid's mesh. Edits have two phases: move_handler and set_thickness record a pending "
                        "edit; commit recomputes the cut and commits it. Every accepted edit is announced to the "
                        "observers (observe).");
    osteotomy
        .def(py::init([](const std::wstring& type, const py::handle& handlers, const py::handle& mesh,
                         double thickness) {
                 // Converted in a statement of its own, so that wrong handlers are reported before
                 // the mesh is copied; as arguments of one call the two would have no fixed order.
                 HandlerMap map = HandlersFrom(handlers);
                 return Adopt(std::make_unique<UIOsteotomy>(type, std::move(map), OwnedMeshFrom(mesh, "mesh"),
                                                            thickness));
             }),
             py::arg("type"), py::arg("handlers"), py::arg("mesh"), py::arg("thickness"),
             "An osteotomy with the cut given as mesh, any (n, 3, 3) array (copied), as an imported cut has. "
             "ValueError, with the library's message, for a thickness below 0.001 mm or NaN.")
        .def_static(
            "create",
            [](const py::handle& handlers, double thickness, const std::wstring& type) {
                // Python passes the type last so that it can have a default, while Edits::Create
                // takes it first.
                return Adopt(Edits::Create(type, HandlersFrom(handlers), thickness));
            },
            py::arg("handlers"), py::arg("thickness"), py::arg("type") = std::wstring(L"Planar"),
            "A new osteotomy of the type whose cut its planner makes (the planar planner: a slab of the "
            "thickness bounded by the handler outline, handlers joined in natural name order). ValueError for a "
            "type without a planner, handlers it cannot cut or a thickness the library refuses.");
    // Both calls add to the same class object and share no member name, so their order does not
    // matter.
    BindState(osteotomy);
    BindEdits(osteotomy);

    module.def(
        "planner_types",
        [] {
            // The conversion of this vector to a Python list of str comes from pybind11/stl.h;
            // without that include the call would fail at run time.
            std::vector<std::wstring> types;
            for (const Planning::Planner* planner : Planning::PlannerRegistry::All()) {
                types.push_back(planner->Type());
            }
            return types;
        },
        "The osteotomy types that have a planner, for Osteotomy.create and commit without a mesh.");
}

} // namespace Kol::Python
