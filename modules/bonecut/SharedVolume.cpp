// The shared volume of two solids by CGAL's corefinement: a translation unit of its own, since
// CGAL's headers are heavy.

#include "SharedVolume.h"

#include "CgalSurface.h"
#include "IndexedSurface.h"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/exceptions.h>

namespace Kol::Bone {

namespace {

using Cgal::Mesh;
namespace PMP = CGAL::Polygon_mesh_processing;

// The mesh as a checked solid.
Mesh Solid(const MStlBase& mesh, SharedVolumeError::Mesh which) {
    const IndexedSurface surface = IndexedSurface::FromMesh(mesh);
    // Tested on its own, since Defects finds nothing to report on a surface without edges.
    if (surface.triangles.empty()) {
        throw SharedVolumeError(which, QStringLiteral("has no triangles"));
    }
    const QString defects = surface.Defects();
    if (!defects.isEmpty()) {
        throw SharedVolumeError(which, defects);
    }
    // Comes after Defects because the signed sum is a volume only on a closed surface. Negated so
    // that NaN is refused too.
    if (!(surface.Volume() > 0.0)) {
        throw SharedVolumeError(which, QStringLiteral("is inside out or encloses no volume"));
    }
    return Cgal::ToMesh(surface);
}

} // namespace

// For a single mesh at fault, the text is a predicate without a subject, as in "has no triangles";
// Which() supplies the subject.
SharedVolumeError::SharedVolumeError(Mesh mesh, const QString& problem)
    : std::runtime_error(problem.toStdString())
    , mesh(mesh) {}

double SharedVolume(const MStlBase& first, const MStlBase& second) {
    // Not const: corefinement cuts the triangles of both meshes in place along their intersection.
    // Both are checked before the boxes are compared, so a mesh with defects throws even when the
    // other is far away.
    Mesh a = Solid(first, SharedVolumeError::Mesh::First);
    Mesh b = Solid(second, SharedVolumeError::Mesh::Second);
    if (!CGAL::do_overlap(PMP::bbox(a), PMP::bbox(b))) {
        return 0.0;
    }
    try {
        Mesh shared;
        // A false return means that the result would not be manifold; self-intersections arrive as
        // exceptions instead.
        if (!PMP::corefine_and_compute_intersection(a, b, shared, PMP::parameters::throw_on_self_intersection(true),
                                                    PMP::parameters::throw_on_self_intersection(true))) {
            throw SharedVolumeError(SharedVolumeError::Mesh::Both,
                                    QStringLiteral("they touch along an edge or at a corner only, which no closed "
                                                   "mesh can hold; move one slightly"));
        }
        // Drops elements that are only marked as removed, so that the rest are numbered without
        // gaps when they are read out.
        shared.collect_garbage();
        // When the boxes overlap but the solids do not meet, the mesh is empty and its volume 0.
        return Cgal::ToSurface(shared).Volume();
    } catch (const PMP::Corefinement::Self_intersection_exception&) {
        throw SharedVolumeError(SharedVolumeError::Mesh::Both,
                                QStringLiteral("one of them crosses itself where they meet"));
    } catch (const CGAL::Failure_exception&) {
        throw SharedVolumeError(SharedVolumeError::Mesh::Both,
                                QStringLiteral("the geometry of their intersection could not be computed"));
    }
}

} // namespace Kol::Bone
