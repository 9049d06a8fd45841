/*
 * Two checks on a mesh, each run over a triangle soup built from its hybrid. One numbers the
 * distinct corner points and matches every directed edge with its reverse. The other adds up
 * signed tetrahedra, a sum that does not depend on the origin when the surface is closed. A closed
 * mesh turned inside out still passes the edge check, but its volume changes sign.
 */
#include "support/SolidChecks.h"

#include <array>
#include <map>
#include <utility>

namespace KolTest {

::testing::AssertionResult IsClosedAndOriented(const MStlBase& mesh) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    if (soup.GetTriangleCount() == 0) {
        return ::testing::AssertionFailure() << "no triangles";
    }
    std::map<std::array<float, 3>, int> ids;
    auto id = [&](const MStlHybrid::Vertex& v) {
        const std::array<float, 3> key{v.x() + 0.0f, v.y() + 0.0f, v.z() + 0.0f};
        // For a known point emplace inserts nothing and returns the number already stored, so ids
        // run 0, 1, 2 in order of first appearance.
        return ids.emplace(key, static_cast<int>(ids.size())).first->second;
    };
    std::map<std::pair<int, int>, int> directed;
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        const MStlHybrid::Triangle triangle = soup.GetTriangle(t);
        const int corner[3] = {id(triangle[0]), id(triangle[1]), id(triangle[2])};
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[2] == corner[0]) {
            return ::testing::AssertionFailure() << "triangle " << t << " has two corners at one point";
        }
        for (int k = 0; k < 3; ++k) {
            // Triangle 0, 1, 2 adds (0,1), (1,2) and (2,0); a neighbour across the first edge has
            // to add (1,0).
            ++directed[{corner[k], corner[(k + 1) % 3]}];
        }
    }
    for (const auto& [edge, uses] : directed) {
        if (uses != 1) {
            return ::testing::AssertionFailure()
                   << "edge " << edge.first << "-" << edge.second << " is used " << uses << " times one way";
        }
        // Presence is enough here, because the reverse edge's own count is checked when the loop
        // reaches it.
        if (directed.count({edge.second, edge.first}) != 1) {
            return ::testing::AssertionFailure()
                   << "edge " << edge.first << "-" << edge.second << " has no triangle the other way";
        }
    }
    return ::testing::AssertionSuccess();
}

double SignedVolume(const MStlBase& mesh) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    long double sum = 0.0L;
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        const MStlHybrid::Triangle tr = soup.GetTriangle(t);
        const long double ax = tr[0].x(), ay = tr[0].y(), az = tr[0].z();
        const long double bx = tr[1].x(), by = tr[1].y(), bz = tr[1].z();
        const long double cx = tr[2].x(), cy = tr[2].y(), cz = tr[2].z();
        // The triple product a·(b×c) is six times the tetrahedron's signed volume: (1,0,0),
        // (0,1,0), (0,0,1) add 1, which the final division makes 1/6.
        sum += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return static_cast<double>(sum / 6.0L);
}

} // namespace KolTest
