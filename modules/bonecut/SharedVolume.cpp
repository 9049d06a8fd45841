// The shared volume of two solids by CGAL's corefinement: a translation unit of its own, since
// CGAL's headers are heavy.

#include "SharedVolume.h"

#include "IndexedSurface.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/exceptions.h>

#include <array>
#include <vector>

namespace Kol::Bone {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

// The mesh as a checked solid.
Mesh Solid(const MStlBase& mesh, SharedVolumeError::Mesh which) {
    const IndexedSurface surface = IndexedSurface::FromMesh(mesh);
    if (surface.triangles.empty()) {
        throw SharedVolumeError(which, QStringLiteral("has no triangles"));
    }
    const QString defects = surface.Defects();
    if (!defects.isEmpty()) {
        throw SharedVolumeError(which, defects);
    }
    if (!(surface.Volume() > 0.0)) {
        throw SharedVolumeError(which, QStringLiteral("is inside out or encloses no volume"));
    }
    std::vector<Point> points;
    points.reserve(surface.points.size());
    for (const Vec3& p : surface.points) {
        points.emplace_back(p.x, p.y, p.z);
    }
    Mesh result;
    PMP::polygon_soup_to_polygon_mesh(points, surface.triangles, result);
    return result;
}

double Volume(const Mesh& mesh) {
    IndexedSurface surface;
    std::vector<std::uint32_t> index(mesh.number_of_vertices() + mesh.number_of_removed_vertices());
    for (const auto v : mesh.vertices()) {
        index[v.idx()] = static_cast<std::uint32_t>(surface.points.size());
        surface.points.push_back({mesh.point(v).x(), mesh.point(v).y(), mesh.point(v).z()});
    }
    for (const auto f : mesh.faces()) {
        const auto h = mesh.halfedge(f);
        surface.triangles.push_back({index[mesh.source(h).idx()], index[mesh.target(h).idx()],
                                     index[mesh.target(mesh.next(h)).idx()]});
    }
    return surface.Volume();
}

} // namespace

SharedVolumeError::SharedVolumeError(Mesh mesh, const QString& problem)
    : std::runtime_error(problem.toStdString())
    , mesh(mesh) {}

double SharedVolume(const MStlBase& first, const MStlBase& second) {
    Mesh a = Solid(first, SharedVolumeError::Mesh::First);
    Mesh b = Solid(second, SharedVolumeError::Mesh::Second);
    if (!CGAL::do_overlap(PMP::bbox(a), PMP::bbox(b))) {
        return 0.0;
    }
    try {
        Mesh shared;
        if (!PMP::corefine_and_compute_intersection(a, b, shared, PMP::parameters::throw_on_self_intersection(true),
                                                    PMP::parameters::throw_on_self_intersection(true))) {
            throw SharedVolumeError(SharedVolumeError::Mesh::Both,
                                    QStringLiteral("they touch along an edge or at a corner only, which no closed "
                                                   "mesh can hold; move one slightly"));
        }
        shared.collect_garbage();
        return Volume(shared);
    } catch (const PMP::Corefinement::Self_intersection_exception&) {
        throw SharedVolumeError(SharedVolumeError::Mesh::Both,
                                QStringLiteral("one of them crosses itself where they meet"));
    } catch (const CGAL::Failure_exception&) {
        throw SharedVolumeError(SharedVolumeError::Mesh::Both,
                                QStringLiteral("the geometry of their intersection could not be computed"));
    }
}

} // namespace Kol::Bone
