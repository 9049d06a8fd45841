/*
 * Copies surfaces both ways: ToMesh rebuilds halfedge connectivity from a triangle list, and
 * ToSurface flattens a mesh back into corners numbered without gaps and triangles that index them.
 */
#pragma once

// Between the correction's double-precision surfaces and CGAL's halfedge meshes: for the module's
// translation units that include CGAL, and no other.

#include "IndexedSurface.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <stdexcept>
#include <vector>

namespace Kol::Bone::Cgal {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;

// The triangles must already form a manifold, consistently oriented surface, a precondition of
// CGAL's conversion. Corners at equal coordinates are not welded.
inline Mesh ToMesh(const IndexedSurface& surface) {
    std::vector<Point> points;
    points.reserve(surface.points.size());
    for (const Vec3& p : surface.points) {
        points.emplace_back(p.x, p.y, p.z);
    }
    Mesh mesh;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, surface.triangles, mesh);
    return mesh;
}

// Throws std::runtime_error for a face that is not a triangle.
inline IndexedSurface ToSurface(const Mesh& mesh) {
    IndexedSurface surface;
    // Removed vertices keep their slots until garbage is collected, so idx() can exceed the live
    // count: with 5 live and 2 removed it may reach 6, which needs 7 entries.
    std::vector<std::uint32_t> index(mesh.number_of_vertices() + mesh.number_of_removed_vertices());
    for (const auto v : mesh.vertices()) {
        index[v.idx()] = static_cast<std::uint32_t>(surface.points.size());
        const Point& p = mesh.point(v);
        surface.points.push_back({p.x(), p.y(), p.z()});
    }
    for (const auto f : mesh.faces()) {
        IndexedSurface::Triangle t{};
        std::size_t k = 0;
        for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            // Counting goes on past 3 without storing, so a quad ends with k = 4 and is refused
            // below.
            if (k < 3) {
                t[k] = index[v.idx()];
            }
            ++k;
        }
        if (k != 3) {
            throw std::runtime_error("a face of the mesh is not a triangle");
        }
        surface.triangles.push_back(t);
    }
    return surface;
}

} // namespace Kol::Bone::Cgal
