// Includes the geometry library (CGAL): the union of cutting solids by corefinement.

#include "CuttingSolids.h"

#include "BoneShells.h"

#include <MExactWeld.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/exceptions.h>

#include <QString>

#include <array>
#include <cstdint>

namespace Kol::Bone {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

// One solid in world coordinates as a halfedge mesh, its corners welded where exactly equal.
Mesh InWorld(const MStlBase& solid, const MCoordinateSystem& frame) {
    std::vector<float> soup = MStlHybrid::Soup(*solid.hybrid).Data();
    for (float& v : soup) {
        v += 0.0f; // -0 and 0 are one corner
    }
    // Three floats make a corner and three corners a triangle, so a box of 12 triangles gives 108
    // floats and 36 corners.
    const std::size_t corners = soup.size() / 3;
    std::vector<std::uint32_t> remap(corners);
    // Welding comes before the move into world coordinates, so corners are matched on the stored
    // floats. Afterwards remap[c] is the index of corner c's shared point: the box's 36 corners
    // become 8 points.
    MExactWeld weld(corners);
    weld.Add(soup.data(), corners, remap.data());
    std::vector<Point> points;
    for (std::size_t i = 0; i < weld.GetVertexCount(); ++i) {
        const float* p = weld.GetVertices() + 3 * i;
        const auto at = [&](std::size_t k) {
            return frame.origin[k] + p[0] * frame.xAxis[k] + p[1] * frame.yAxis[k] + p[2] * frame.zAxis[k];
        };
        points.emplace_back(at(0), at(1), at(2));
    }
    std::vector<std::array<std::uint32_t, 3>> triangles(corners / 3);
    for (std::size_t c = 0; c < corners; ++c) {
        triangles[c / 3][c % 3] = remap[c];
    }
    // Must come before the conversion, which requires a soup that passes it. Two triangles running
    // along a shared edge in the same direction fail here.
    if (!PMP::is_polygon_soup_a_polygon_mesh(triangles)) {
        throw SolidError(SolidError::Mesh::CuttingSolid, QStringLiteral("is not a closed, consistently oriented surface"));
    }
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
    // The soup test lets border edges through, so a surface with a hole gets this far and is
    // refused here; without a closed surface there is no inside to unite.
    if (!CGAL::is_closed(mesh)) {
        throw SolidError(SolidError::Mesh::CuttingSolid, QStringLiteral("is not closed"));
    }
    return mesh;
}

} // namespace

// Folds the solids into one mesh from first to last, each moved to world coordinates by its own
// frame. The pointers are dereferenced unchecked, so none may be null. An empty list gives an
// empty mesh, not an error.
std::unique_ptr<MStlBase> CuttingSolids::Union(const std::vector<std::pair<const MStlBase*, MCoordinateSystem>>& solids) {
    auto result = std::make_unique<MStlBase>();
    if (solids.empty()) {
        return result;
    }
    try {
        Mesh joined = InWorld(*solids.front().first, solids.front().second);
        for (std::size_t i = 1; i < solids.size(); ++i) {
            Mesh next = InWorld(*solids[i].first, solids[i].second);
            Mesh out;
            // Corefinement also splits the triangles of both inputs where they cross, so the
            // result goes to a mesh of its own and then replaces joined for the next pass.
            if (!PMP::corefine_and_compute_union(joined, next, out)) {
                throw CutError(QStringLiteral("the osteotomies' cutting solids join only along an edge or at a "
                                              "corner, which no closed mesh can hold"));
            }
            joined = std::move(out);
        }
        std::vector<float> soup;
        soup.reserve(9 * joined.number_of_faces());
        for (const auto face : joined.faces()) {
            for (const auto vertex : CGAL::vertices_around_face(joined.halfedge(face), joined)) {
                const Point& p = joined.point(vertex);
                soup.insert(soup.end(), {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
            }
        }
        result->hybrid->SetStandardData(std::move(soup));
    } catch (const CGAL::Failure_exception&) {
        throw CutError(QStringLiteral("the union of the osteotomies' cutting solids could not be computed"));
    }
    // Rounding to single precision must leave a closed solid, or the cut would be of something else.
    const BoneShells check = BoneShells::Analyze(*result, ShellOptions().Crossings(false));
    for (const Shell& shell : check.shells) {
        // Solids that do not meet stay separate shells, and one bad shell refuses the whole union.
        // Near 100 floats lie about 0.000008 apart, so corners 0.000001 apart can round together
        // and flatten a triangle. The negated comparison also refuses a NaN volume.
        if (!shell.solid || shell.degenerateTriangles > 0 || !(shell.volume > 0.0)) {
            throw CutError(QStringLiteral("the union of the osteotomies' cutting solids is no longer a closed solid once "
                                          "rounded to single precision; cut them one by one with --index"));
        }
    }
    return result;
}

} // namespace Kol::Bone
