/*
 * Builds small closed meshes for tests by adding triangles to the hybrid of a new MStlBase, and
 * joins two meshes by concatenating their float data. The builders repeat shared corners with
 * bit-identical coordinates, so neighbouring triangles meet without gaps.
 */
#include "support/Meshes.h"

#include <array>
#include <cmath>
#include <vector>

namespace KolTest {

std::unique_ptr<MStlBase> MakeTetrahedron(float size) {
    auto mesh = std::make_unique<MStlBase>();
    const MStlHybrid::Vertex a(0.f, 0.f, 0.f), b(size, 0.f, 0.f), c(0.f, size, 0.f), d(0.f, 0.f, size);
    // Each face lists its corners counter-clockwise seen from outside: a, c, b in the z = 0 plane
    // gives a normal along -z.
    mesh->hybrid->AddTriangle(a, c, b);
    mesh->hybrid->AddTriangle(a, b, d);
    mesh->hybrid->AddTriangle(a, d, c);
    mesh->hybrid->AddTriangle(b, c, d);
    return mesh;
}

std::unique_ptr<MStlBase> MakeBox(const MMVector<float, 3>& lo, const MMVector<float, 3>& hi, bool inward) {
    // Bits 0, 1 and 2 of the index choose hi over lo for x, y and z: corner 5 (binary 101) is
    // (hi.x, lo.y, hi.z).
    const auto corner = [&](int i) {
        return MStlHybrid::Vertex((i & 1) ? hi.x() : lo.x(), (i & 2) ? hi.y() : lo.y(), (i & 4) ? hi.z() : lo.z());
    };
    // Each face's corners counter-clockwise seen from outside.
    static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    auto mesh = std::make_unique<MStlBase>();
    for (const auto& f : faces) {
        // Each quad is cut along the diagonal from its first corner: {0, 2, 3, 1} becomes 0, 2, 3
        // and 0, 3, 1.
        for (const auto& [a, b, c] : {std::array<int, 3>{f[0], f[1], f[2]}, std::array<int, 3>{f[0], f[2], f[3]}}) {
            if (inward) {
                // Swapping the last two corners reverses the winding, and with it the normal.
                mesh->hybrid->AddTriangle(corner(a), corner(c), corner(b));
            } else {
                mesh->hybrid->AddTriangle(corner(a), corner(b), corner(c));
            }
        }
    }
    return mesh;
}

void AppendMesh(MStlBase& a, const MStlBase& b) {
    std::vector<float> soup = a.hybrid->CopyStandardData();
    // Both meshes are copied out before a is changed, so a mesh can also be appended to itself.
    const std::vector<float> more = b.hybrid->CopyStandardData();
    soup.insert(soup.end(), more.begin(), more.end());
    a.hybrid->SetStandardData(std::move(soup));
}

std::unique_ptr<MStlBase> MakeClosedSphere(std::size_t approximateTriangles, float radius) {
    // rings x segments grid: 2 * segments * (rings - 1) triangles, poles shared.
    const auto segments = static_cast<std::size_t>(std::max(3.0, std::sqrt(approximateTriangles / 2.0)));
    // For 1000 triangles there are 22 segments and 1000 / 44 + 1 = 23 rings, which gives 2 * 22 *
    // 22 = 968 triangles. The lower limits of 3 segments and 2 rings keep the surface closed for
    // tiny requests, with 6 triangles.
    const std::size_t rings = std::max<std::size_t>(2, approximateTriangles / (2 * segments) + 1);
    const double pi = std::acos(-1.0);
    auto point = [&](std::size_t ring, std::size_t segment) {
        // The poles are returned exactly, because the computed sine of pi is not quite zero and
        // would give each segment its own pole.
        if (ring == 0) {
            return MStlHybrid::Vertex(0.f, 0.f, radius);
        }
        if (ring == rings) {
            return MStlHybrid::Vertex(0.f, 0.f, -radius);
        }
        const double theta = pi * static_cast<double>(ring) / static_cast<double>(rings);
        // The modulo maps the last column onto segment 0, so the seam closes bit for bit.
        const double phi = 2.0 * pi * static_cast<double>(segment % segments) / static_cast<double>(segments);
        return MStlHybrid::Vertex(static_cast<float>(radius * std::sin(theta) * std::cos(phi)),
                                  static_cast<float>(radius * std::sin(theta) * std::sin(phi)),
                                  static_cast<float>(radius * std::cos(theta)));
    };
    auto mesh = std::make_unique<MStlBase>();
    MStlHybrid& h = *mesh->hybrid;
    h.Reserve(2 * segments * rings);
    for (std::size_t ring = 0; ring < rings; ++ring) {
        for (std::size_t s = 0; s < segments; ++s) {
            const auto a = point(ring, s), b = point(ring, s + 1), c = point(ring + 1, s),
                       d = point(ring + 1, s + 1);
            // At the top pole a and b coincide, and at the bottom pole c and d do, so the triangle
            // holding both would be degenerate and is left out.
            if (ring != 0) {
                h.AddTriangle(a, c, b);
            }
            if (ring + 1 != rings) {
                h.AddTriangle(b, c, d);
            }
        }
    }
    return mesh;
}

} // namespace KolTest
