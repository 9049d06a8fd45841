/*
 * Gives Python a cut method on the existing Osteotomy class and a capsule_bone function that makes
 * a test bone. CutBone checks the osteotomy, takes its committed mesh and frame, gets the bone
 * from a file or an array, runs the boolean cut and moves the result into a Cut of Pieces.
 * Everything that touches Python objects happens with the interpreter lock held; only reading the
 * file and cutting run without it. The meshes are handed on by shared pointer, so an array made
 * from a Piece can outlive the Cut it came from.
 */
#include "Bindings.h"
#include "Errors.h"
#include "MeshArrays.h"
#include "SharedUIStl.h"

#include <pybind11/stl.h>

#include <BoneCutter.h>
#include <MeshFile.h>
#include <SyntheticBone.h>
#include <UIOsteotomy_AsFriend.h>

#include <QStringList>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kol::Python {

namespace {

using Bone::BoneCutter;
using Bone::CutError;
using Bone::SolidError;
using DataModel::UIOsteotomy;

// One solid result of a cut, as Python sees it.
struct Piece {
    // Not null in a Piece that reaches Python: the properties and the repr below dereference it
    // unchecked.
    std::shared_ptr<const MStlBase> mesh;
    double volume = 0.0;
};

// What CutBone copies or moves out of Bone::BoneCut, so that Python holds nothing of the cutter's
// own result.
struct Cut {
    std::size_t boneTriangles = 0;
    double boneVolume = 0.0;
    std::size_t boneSolids = 0;
    std::vector<Piece> fragments;
    Piece removed;
    bool separates = false;
    double volumeMismatch = 0.0;
};

// Takes the mesh out of the cutter's piece, which is left without one, so each piece can be
// converted only once.
Piece PieceOf(Bone::CutPiece& piece) {
    return Piece{std::shared_ptr<const MStlBase>(std::move(piece.mesh)), piece.volume};
}

// Names the edits that are set but not committed, for the error message; empty when there are
// none. With both pending the text is "handler <name>, thickness".
std::string PendingEdit(const UIOsteotomy& osteotomy) {
    QStringList edits;
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        edits << QStringLiteral("handler ") + QString::fromStdWString(handler->first);
    }
    if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        edits << QStringLiteral("thickness");
    }
    return edits.join(QStringLiteral(", ")).toStdString();
}

// The same kinds that PathFrom accepts: str, bytes and objects with __fspath__. Anything else,
// nested lists included, is taken as mesh data.
bool IsPath(const py::handle& bone) {
    return py::isinstance<py::str>(bone) || py::isinstance<py::bytes>(bone) ||
           py::hasattr(bone, "__fspath__");
}

Cut CutBone(const UIOsteotomy& osteotomy, const py::handle& bone, double tolerance) {
    // Checked first, because the committed mesh does not yet show a pending edit and the cut would
    // silently use the old shape. The logic_error arrives in Python as RuntimeError.
    const std::string pending = PendingEdit(osteotomy);
    if (!pending.empty()) {
        throw std::logic_error("the osteotomy has a pending edit (" + pending +
                               "); commit() recomputes its cut before it can be applied to a bone");
    }
    // Taken with the interpreter lock; the cut works on these alone.
    const std::shared_ptr<const MStlBase> solid = CommittedMesh(osteotomy);
    const MCoordinateSystem frame = osteotomy.GetCoordinateSystem();
    // Refused before the bone is looked at, so no large file is read for a cut that cannot be
    // made.
    if (solid->hybrid->GetTriangleCount() == 0) {
        throw py::value_error("the osteotomy has no cut mesh");
    }
    std::shared_ptr<const MStlBase> boneMesh;
    // Starts the message about a bad bone. For a file it becomes "leg.stl: the bone", so the user
    // sees which file is meant; an array has no name to give.
    QString boneName = QStringLiteral("the bone");
    if (IsPath(bone)) {
        const QString path = PathFrom(bone);
        boneName = path + QStringLiteral(": the bone");
        try {
            // The lock is released for this block only. When Read throws, unwinding destroys the
            // guard and takes the lock back before the handler runs, which the handler needs to
            // raise a Python error.
            const py::gil_scoped_release unlocked;
            boneMesh = MeshIO::MeshFile::Read(path);
        } catch (const MeshIO::MeshFileError& error) {
            RaiseMeshFileError(error, path, MeshAccess::Read);
        }
    } else {
        boneMesh = MeshFrom(bone, "bone");
    }
    // Declared outside the try block so that it is still there for the conversion below, once the
    // lock is held again.
    Bone::BoneCut result;
    try {
        const py::gil_scoped_release unlocked;
        result = BoneCutter::Cut(*boneMesh, *solid, frame, Bone::CutOptions().VolumeTolerance(tolerance));
    } catch (const SolidError& error) {
        // The cutter reports which of its two inputs is not a usable solid. The bone is the
        // caller's argument, while the other mesh belongs to the osteotomy, so the two get
        // different messages.
        if (error.Which() == SolidError::Mesh::Bone) {
            throw py::value_error(boneName.toStdString() + " " + error.what());
        }
        throw py::value_error(std::string("the cut mesh of the osteotomy ") + error.what() +
                              "; it must be a closed solid to cut with");
    } catch (const CutError& error) {
        throw py::value_error(std::string("the cut cannot be made: ") + error.what());
    }
    Cut cut;
    cut.boneTriangles = result.boneTriangles;
    cut.boneVolume = result.boneVolume;
    cut.boneSolids = result.boneSolids;
    // Asked while the result is still whole; the loop below moves the fragment meshes out of it.
    cut.separates = result.Separates();
    cut.volumeMismatch = result.VolumeMismatch();
    for (Bone::CutPiece& fragment : result.fragments) {
        cut.fragments.push_back(PieceOf(fragment));
    }
    // A cut that removes nothing may leave no mesh here. An empty one takes its place, so that
    // removed.mesh gives a (0, 3, 3) array and triangle_count gives 0 instead of dereferencing
    // null.
    if (!result.removed.mesh) {
        result.removed.mesh = std::make_unique<MStlBase>();
    }
    cut.removed = PieceOf(result.removed);
    return cut;
}

} // namespace

void BindBoneCut(py::module_& module) {
    py::class_<Piece>(module, "Piece", "One solid result of a cut: a closed, outward-oriented mesh and its volume.")
        .def_property_readonly(
            "mesh", [](const Piece& piece) { return MeshArray(piece.mesh); },
            "The piece as a read-only (n, 3, 3) float32 array (no copy; its base is the kol.Mesh).")
        .def_readonly("volume", &Piece::volume,
                      "mm^3, of the exact cut's result in double precision (before rounding to float32).")
        .def_property_readonly(
            "triangle_count", [](const Piece& piece) { return piece.mesh->hybrid->GetTriangleCount(); },
            "The number of triangles.")
        .def("__repr__", [](const Piece& piece) {
            // QString::number uses the C locale, so the decimal separator is a point on every
            // system: 1234.5 is shown as 1234.500 mm^3.
            return "<kol.Piece of " + std::to_string(piece.mesh->hybrid->GetTriangleCount()) + " triangles, " +
                   QString::number(piece.volume, 'f', 3).toStdString() + " mm^3>";
        });

    py::class_<Cut>(module, "Cut", "What a cut makes of a bone (Osteotomy.cut).")
        .def_readonly("bone_triangles", &Cut::boneTriangles, "The number of triangles of the bone.")
        .def_readonly("bone_volume", &Cut::boneVolume, "mm^3")
        .def_readonly("bone_solids", &Cut::boneSolids, "The separate solids the bone had before the cut.")
        .def_readonly("fragments", &Cut::fragments,
                      "The bone outside the cutting solid, one piece per solid, largest first.")
        .def_readonly("removed", &Cut::removed, "The bone inside the cutting solid; no triangles when none.")
        .def_readonly("separates", &Cut::separates,
                      "True when the cut leaves more fragments than the bone had solids.")
        .def_readonly("volume_mismatch", &Cut::volumeMismatch,
                      "|bone - (fragments + removed)| / bone: how well the volumes add up.");

    // The class must already be registered in the module by BindOsteotomies, otherwise attr raises
    // AttributeError. The template arguments, holder included, describe that existing class;
    // nothing new is registered here.
    auto osteotomy = py::reinterpret_borrow<py::class_<UIOsteotomy, std::shared_ptr<UIOsteotomy>>>(
        module.attr("Osteotomy"));
    // CutBone is a free function; its first parameter receives the Osteotomy the method is called
    // on.
    osteotomy.def("cut", &CutBone, py::arg("bone"), py::arg("volume_tolerance") = 1e-9,
                  "Applies the committed cut to a bone with exact mesh booleans: bone is an (n, 3, 3) array in "
                  "world coordinates or a mesh file (STL, PLY, OBJ). The bone must be closed, consistently "
                  "oriented and not cross itself (ValueError saying what is wrong otherwise); volumes must add "
                  "up to the bone's within volume_tolerance (relative). RuntimeError while an edit is pending. "
                  "Reading and cutting run without the interpreter lock.");

    module.def(
        "capsule_bone",
        [](double length, double radius, std::pair<double, double> center, double bottom, std::size_t segments,
           std::size_t shaftRings, std::size_t capRings) {
            Bone::CapsuleShape shape;
            shape.centerX = center.first;
            shape.centerY = center.second;
            shape.bottomZ = bottom;
            // The length is that of the shaft alone. With the defaults the shaft runs from z = 0
            // to 100 and the caps of radius 10 take the whole bone from -10 to 110.
            shape.topZ = bottom + length;
            shape.radius = radius;
            shape.segments = segments;
            shape.shaftRings = shaftRings;
            shape.capRings = capRings;
            return MeshArray(std::shared_ptr<const MStlBase>(Bone::SyntheticBone::Capsule(shape)));
        },
        py::arg("length") = 100.0, py::arg("radius") = 10.0, py::arg("center") = std::make_pair(0.0, 0.0),
        py::arg("bottom") = 0.0, py::arg("segments") = 48, py::arg("shaft_rings") = 20, py::arg("cap_rings") = 8,
        "A synthetic long bone: a closed capsule along z, its shaft (of the length, from z = bottom) a prism "
        "over a regular polygon of segments sides, closed by two hemispherical caps reaching radius beyond "
        "its ends. ValueError for fewer than 3 segments, no ring, or a radius or length that is not positive.");
}

} // namespace Kol::Python
