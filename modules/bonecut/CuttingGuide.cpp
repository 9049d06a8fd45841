// Cutting guides, built with the geometry library: offset surfaces of the bone near the cut by
// alpha wrapping, the guide's solids joined and carved by exact booleans (corefinement), and the
// exact test that the guide stays clear of the bone.

#include "CuttingGuide.h"

#include "BoneCutter.h"

#include <MExactWeld.h>

#include <CGAL/AABB_face_graph_triangle_primitive.h>
#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/intersection.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/alpha_wrap_3.h>
#include <CGAL/boost/graph/helpers.h>
#include <CGAL/exceptions.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace Kol::Bone {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using Ray = Kernel::Ray_3;
using Triangle3 = Kernel::Triangle_3;
using Mesh = CGAL::Surface_mesh<Point>;
using Face = std::array<std::uint32_t, 3>;
namespace PMP = CGAL::Polygon_mesh_processing;

using TriangleTree = CGAL::AABB_tree<
    CGAL::AABB_traits<Kernel, CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle3>::const_iterator>>>;
using MeshTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, CGAL::AABB_face_graph_triangle_primitive<Mesh>>>;

constexpr double kPi = 3.14159265358979323846;

// Four significant digits, so 12.3456 reads "12.35 mm" and 0.6 reads "0.6 mm". This is for
// messages only; no computed value passes through it.
QString Mm(double value) {
    return QString::number(value, 'g', 4) + QStringLiteral(" mm");
}

// Reports stages of the work as parts of one run from 0 to 1.
class Stages {
public:
    // The delegate may be null, in which case At does nothing and callers need no test of their
    // own.
    explicit Stages(std::shared_ptr<VorSDK::Common::IProgressDelegate> delegate)
        : delegate(std::move(delegate)) {}
    void At(double fraction) const {
        if (delegate) {
            delegate->OnProgress(std::clamp(fraction, 0.0, 1.0));
        }
    }

private:
    std::shared_ptr<VorSDK::Common::IProgressDelegate> delegate;
};

// A triangle soup with corners shared by index.
struct Soup {
    std::vector<Point> points;
    std::vector<Face> faces;

    // Appends three fresh points without looking for equal ones, so neighbouring triangles added
    // this way share positions but not indices. That suits alpha wrapping and the triangle trees,
    // which take loose triangles; EdgeProblem would report such a soup as open.
    void Add(const Point& a, const Point& b, const Point& c) {
        const auto first = static_cast<std::uint32_t>(points.size());
        points.insert(points.end(), {a, b, c});
        faces.push_back({first, first + 1, first + 2});
    }
};

// Narrows to 32 bits without a check, so the indices must already fit. It spares the brace
// initialisers a cast for each corner.
Face F(std::size_t a, std::size_t b, std::size_t c) {
    return {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(c)};
}

// Corners of a float soup that are bit for bit equal (after -0.0 becomes 0.0) become one point.
Soup Welded(const std::vector<float>& floats) {
    const std::size_t corners = floats.size() / 3;
    // Indices must stay below 2^31 because EdgeProblem shifts the higher corner of an edge left by
    // one bit and packs it into the low 32 bits of a key. A larger index would spill into the
    // lower corner's half.
    if (corners >= (std::size_t{1} << 31)) {
        throw GuideError(QStringLiteral("the mesh is too large: %1 triangles").arg(corners / 3));
    }
    // Maps each corner of the input to its welded point. The weld fills it block by block, and the
    // faces are read from it three entries at a time, so triangle t of the result is triangle t of
    // the input.
    std::vector<std::uint32_t> remap(corners);
    MExactWeld weld(corners);
    // A block at a time, so that a large mesh is not copied whole.
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<float> block;
    for (std::size_t start = 0; start < corners; start += kBlock) {
        const std::size_t count = std::min(kBlock, corners - start);
        block.assign(floats.begin() + static_cast<std::ptrdiff_t>(3 * start),
                     floats.begin() + static_cast<std::ptrdiff_t>(3 * (start + count)));
        for (float& value : block) {
            value += 0.0f; // -0.0 becomes 0.0: the weld compares bytes
        }
        weld.Add(block.data(), count, remap.data() + start);
    }
    Soup soup;
    soup.points.reserve(weld.GetVertexCount());
    for (std::size_t v = 0; v < weld.GetVertexCount(); ++v) {
        const float* p = weld.GetVertices() + 3 * v;
        soup.points.emplace_back(p[0], p[1], p[2]);
    }
    soup.faces.reserve(corners / 3);
    for (std::size_t t = 0; t < corners / 3; ++t) {
        soup.faces.push_back({remap[3 * t], remap[3 * t + 1], remap[3 * t + 2]});
    }
    return soup;
}

// The mesh's triangles welded; non-finite corners refused as a problem of `which`.
Soup WeldedOf(const MStlBase& mesh, SolidError::Mesh which) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    // Checked before welding, since the geometry predicates used later need finite coordinates.
    // One bad value anywhere refuses the whole mesh.
    if (!std::all_of(soup.Data().begin(), soup.Data().end(), [](float v) { return std::isfinite(v); })) {
        throw SolidError(which, QStringLiteral("has a corner that is not a finite number"));
    }
    return Welded(soup.Data());
}

QString Edges(std::size_t count, const char* what) {
    return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(count == 1 ? "edge" : "edges"),
                                                    QLatin1String(what));
}

// Whether the soup is closed and consistently oriented, edge by edge (each edge used once in each
// direction); the problem in plain words otherwise.
std::optional<QString> EdgeProblem(const std::vector<Face>& faces) {
    std::vector<std::uint64_t> edges; // low corner, high corner, direction
    edges.reserve(3 * faces.size());
    for (const Face& f : faces) {
        // Tested first because an edge from a corner to itself has no direction, and the key below
        // could not tell its two uses apart.
        if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0]) {
            return QStringLiteral("has degenerate triangles (two corners at one point)");
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = f[static_cast<std::size_t>(k)],
                                b = f[static_cast<std::size_t>((k + 1) % 3)];
            // Both directions of an edge share the bits above the lowest, which holds the
            // direction. Edge 3 to 7 gives 3<<32 | 7<<1 | 1 and edge 7 to 3 gives 3<<32 | 7<<1, so
            // sorting puts them side by side and a shift by one makes them equal.
            edges.push_back(a < b ? (a << 32 | b << 1 | 1u) : (b << 32 | a << 1));
        }
    }
    std::sort(edges.begin(), edges.end());
    std::size_t boundary = 0, shared = 0, flipped = 0;
    // Each pass takes one run of equal edges, from i up to j. A run of one is a boundary, a run of
    // three or more is shared too often, and a run of two is right only when the direction bits
    // differ.
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j] >> 1 == edges[i] >> 1) {
            ++j;
        }
        boundary += j - i == 1 ? 1 : 0;
        shared += j - i > 2 ? 1 : 0;
        flipped += j - i == 2 && (edges[i] & 1u) == (edges[i + 1] & 1u) ? 1 : 0;
        i = j;
    }
    // Gaps and over-shared edges are reported before orientation, and gaps before over-shared
    // edges, so the message names one kind of problem even when several are present.
    if (boundary + shared > 0) {
        return QStringLiteral("is not closed: ") +
               (boundary > 0 ? Edges(boundary, " used by one triangle only")
                             : Edges(shared, " shared by more than two triangles"));
    }
    if (flipped > 0) {
        return QStringLiteral("is not consistently oriented: ") +
               Edges(flipped, " between triangles that face opposite ways");
    }
    return std::nullopt;
}

// A closed, consistently oriented surface from a welded soup; the problem in plain words otherwise.
std::optional<QString> ToClosedMesh(const Soup& soup, Mesh& mesh) {
    // The edge test must come first: it gives the more precise message, and what the library then
    // still refuses is put down to corners where parts of the surface meet without a common edge.
    // The mesh is filled only when both tests pass.
    if (auto problem = EdgeProblem(soup.faces)) {
        return problem;
    }
    if (!PMP::is_polygon_soup_a_polygon_mesh(soup.faces)) {
        return QStringLiteral(
            "touches itself: at a corner, parts of the surface meet that share no edge there");
    }
    PMP::polygon_soup_to_polygon_mesh(soup.points, soup.faces, mesh);
    return std::nullopt;
}

// Coordinates in the cut's frame: e across the cut, n along the plane's normal, d the direction the
// blade travels. (e, n, d) is right-handed.
struct Frame {
    // The axes must be unit vectors at right angles to one another. Local projects with plain dot
    // products, so it undoes At only under that condition.
    Vector origin, e, n, d;

    Point At(double le, double ln, double ld) const {
        return CGAL::ORIGIN + origin + le * e + ln * n + ld * d;
    }
    std::array<double, 3> Local(const Point& p) const {
        const Vector v = p - CGAL::ORIGIN - origin;
        return {v * e, v * n, v * d};
    }
};

// A convex polygon clipped to an axis-aligned box in local coordinates (Sutherland-Hodgman).
using Local = std::array<double, 3>;
struct Box {
    Local low, high;
    // The box's faces belong to it, so a point lying exactly on a bound counts as inside, as it
    // does in Clip.
    bool Contains(const Local& p) const {
        for (int k = 0; k < 3; ++k) {
            if (p[k] < low[k] || p[k] > high[k]) {
                return false;
            }
        }
        return true;
    }
};

// Cuts the polygon by the box's six half-spaces in turn, each pass working on the output of the
// one before. The winding is kept, so clipped triangles still face the way the originals did. A
// polygon wholly outside comes back empty.
std::vector<Local> Clip(std::vector<Local> polygon, const Box& box) {
    for (int axis = 0; axis < 3 && !polygon.empty(); ++axis) {
        for (int side = 0; side < 2 && !polygon.empty(); ++side) {
            const double bound = side == 0 ? box.low[axis] : box.high[axis];
            const auto inside = [&](const Local& p) {
                return side == 0 ? p[axis] >= bound : p[axis] <= bound;
            };
            std::vector<Local> out;
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                const Local& a = polygon[i];
                const Local& b = polygon[(i + 1) % polygon.size()];
                if (inside(a)) {
                    out.push_back(a);
                }
                if (inside(a) != inside(b)) {
                    // The divisor cannot be zero, because a and b lie on different sides of the
                    // bound. With a at -1, b at 3 and the bound at 0, t is 1/4 and the new corner
                    // lies a quarter of the way from a to b.
                    const double t = (bound - a[axis]) / (b[axis] - a[axis]);
                    Local p;
                    for (int k = 0; k < 3; ++k) {
                        p[k] = a[k] + t * (b[k] - a[k]);
                    }
                    // Interpolation may miss the bound by a rounding error. Setting the coordinate
                    // outright puts the new corner exactly on the box's face.
                    p[axis] = bound;
                    out.push_back(p);
                }
            }
            polygon = std::move(out);
        }
    }
    return polygon;
}

// The part of the bone's surface inside a box of the frame, as triangles.
Soup SurfaceIn(const Soup& bone, const std::vector<Local>& local, const Box& box, const Frame& frame) {
    Soup patch;
    for (const Face& f : bone.faces) {
        const Local &a = local[f[0]], &b = local[f[1]], &c = local[f[2]];
        bool outside = false;
        // A quick rejection: the triangle is dropped only when its three corners lie beyond the
        // same face of the box. One that passes may still miss the box near an edge or corner, and
        // then Clip returns nothing.
        for (int k = 0; k < 3 && !outside; ++k) {
            outside = std::max({a[k], b[k], c[k]}) < box.low[k] || std::min({a[k], b[k], c[k]}) > box.high[k];
        }
        if (outside) {
            continue;
        }
        // The box is convex, so three corners inside mean the whole triangle is inside. The
        // original points are used, which avoids the rounding of a trip through the frame's
        // coordinates.
        if (box.Contains(a) && box.Contains(b) && box.Contains(c)) {
            patch.Add(bone.points[f[0]], bone.points[f[1]], bone.points[f[2]]);
            continue;
        }
        const std::vector<Local> clipped = Clip({a, b, c}, box);
        // A clipped triangle is a convex polygon, so a fan from its first corner covers it. Five
        // corners give three triangles, and fewer than three give none.
        for (std::size_t i = 1; i + 1 < clipped.size(); ++i) {
            const Point p = frame.At(clipped[0][0], clipped[0][1], clipped[0][2]);
            const Point q = frame.At(clipped[i][0], clipped[i][1], clipped[i][2]);
            const Point r = frame.At(clipped[i + 1][0], clipped[i + 1][1], clipped[i + 1][2]);
            // The squared length of the cross product is four times the squared area, so triangles
            // of about 5e-10 mm^2 or less are dropped. Clipping makes such slivers where a corner
            // lies on or next to the box, and their normals would be meaningless.
            if (CGAL::cross_product(q - p, r - p).squared_length() > 1e-18) {
                patch.Add(p, q, r);
            }
        }
    }
    return patch;
}

// A TriangleTree built on the result keeps iterators into this vector, so the vector must outlive
// the tree and must not grow in the meantime.
std::vector<Triangle3> Triangles(const Soup& soup) {
    std::vector<Triangle3> triangles;
    triangles.reserve(soup.faces.size());
    for (const Face& f : soup.faces) {
        triangles.emplace_back(soup.points[f[0]], soup.points[f[1]], soup.points[f[2]]);
    }
    return triangles;
}

// Nothing is checked here: the faces must already form a valid, consistently oriented surface. The
// callers build them that way by index or have passed the soup through ToClosedMesh before.
Mesh FromSoup(const Soup& soup) {
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(soup.points, soup.faces, mesh);
    return mesh;
}

// An axis-aligned box of the frame, outward-oriented.
Mesh BoxMesh(const Box& box, const Frame& frame) {
    Soup soup;
    // Corner 5, binary 101, is high in e, low in n and high in d. The face list depends on this
    // numbering for its outward winding: {0, 2, 3} lies on the low d side and faces -d.
    for (int i = 0; i < 8; ++i) {
        soup.points.push_back(frame.At(i & 1 ? box.high[0] : box.low[0], i & 2 ? box.high[1] : box.low[1],
                                       i & 4 ? box.high[2] : box.low[2]));
    }
    // Corner i has bit 0 for e, bit 1 for n, bit 2 for d.
    soup.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                  {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return FromSoup(soup);
}

// A closed prism of `sides` sides around an axis whose inscribed circle has the radius.
Mesh Cylinder(const Point& start, const Vector& axis, double length, double radius, int sides) {
    const Vector m = axis / std::sqrt(axis.squared_length());
    // The helper must not be nearly parallel to the axis, or the cross product would vanish. When
    // the axis is within about 26 degrees of x, the y axis is taken instead.
    const Vector helper = std::abs(m.x()) < 0.9 ? Vector(1, 0, 0) : Vector(0, 1, 0);
    Vector u = CGAL::cross_product(helper, m);
    u = u / std::sqrt(u.squared_length());
    const Vector v = CGAL::cross_product(m, u);
    // The corners are pushed out so that the flat sides, not the corners, lie at the radius. With
    // 24 sides and a radius of 1 mm the corners lie at 1 / cos(7.5 degrees), about 1.0086 mm, so a
    // round pin of the nominal diameter is not pinched by the flats.
    const double r = radius / std::cos(kPi / sides);
    Soup soup;
    for (int ring = 0; ring < 2; ++ring) {
        for (int i = 0; i < sides; ++i) {
            const double angle = 2.0 * kPi * i / sides;
            soup.points.push_back(start + ring * length * m + r * std::cos(angle) * u +
                                  r * std::sin(angle) * v);
        }
    }
    // Points 0 to n-1 are the ring at the start and n to 2n-1 the ring at the far end; the two cap
    // centres follow. Each step round the ring adds two side triangles and one in each cap, wound
    // outward.
    const std::size_t bottom = soup.points.size();
    soup.points.push_back(start);
    soup.points.push_back(start + length * m);
    const auto n = static_cast<std::size_t>(sides);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        soup.faces.push_back(F(i, j, n + j));
        soup.faces.push_back(F(i, n + j, n + i));
        soup.faces.push_back(F(bottom, j, i));
        soup.faces.push_back(F(bottom + 1, n + i, n + j));
    }
    return FromSoup(soup);
}

// The walls: a solid over a grid of (e, n) whose top is flat and whose bottom ends just above the
// bone, inside the base (found by casting rays along d onto the bone's surface near the cut).
Mesh Walls(const Frame& frame, double e0, double e1, double halfWidth, double top,
           const TriangleTree& surface, double offset, double outer, double spacing) {
    // The number of grid nodes along a length, so that neighbours are at most the spacing apart. A
    // length of 10 mm at 0.25 mm gives 41 nodes. At least two are needed to span a cell.
    const auto count = [&](double length) {
        return std::max<std::size_t>(2, static_cast<std::size_t>(std::ceil(length / spacing)) + 1);
    };
    const std::size_t ne = count(e1 - e0), nn = count(2 * halfWidth);
    // A column left at NaN had no bone under it. The bottom is held as a coordinate along d, where
    // a smaller value means farther from the bone.
    std::vector<double> bottom(ne * nn, std::numeric_limits<double>::quiet_NaN());
    double shallowest = std::numeric_limits<double>::infinity();
    const auto coordE = [&](std::size_t i) {
        return e0 + (e1 - e0) * static_cast<double>(i) / static_cast<double>(ne - 1);
    };
    const auto coordN = [&](std::size_t j) {
        return -halfWidth + 2 * halfWidth * static_cast<double>(j) / static_cast<double>(nn - 1);
    };
    for (std::size_t i = 0; i < ne; ++i) {
        for (std::size_t j = 0; j < nn; ++j) {
            // The rays start 1 mm above the walls' top and run the way the blade does, so the
            // first hit is the side of the bone that the blade reaches first.
            const Ray ray(frame.At(coordE(i), coordN(j), top - 1.0), frame.d);
            const auto hit = surface.first_intersection(ray);
            if (!hit) {
                continue;
            }
            // A ray usually meets a triangle in a point. One that runs within the triangle's plane
            // meets it in a segment, and then an end of that segment stands for the hit.
            const Point* at = boost::get<Point>(&hit->first);
            const Point where = at != nullptr ? *at : boost::get<Kernel::Segment_3>(&hit->first)->source();
            Vector normal = hit->second->supporting_plane().orthogonal_vector();
            normal = normal / std::sqrt(normal.squared_length());
            // The cosine between the bone's outward normal and the direction back towards the
            // blade: 1 where the surface faces the blade squarely, near 0 where it runs along the
            // blade's travel. It relies on the bone's triangles facing outward, which CheckedSoup
            // has made sure of.
            const double facing = -(normal * frame.d);
            // Into the base: between the offset and the base's outer face, measured along the normal.
            const double back = std::min((offset + outer) / 2.0 / std::max(facing, 1e-3), 0.9 * outer);
            bottom[i * nn + j] = frame.Local(where)[2] - back;
            shallowest = std::min(shallowest, bottom[i * nn + j]);
        }
    }
    if (!std::isfinite(shallowest)) {
        throw GuideError(QStringLiteral("the walls find no bone under them"));
    }
    // Beyond the bone's sides the walls join over the slot's ends, as deep as the shallowest column.
    for (double& b : bottom) {
        b = std::isnan(b) ? shallowest : b;
    }
    Soup soup;
    for (std::size_t i = 0; i < ne; ++i) {
        for (std::size_t j = 0; j < nn; ++j) {
            soup.points.push_back(frame.At(coordE(i), coordN(j), top));
        }
    }
    const std::size_t lower = soup.points.size();
    for (std::size_t i = 0; i < ne; ++i) {
        for (std::size_t j = 0; j < nn; ++j) {
            // Keeps at least 0.5 mm between the top and the bottom of each column, so that the two
            // grids cannot meet or cross however high the bone's surface lies.
            soup.points.push_back(frame.At(coordE(i), coordN(j), std::max(bottom[i * nn + j], top + 0.5)));
        }
    }
    const auto node = [&](std::size_t i, std::size_t j) { return i * nn + j; };
    for (std::size_t i = 0; i + 1 < ne; ++i) {
        for (std::size_t j = 0; j + 1 < nn; ++j) {
            // The top and the bottom split each cell along the same diagonal, a to c, with
            // opposite windings. The bottom grid repeats the top's numbering, shifted by `lower`.
            const std::size_t a = node(i, j), b = node(i + 1, j), c = node(i + 1, j + 1), d = node(i, j + 1);
            soup.faces.push_back(F(a, c, b)); // top, facing -d
            soup.faces.push_back(F(a, d, c));
            soup.faces.push_back(F(lower + a, lower + b, lower + c)); // bottom, facing +d
            soup.faces.push_back(F(lower + a, lower + c, lower + d));
        }
    }
    // The sides, walking the grid's boundary counter-clockwise seen from +d.
    std::vector<std::size_t> ring;
    // Each of the four runs stops one node before the corner that the next one starts with, so no
    // corner is listed twice. The side faces then use each boundary edge of both grids once,
    // against the grid's direction, which closes the solid.
    for (std::size_t i = 0; i + 1 < ne; ++i)
        ring.push_back(node(i, 0));
    for (std::size_t j = 0; j + 1 < nn; ++j)
        ring.push_back(node(ne - 1, j));
    for (std::size_t i = ne - 1; i > 0; --i)
        ring.push_back(node(i, nn - 1));
    for (std::size_t j = nn - 1; j > 0; --j)
        ring.push_back(node(0, j));
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const std::size_t p = ring[k], q = ring[(k + 1) % ring.size()];
        soup.faces.push_back(F(p, q, lower + q));
        soup.faces.push_back(F(p, lower + q, lower + p));
    }
    return FromSoup(soup);
}

// The wrap encloses its input at about the offset, with alpha setting how fine a hollow it
// follows. It is closed even when the input is an open patch such as the band, which therefore
// becomes a shell with material on both sides of the surface.
Mesh Wrap(const Soup& soup, double alpha, double offset) {
    Mesh wrap;
    CGAL::alpha_wrap_3(soup.points, soup.faces, alpha, offset, wrap);
    return wrap;
}

enum class Operation { Union, Difference, Intersection };

// a op b; both are used up.
Mesh Boolean(Mesh& a, Mesh& b, Operation operation, const char* what) {
    Mesh out;
    bool ok = false;
    switch (operation) {
    case Operation::Union:
        ok = PMP::corefine_and_compute_union(a, b, out);
        break;
    case Operation::Difference:
        ok = PMP::corefine_and_compute_difference(a, b, out);
        break;
    case Operation::Intersection:
        ok = PMP::corefine_and_compute_intersection(a, b, out);
        break;
    }
    if (!ok) {
        throw GuideError(QStringLiteral("%1 would leave parts that touch only along an edge or at a corner; "
                                        "change the detail or the offset slightly")
                             .arg(QLatin1String(what)));
    }
    return out;
}

// The faces of the mesh in single precision, welded, checked to still be a closed surface.
std::unique_ptr<MStlBase> SinglePrecision(const Mesh& mesh, const std::vector<Mesh::Face_index>& faces) {
    std::vector<float> floats;
    floats.reserve(9 * faces.size());
    for (const auto f : faces) {
        for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            const Point& p = mesh.point(v);
            floats.insert(floats.end(),
                          {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
        }
    }
    // Slivers that rounding collapses are left out; their edges pair up as before.
    const Soup welded = Welded(floats);
    std::vector<float> kept;
    kept.reserve(floats.size());
    for (std::size_t t = 0; t < welded.faces.size(); ++t) {
        const Face& f = welded.faces[t];
        // A triangle whose corners fall together as a, a, b uses the edge between a and b once
        // each way. Leaving it out lets its two neighbours meet directly along that edge, so the
        // surface stays closed.
        if (f[0] != f[1] && f[1] != f[2] && f[2] != f[0]) {
            // The original floats are copied, which works because Welded keeps the order of the
            // triangles: welded face t comes from floats 9t to 9t + 8.
            kept.insert(kept.end(), floats.begin() + static_cast<std::ptrdiff_t>(9 * t),
                        floats.begin() + static_cast<std::ptrdiff_t>(9 * t + 9));
        }
    }
    auto result = std::make_unique<MStlBase>();
    result->hybrid->SetStandardData(std::move(kept));
    return result;
}

// The volume enclosed by a closed soup, from signed tetrahedra against its box's centre.
double SoupVolume(const Soup& soup) {
    const CGAL::Bbox_3 box = CGAL::bbox_3(soup.points.begin(), soup.points.end());
    const Point centre((box.xmin() + box.xmax()) / 2, (box.ymin() + box.ymax()) / 2,
                       (box.zmin() + box.zmax()) / 2);
    double sum = 0.0;
    for (const Face& f : soup.faces) {
        sum +=
            CGAL::scalar_product(soup.points[f[0]] - centre,
                                 CGAL::cross_product(soup.points[f[1]] - centre, soup.points[f[2]] - centre));
    }
    return sum / 6.0;
}

// A closed, consistently oriented, outward soup, or SolidError saying what is wrong. Only the soup is
// kept: the bone can be large, and its surface is needed near the cut alone.
Soup CheckedSoup(const MStlBase& input, SolidError::Mesh which) {
    Soup soup = WeldedOf(input, which);
    // The edges are checked before the volume, since a sum of tetrahedra is a volume only for a
    // closed surface.
    if (const auto problem = EdgeProblem(soup.faces)) {
        throw SolidError(which, *problem);
    }
    const double volume = SoupVolume(soup);
    if (volume < 0.0) {
        throw SolidError(which, QStringLiteral("is inside out: its triangles face inward (volume %1 mm^3)")
                                    .arg(volume, 0, 'g', 6));
    }
    // Written as a negation so that a volume that is not a number is refused along with zero.
    if (!(volume > 0.0)) {
        throw SolidError(which, QStringLiteral("encloses no volume"));
    }
    return soup;
}

struct Checked {
    Soup soup;
    Mesh mesh;
};

// Stricter than CheckedSoup: it also refuses a surface that touches itself at a corner. Crossing
// triangles are not looked for here; Make tests for them separately.
Checked CheckedSolid(const MStlBase& input, SolidError::Mesh which) {
    Checked solid;
    solid.soup = CheckedSoup(input, which);
    if (const auto problem = ToClosedMesh(solid.soup, solid.mesh)) {
        throw SolidError(which, *problem);
    }
    return solid;
}

// The vector must not be zero, since its length is the divisor.
Vector Unit(const Vector& v) {
    return v / std::sqrt(v.squared_length());
}

Vector ToVector(const MMVector<double, 3>& v) {
    return Vector(v.x(), v.y(), v.z());
}

MMVector<double, 3> FromVector(const Vector& v) {
    return {v.x(), v.y(), v.z()};
}

Point InFrame(const MCoordinateSystem& f, double x, double y, double z) {
    return Point(f.origin.x() + x * f.xAxis.x() + y * f.yAxis.x() + z * f.zAxis.x(),
                 f.origin.y() + x * f.xAxis.y() + y * f.yAxis.y() + z * f.zAxis.y(),
                 f.origin.z() + x * f.xAxis.z() + y * f.yAxis.z() + z * f.zAxis.z());
}

// The origin cancels in the difference, so only the axes act on the direction. Its length is kept
// only if the axes are unit vectors, and Make normalises the result for that reason.
Vector DirectionInFrame(const MCoordinateSystem& f, const MMVector<double, 3>& v) {
    return InFrame(f, v.x(), v.y(), v.z()) - InFrame(f, 0, 0, 0);
}

// The distance along a ray to the first surface it meets, or infinity.
double FirstHit(const MeshTree& tree, const Point& from, const Vector& direction) {
    const auto hit = tree.first_intersection(Ray(from, direction));
    if (!hit) {
        return std::numeric_limits<double>::infinity();
    }
    const Point* at = boost::get<Point>(&hit->first);
    const Point where = at != nullptr ? *at : boost::get<Kernel::Segment_3>(&hit->first)->source();
    return std::sqrt((where - from).squared_length());
}

// Whether a closed guide shares any point with a closed, outward bone, with exact predicates: a
// crossing or touching of their triangles (only the bone's triangles near the guide can), a part of
// the bone inside the guide, or the guide inside the bone. `away` points away from the bone at the
// guide's top. Where every ray from the guide meets the bone, the guide counts as touching it.
bool Touches(const Mesh& guide, const Soup& bone, const Vector& away) {
    const CGAL::Bbox_3 box = PMP::bbox(guide);
    std::vector<Triangle3> near;
    std::vector<Point> inBox;
    for (const Face& f : bone.faces) {
        const Point &a = bone.points[f[0]], &b = bone.points[f[1]], &c = bone.points[f[2]];
        // Only triangles whose box overlaps the guide's can meet it, so the tree is built from
        // those few instead of the whole bone. The filter can let a triangle through needlessly
        // but cannot lose one that matters.
        if (CGAL::do_overlap(box, a.bbox() + b.bbox() + c.bbox())) {
            near.emplace_back(a, b, c);
        }
    }
    for (const Point& p : bone.points) {
        if (CGAL::do_overlap(box, p.bbox())) {
            inBox.push_back(p);
        }
    }
    if (!near.empty()) {
        const TriangleTree tree(near.begin(), near.end());
        for (const auto f : guide.faces()) {
            const auto h = guide.halfedge(f);
            if (tree.do_intersect(Triangle3(guide.point(guide.source(h)), guide.point(guide.target(h)),
                                            guide.point(guide.target(guide.next(h)))))) {
                return true;
            }
        }
    }
    // With no triangles crossing, a part of the bone can still lie wholly inside the guide. Its
    // corners would then be inside the guide's box, so only those are tested. A point on the
    // boundary counts as touching.
    const CGAL::Side_of_triangle_mesh<Mesh, Kernel> insideGuide(guide);
    for (const Point& p : inBox) {
        if (insideGuide(p) != CGAL::ON_UNBOUNDED_SIDE) {
            return true;
        }
    }
    // The surfaces are apart: the guide lies wholly outside the bone or wholly inside it. A ray that
    // meets no bone triangle starts outside.
    Point from = guide.point(*guide.vertices().begin());
    for (const auto v : guide.vertices()) {
        if ((guide.point(v) - from) * away > 0.0) {
            from = guide.point(v);
        }
    }
    // One free ray settles the question for a closed bone. A blocked ray proves nothing, as it may
    // cross the bone from outside, so the other directions are tried, and if none is free the
    // answer is the cautious one.
    for (const Vector& direction : {away, Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0),
                                    Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)}) {
        const Ray ray(from, direction);
        const bool blocked = std::any_of(bone.faces.begin(), bone.faces.end(), [&](const Face& f) {
            return CGAL::do_intersect(ray,
                                      Triangle3(bone.points[f[0]], bone.points[f[1]], bone.points[f[2]]));
        });
        if (!blocked) {
            return false;
        }
    }
    return true;
}

// Where a guide's parts lie in the cut's frame: the slot's half width, the offsets of the base's
// faces, the offset surfaces' detail, the slot's and the guide's extent across the cut, the walls'
// top, the bone's nearest point and the base's far edge along the blade's travel.
struct Extent {
    double half, inner, outer, detail, slotE0, slotE1, guideE0, guideE1, top, nearest, far;
};

// The slot's width and the walls beside it, measured on the result where the walls stand above the
// base; throws GuideError when the slot is not there or not as wide everywhere.
void MeasureSlot(Guide& guide, const MeshTree& tree, const Mesh& slotMesh, const Frame& frame,
                 const Extent& x, double wall) {
    const CGAL::Side_of_triangle_mesh<Mesh, Kernel> inSlot(slotMesh);
    guide.slotWidth = std::numeric_limits<double>::infinity();
    guide.minimumWall = std::numeric_limits<double>::infinity();
    double widest = 0.0;
    for (int i = 1; i < 20; ++i) {
        for (int k = 1; k < 8; ++k) {
            // Samples a grid of 19 by 7 points in the cut's middle plane, between the walls' top
            // and the level where the base can begin. With the bone nearest at 0, the top at -10
            // and the outer face at 3.5 mm, the middle row lies at -6.75.
            const double le = x.slotE0 + (x.slotE1 - x.slotE0) * i / 20.0;
            const double ld = x.top + (x.nearest - x.outer - x.top) * k / 8.0;
            const Point mid = frame.At(le, 0.0, ld);
            // Left out are points outside the slot and those less than a wall's thickness from the
            // guide's ends, where there is no slot to measure.
            if (inSlot(mid) != CGAL::ON_BOUNDED_SIDE || le < x.guideE0 + wall || le > x.guideE1 - wall) {
                continue;
            }
            const double plus = FirstHit(tree, mid, frame.n), minus = FirstHit(tree, mid, -frame.n);
            // A ray that leaves the guide without a hit means no wall stands on that side here, so
            // the point says nothing about the width.
            if (!std::isfinite(plus) || !std::isfinite(minus)) {
                continue;
            }
            guide.slotWidth = std::min(guide.slotWidth, plus + minus);
            widest = std::max(widest, plus + minus);
            // The second ray starts just inside the wall, past the face already hit; otherwise it
            // would find that face again at distance 0. The step is added back, so a 3 mm wall is
            // measured as 2.9999 + 0.0001.
            const double nudge = 1e-4;
            guide.minimumWall =
                std::min({guide.minimumWall, FirstHit(tree, mid + (plus + nudge) * frame.n, frame.n) + nudge,
                          FirstHit(tree, mid - (minus + nudge) * frame.n, -frame.n) + nudge});
        }
    }
    // Still infinite means that no sample had a wall on both sides.
    if (!std::isfinite(guide.slotWidth)) {
        throw GuideError(QStringLiteral("the slot could not be measured on the guide"));
    }
    if (widest - guide.slotWidth > 0.01) {
        throw GuideError(
            QStringLiteral("the slot's width varies by %1 on the guide").arg(Mm(widest - guide.slotWidth)));
    }
}

// From the band's surface to the guide, beside the slot, away from its edges and the pin holes; and
// the base's thickness along the normal beside the walls, where it is thinner than the walls beside
// the slot (measured first).
void MeasureSeating(Guide& guide, const MeshTree& tree, const Soup& band, const Frame& frame, const Extent& x,
                    double wall, double base) {
    // These starting values remain if no triangle of the band passes the filters below.
    guide.seatingGapMin = std::numeric_limits<double>::infinity();
    guide.seatingGapMax = 0.0;
    // Limits the work on a fine mesh: 100000 triangles give a stride of 5 and 20000 samples. Below
    // 40000 triangles each one is used.
    const std::size_t stride = std::max<std::size_t>(1, band.faces.size() / 20000);
    for (std::size_t t = 0; t < band.faces.size(); t += stride) {
        const Face& f = band.faces[t];
        const Point p = CGAL::centroid(band.points[f[0]], band.points[f[1]], band.points[f[2]]);
        const Local l = frame.Local(p);
        const double side = std::abs(l[1]);
        // Keeps to the part of the band that the base covers fully. Near the slot and within a
        // detail's width of the outer edges the guide's surface rounds off or ends, and the
        // distance would not be the seating gap.
        if (side < x.half + 0.2 || side > x.half + base - x.detail || l[2] > x.far - x.detail ||
            l[0] < x.guideE0 + x.detail || l[0] > x.guideE1 - x.detail) {
            continue;
        }
        bool nearPin = false;
        for (const PlacedPin& pin : guide.pins) {
            const Vector axis = ToVector(pin.axis);
            const Vector v = p - Point(pin.position.x(), pin.position.y(), pin.position.z());
            // Taking away the part of v along the axis leaves the distance from the axis. A pin of
            // 2 mm with an outer face at 3.5 mm and a detail of 0.5 mm rules out 1 + 3.5 + 1 = 5.5
            // mm around it. The pins must already be in the guide.
            nearPin |= (v - (v * axis) * axis).squared_length() <
                       std::pow(pin.diameter / 2.0 + x.outer + 2.0 * x.detail, 2);
        }
        if (nearPin) {
            continue;
        }
        const double gap = std::sqrt(tree.squared_distance(p));
        guide.seatingGapMin = std::min(guide.seatingGapMin, gap);
        guide.seatingGapMax = std::max(guide.seatingGapMax, gap);
        // Closer in, a ray along the normal could run up through the wall and measure its height
        // instead of the base's thickness.
        if (side > x.half + wall + 1.0) {
            const Vector up = Unit(CGAL::normal(band.points[f[0]], band.points[f[1]], band.points[f[2]]));
            // Going up from the bone, the first hit is the underside of the base and the second
            // its outer face. The distance between them is the thickness, and it can only lower
            // the minimum that MeasureSlot has set.
            const double enter = FirstHit(tree, p, up);
            if (std::isfinite(enter)) {
                const double leave = FirstHit(tree, p + (enter + 1e-4) * up, up) + 1e-4;
                guide.minimumWall = std::min(guide.minimumWall, leave);
            }
        }
    }
}

} // namespace

GuideError::GuideError(const QString& problem)
    : std::runtime_error(problem.toStdString()) {}

void CuttingGuide::CheckOptions(const GuideOptions& o, double thickness) {
    // Without a blade of its own the guide is made for the cut's thickness, so that value goes
    // through the blade's checks as well.
    const double blade = o.blade.value_or(thickness);
    const auto finite = [](double v) { return std::isfinite(v); };
    // A guide is a hand-held printed part: lengths beyond this are typing errors, and would have the
    // geometry run for hours.
    const struct {
        const char* name;
        double value;
    } lengths[] = {{"blade", blade}, {"clearance", o.clearance}, {"wall", o.wall},
                   {"base", o.base},  {"reach", o.reach},        {"height", o.height}};
    // Infinity is caught here, while a value that is not a number passes the comparison and is
    // refused by the finite tests below. The offset is absent because it has its own limit of 5
    // mm, and pins are limited by the base.
    for (const auto& length : lengths) {
        if (length.value > GuideOptions::LongestLength) {
            throw GuideError(QStringLiteral("the %1 must be at most %2 (it is %3)")
                                 .arg(QString::fromLatin1(length.name), Mm(GuideOptions::LongestLength),
                                      Mm(length.value)));
        }
    }
    if (!finite(blade) || !(blade > 0.0)) {
        throw GuideError(QStringLiteral("the blade must be thicker than 0 mm (it is %1)").arg(Mm(blade)));
    }
    if (!finite(o.clearance) || o.clearance < 0.0) {
        throw GuideError(
            QStringLiteral("the clearance must be at least 0 mm (it is %1)").arg(Mm(o.clearance)));
    }
    if (!finite(o.wall) || o.wall < 1.0) {
        throw GuideError(QStringLiteral("the wall must be at least 1 mm thick to hold the blade (it is %1)")
                             .arg(Mm(o.wall)));
    }
    if (!finite(o.base) || !(o.base >= o.wall)) {
        throw GuideError(
            QStringLiteral("the base must reach at least as far as the wall is thick, %1 (it is %2)")
                .arg(Mm(o.wall), Mm(o.base)));
    }
    if (!finite(o.offset) || !(o.offset > 0.0) || o.offset > 5.0) {
        throw GuideError(QStringLiteral("the offset must be more than 0 mm and at most 5 mm (it is %1)")
                             .arg(Mm(o.offset)));
    }
    if (!finite(o.reach) || o.reach < 0.0) {
        throw GuideError(QStringLiteral("the reach must be at least 0 mm (it is %1)").arg(Mm(o.reach)));
    }
    // Leaves more than 1 mm of wall standing clear of the base, which is where the slot is
    // measured. With an offset of 0.5 and a wall of 3 the height must exceed 4.5 mm. The offset
    // and wall were checked above, so their sum is finite.
    if (!finite(o.height) || !(o.height > o.offset + o.wall + 1.0)) {
        throw GuideError(
            QStringLiteral("the walls must stand more than offset + wall + 1 mm, %1, above the bone "
                           "(they stand %2)")
                .arg(Mm(o.offset + o.wall + 1.0), Mm(o.height)));
    }
    if (o.detail && (!finite(*o.detail) || *o.detail < 0.05 || *o.detail > o.base)) {
        throw GuideError(QStringLiteral("the detail must be between 0.05 mm and the base's width (it is %1)")
                             .arg(Mm(*o.detail)));
    }
    // Only the diameter can be judged here. Whether a pin lies on the base depends on the bone's
    // surface, and Make checks that.
    for (const GuidePin& pin : o.pins) {
        if (!finite(pin.diameter) || !(pin.diameter > 0.0) || pin.diameter > o.base) {
            throw GuideError(
                QStringLiteral("a pin's diameter must be more than 0 mm and at most the base's width "
                               "(it is %1)")
                    .arg(Mm(pin.diameter)));
        }
    }
}

// The first mesh must convert to a full surface mesh, as Touches needs to ask what lies inside it;
// for the second, closed and oriented edges are enough. The direction passed is merely the first
// ray to try. A corner that is not finite raises SolidError, not GuideError.
bool CuttingGuide::Intersect(const MStlBase& a, const MStlBase& b) {
    Mesh ma;
    if (const auto problem = ToClosedMesh(WeldedOf(a, SolidError::Mesh::Bone), ma)) {
        throw GuideError(QStringLiteral("the first mesh ") + *problem);
    }
    const Soup sb = WeldedOf(b, SolidError::Mesh::Bone);
    if (const auto problem = EdgeProblem(sb.faces)) {
        throw GuideError(QStringLiteral("the second mesh ") + *problem);
    }
    return Touches(ma, sb, Vector(0, 0, 1));
}

// Unlike Intersect, this does not require the second mesh to be closed, so an open surface can be
// given.
bool CuttingGuide::Meets(const MStlBase& guide, const MStlBase& surface) {
    Mesh mesh;
    if (const auto problem = ToClosedMesh(WeldedOf(guide, SolidError::Mesh::CuttingSolid), mesh)) {
        throw GuideError(QStringLiteral("the guide ") + *problem);
    }
    return Touches(mesh, WeldedOf(surface, SolidError::Mesh::Bone), Vector(0, 0, 1));
}

// Works in a frame fixed by the cut's plane and the blade's direction. The bone near the cut gives
// a band and a wider region; wrapping them makes the base and the room for the bone. The walls are
// added, then the room, the slot and the pin holes are taken away, and the piece outside the bone
// is kept. That piece is rounded to single precision, checked against the whole bone and measured,
// so the reported figures describe the mesh that is returned.
Guide CuttingGuide::Make(const MStlBase& boneInput, const GuideCut& cut, const GuideOptions& options) {
    CheckOptions(options, cut.thickness);
    if (cut.slab == nullptr || !(cut.thickness > 0.0)) {
        throw GuideError(QStringLiteral("the osteotomy has no cut to guide"));
    }
    const Stages stages(options.progress);
    try {
        Guide guide;
        guide.blade = options.blade.value_or(cut.thickness);
        // The clearance is given on both sides of the blade: a blade of 1.2 mm with 0.1 mm of
        // clearance gives a slot of 1.4 mm, 0.7 mm on each side of the plane.
        const double slot = guide.blade + 2.0 * options.clearance;
        guide.designedSlot = slot;
        const double half = slot / 2.0;
        const double inner = options.offset;
        const double outer = options.offset + options.wall;
        // An eighth of the base's width, held between 0.3 and 1 mm: a base of 4 mm gives 0.5, one
        // of 2 mm gives 0.3 and one of 12 mm gives 1. Smaller values follow the bone more closely
        // at the cost of many more triangles.
        const double detail = options.detail.value_or(std::clamp(options.base / 8.0, 0.3, 1.0));

        stages.At(0.0);
        const Soup bone = CheckedSoup(boneInput, SolidError::Mesh::Bone);
        stages.At(0.15);

        // The slab in world coordinates, and its plane.
        Soup slab = WeldedOf(*cut.slab, SolidError::Mesh::CuttingSolid);
        // The slab comes in the cut's own frame and the bone in world coordinates. Everything from
        // here on, the plane included, is in world coordinates.
        for (Point& p : slab.points) {
            p = InFrame(cut.frame, p.x(), p.y(), p.z());
        }
        Mesh slabMesh;
        if (const auto problem = ToClosedMesh(slab, slabMesh)) {
            throw GuideError(QStringLiteral("the osteotomy's cut mesh ") + *problem);
        }
        const Point planePoint =
            InFrame(cut.frame, cut.planePoint.x(), cut.planePoint.y(), cut.planePoint.z());
        const Vector normal = Unit(DirectionInFrame(cut.frame, cut.planeNormal));

        // The bone's section by the plane, where the slab reaches.
        const CGAL::Side_of_triangle_mesh<Mesh, Kernel> insideSlab(slabMesh);
        std::vector<Point> section;
        Vector sectionSum(0, 0, 0);
        for (const Face& f : bone.faces) {
            std::array<double, 3> s;
            for (int k = 0; k < 3; ++k) {
                s[k] = (bone.points[f[k]] - planePoint) * normal;
            }
            std::vector<Point> crossing;
            for (int k = 0; k < 3; ++k) {
                const double a = s[k], b = s[(k + 1) % 3];
                // A corner exactly on the plane counts as being on the positive side, so a
                // triangle is crossed on two edges or on none. The differing signs also keep a - b
                // from being zero; with a at -1 and b at 3 the crossing lies a quarter of the way
                // along.
                if ((a < 0.0) != (b < 0.0)) {
                    const Point& p = bone.points[f[k]];
                    const Point& q = bone.points[f[(k + 1) % 3]];
                    crossing.push_back(p + (a / (a - b)) * (q - p));
                }
            }
            // The plane is endless but the slab is not: a segment counts only if its middle lies
            // in or on the slab, so bone that the cut does not reach has no say in where the guide
            // goes.
            if (crossing.size() == 2 &&
                insideSlab(CGAL::midpoint(crossing[0], crossing[1])) != CGAL::ON_UNBOUNDED_SIDE) {
                for (const Point& p : crossing) {
                    section.push_back(p);
                    sectionSum = sectionSum + (p - CGAL::ORIGIN);
                }
            }
        }
        if (section.empty()) {
            throw GuideError(QStringLiteral("the cut misses the bone: no part of the bone lies in the "
                                            "osteotomy's plane within its outline"));
        }
        const Point sectionCentre = CGAL::ORIGIN + sectionSum / static_cast<double>(section.size());

        // The direction the blade travels, in the plane.
        const auto inPlane = [&](const Vector& v) { return v - (v * normal) * normal; };
        Vector approach;
        if (options.approach) {
            approach = inPlane(ToVector(*options.approach));
            // Refuses a direction whose part in the plane is less than a millionth of its length,
            // since rounding would then decide where it points. The second test catches a zero
            // vector, for which the first compares 0 with 0.
            if (approach.squared_length() < 1e-12 * ToVector(*options.approach).squared_length() ||
                approach.squared_length() == 0.0) {
                throw GuideError(
                    QStringLiteral("the approach runs along the cut's normal; give a direction in "
                                   "the cut's plane"));
            }
        } else {
            // The slab's corners average out towards the side where it stands out of the bone, so
            // going from there to the section's centre leads into the bone.
            Vector slabSum(0, 0, 0);
            for (const Point& p : slab.points) {
                slabSum = slabSum + (p - CGAL::ORIGIN);
            }
            const Point slabCentre = CGAL::ORIGIN + slabSum / static_cast<double>(slab.points.size());
            approach = inPlane(sectionCentre - slabCentre);
            // Centres less than 0.1 mm apart in the plane give no usable direction, so the world's
            // y axis is taken. If y lies within 30 degrees of the normal, its part in the plane is
            // shorter than 0.5 and x is used, which is then well away from the normal.
            if (approach.squared_length() < 1e-2) {
                approach = inPlane(Vector(0, 1, 0));
                if (approach.squared_length() < 0.25) {
                    approach = inPlane(Vector(1, 0, 0));
                }
            }
        }
        Frame frame;
        frame.origin = planePoint - CGAL::ORIGIN;
        frame.n = normal;
        frame.d = Unit(approach);
        frame.e = CGAL::cross_product(frame.n, frame.d);
        guide.approach = FromVector(frame.d);

        // The other three start from e0's infinity, so they must stay after it in the declaration.
        double e0 = std::numeric_limits<double>::infinity(), e1 = -e0, d0 = e0, d1 = -e0;
        for (const Point& p : section) {
            const Local l = frame.Local(p);
            e0 = std::min(e0, l[0]);
            e1 = std::max(e1, l[0]);
            d0 = std::min(d0, l[2]);
            d1 = std::max(d1, l[2]);
        }
        const double far = (d0 + d1) / 2.0; // the base covers the near half of the bone

        // The slot: the slab widened to the blade plus clearance, as far as the reach past the bone.
        for (Point& p : slab.points) {
            const double s = (p - planePoint) * normal;
            // Stretches the slab along the normal only, leaving its outline as it is. For a
            // thickness of 1 and a slot of 1.4, a corner 0.5 mm from the plane moves another 0.2
            // mm out to 0.7. The earlier slabMesh is a copy and keeps the original thickness.
            p = p + (s * (slot / cut.thickness - 1.0)) * normal;
        }
        Mesh slotMesh = FromSoup(slab);
        {
            // The clip reaches 1 mm beyond the slot's faces along n, so it trims the outline
            // without coinciding with those faces, which must keep their exact distance.
            Mesh clip =
                BoxMesh(Box{{e0 - options.reach, -half - 1.0, d0 - options.reach - options.height - 1.0},
                            {e1 + options.reach, half + 1.0, d1 + options.reach}},
                        frame);
            slotMesh = Boolean(slotMesh, clip, Operation::Intersection, "the slot");
        }
        // Read back from the clipped solid, because the slab may end before the reach does. sd0
        // tells how far the slot extends towards the side the blade comes from.
        double se0 = std::numeric_limits<double>::infinity(), se1 = -se0, sd0 = se0;
        for (const auto v : slotMesh.vertices()) {
            const Local l = frame.Local(slotMesh.point(v));
            se0 = std::min(se0, l[0]);
            se1 = std::max(se1, l[0]);
            sd0 = std::min(sd0, l[2]);
        }
        // One wall's thickness of material is left past each end of the slot, which ties its two
        // sides together.
        const double ge0 = se0 - options.wall, ge1 = se1 + options.wall;
        stages.At(0.25);

        // The band: the bone's surface on each side of the slot, on the near half.
        std::vector<Local> local(bone.points.size());
        std::transform(bone.points.begin(), bone.points.end(), local.begin(),
                       [&](const Point& p) { return frame.Local(p); });
        const Soup band = SurfaceIn(
            bone, local, Box{{ge0, -half - options.base, sd0}, {ge1, half + options.base, far}}, frame);
        if (band.faces.empty()) {
            throw GuideError(QStringLiteral("the cut misses the bone: no bone surface lies beside the slot"));
        }
        double nearest = std::numeric_limits<double>::infinity();
        // The band's nearest point can lie ahead of the section's, since the bone may rise beside
        // the cut. The walls' height counts from here.
        for (const Point& p : band.points) {
            nearest = std::min(nearest, frame.Local(p)[2]);
        }
        const double top = nearest - options.height;
        // The slot must pass the walls' top by more than 0.5 mm or it would not open there for the
        // blade. With the bone nearest at 0 and a height of 10, it has to start before -10.5.
        if (!(sd0 < top - 0.5)) {
            throw GuideError(
                QStringLiteral("the osteotomy's outline ends %1 before the bone on the side the blade "
                               "comes from; the slot needs it to reach past the walls' top, %2 from "
                               "the bone")
                    .arg(Mm(nearest - sd0), Mm(options.height + 0.5)));
        }
        const double margin = 2.0 * detail + 1.0;
        // The region goes farther than the base can, by the base's thickness and a margin, so that
        // the room for the bone also covers bone just past the band's edge. With a half width of
        // 0.7, a base of 12, an outer face at 3.5 and a margin of 3, it reaches 19.2 mm each way.
        const double reachN = half + std::max(options.base, options.wall) + outer + margin;
        const Soup region = SurfaceIn(bone, local,
                                      Box{{ge0 - outer - margin, -reachN, top - margin},
                                          {ge1 + outer + margin, reachN, far + outer + margin}},
                                      frame);
        // Frees the coordinates, which take three doubles for each of the bone's points and are
        // not needed again.
        local = {};
        const std::vector<Triangle3> regionTriangles = Triangles(region);
        TriangleTree regionTree(regionTriangles.begin(), regionTriangles.end());
        // Prepares the closest-point searches that the pins and the choice of pieces depend on.
        // The rays of the walls use the same tree.
        regionTree.accelerate_distance_queries();
        stages.At(0.3);

        // Pins: on the bone's surface beside the walls, within the band.
        std::vector<Mesh> holes;
        for (const GuidePin& pin : options.pins) {
            const Point given(pin.position.x(), pin.position.y(), pin.position.z());
            const auto [on, triangle] = regionTree.closest_point_and_primitive(given);
            const QString where = QStringLiteral("the pin at (%1, %2, %3)")
                                      .arg(pin.position.x(), 0, 'g', 6)
                                      .arg(pin.position.y(), 0, 'g', 6)
                                      .arg(pin.position.z(), 0, 'g', 6);
            const double distance = std::sqrt((on - given).squared_length());
            const Local l = frame.Local(on);
            const double r = pin.diameter / 2.0;
            const double side = std::abs(l[1]);
            // The hole must leave 0.5 mm to the wall on one side and to the base's edge on the
            // other. With a half width of 0.7, a wall of 3, a base of 12 and a 2 mm pin, its
            // centre may lie 5.2 to 11.2 mm from the plane. On a narrow base low can exceed high,
            // and then no position is accepted.
            const double low = half + options.wall + 0.5 + r, high = half + options.base - 0.5 - r;
            if (distance > 5.0 || side < low || side > high || l[0] - r < ge0 || l[0] + r > ge1 ||
                l[2] + r > far) {
                QString problem =
                    where + QStringLiteral(" is not on the guide's base, the bone's surface %1 to %2 "
                                           "from the cut's plane on the side the blade comes from")
                                .arg(Mm(low), Mm(high));
                if (distance > 5.0) {
                    problem += QStringLiteral(": the base's nearest point is %1 away").arg(Mm(distance));
                }
                throw GuideError(problem);
            }
            // Perpendicular to the surface over the hole's footprint.
            Vector sum(0, 0, 0);
            for (const Triangle3& t : regionTriangles) {
                if ((CGAL::centroid(t) - on).squared_length() <= r * r) {
                    // The cross product is as long as twice the triangle's area, so large
                    // triangles weigh more and the axis does not follow a single small facet. If
                    // no centroid falls within the footprint, the nearest triangle's normal is
                    // used.
                    sum = sum + CGAL::cross_product(t[1] - t[0], t[2] - t[0]);
                }
            }
            const Vector axis = sum.squared_length() > 0.0
                                    ? Unit(sum)
                                    : Unit(triangle->supporting_plane().orthogonal_vector());
            guide.pins.push_back({pin.diameter, FromVector(on - CGAL::ORIGIN), FromVector(axis)});
            // The hole starts halfway into the gap between bone and base and runs well past the
            // outer face, so it goes right through without its ends coinciding with either
            // surface. It is kept for later because the base does not exist yet.
            holes.push_back(Cylinder(on + (inner / 2.0) * axis, axis, outer + 2.0 * detail + 1.0, r, 24));
        }

        // The base: the band thickened to offset + wall; the room for the bone: the surface near the
        // guide thickened to the offset.
        Mesh body = Wrap(band, detail, outer);
        stages.At(0.45);
        Mesh room = Wrap(region, detail, inner);
        stages.At(0.6);
        {
            Mesh walls =
                Walls(frame, ge0, ge1, half + options.wall, top, regionTree, inner, outer, detail / 2.0);
            // The walls must join before anything is carved away. Taking out the room afterwards
            // also trims the walls to the offset from the bone, and the slot, cut after that, goes
            // through walls and base in one piece.
            body = Boolean(body, walls, Operation::Union, "the walls on the base");
        }
        body = Boolean(body, room, Operation::Difference, "the room for the bone");
        stages.At(0.7);
        body = Boolean(body, slotMesh, Operation::Difference, "the slot");
        for (Mesh& hole : holes) {
            body = Boolean(body, hole, Operation::Difference, "a pin hole");
        }
        stages.At(0.8);

        // The thickened band reaches into the bone too: keep the pieces outside it.
        auto component = body.add_property_map<Mesh::Face_index, std::size_t>("f:kol_component", 0).first;
        const std::size_t components = PMP::connected_components(body, component);
        std::vector<std::vector<Mesh::Face_index>> pieceFaces(components);
        for (const auto f : body.faces()) {
            pieceFaces[component[f]].push_back(f);
        }
        std::vector<Mesh::Face_index> kept;
        std::size_t pieces = 0;
        for (const auto& piece : pieceFaces) {
            // One vertex is enough to place a piece, because the room removed around the surface
            // separates what is outside the bone from what is inside. The sign against the outward
            // normal of the nearest bone triangle tells which it is.
            const Point p = body.point(body.target(body.halfedge(piece.front())));
            const auto [closest, triangle] = regionTree.closest_point_and_primitive(p);
            if ((p - closest) * triangle->supporting_plane().orthogonal_vector() > 0.0) {
                kept.insert(kept.end(), piece.begin(), piece.end());
                ++pieces;
            }
        }
        // None at all is refused as well as several: a guide has to be a single piece.
        if (pieces != 1) {
            throw GuideError(
                QStringLiteral("the guide would fall apart into %1 pieces; change the reach, wall or "
                               "base")
                    .arg(pieces));
        }
        // The kept face numbers refer to body, so it can be released only after this.
        guide.mesh = SinglePrecision(body, kept);
        body = {};
        stages.At(0.85);

        // What is written is checked: one closed solid, not crossing itself, clear of the bone.
        Checked result;
        // The error is rethrown as a GuideError, since the mesh at fault is the guide and not
        // something the caller supplied.
        try {
            result = CheckedSolid(*guide.mesh, SolidError::Mesh::CuttingSolid);
        } catch (const SolidError& error) {
            throw GuideError(QStringLiteral("the guide in single precision %1; change the detail slightly")
                                 .arg(QString::fromStdString(error.what())));
        }
        if (PMP::does_self_intersect(result.mesh)) {
            throw GuideError(QStringLiteral("the guide in single precision crosses itself; change the detail "
                                            "slightly"));
        }
        // Tested against the whole bone, not just the region, so a distant part of the bone that
        // the guide would run into is found too.
        if (Touches(result.mesh, bone, -frame.d)) {
            throw GuideError(QStringLiteral("the guide would touch or enter the bone; increase the offset"));
        }
        // Zero follows from the test above: the two solids share no point, so there is nothing to
        // compute.
        guide.intersectionVolume = 0.0;
        guide.volume = PMP::volume(result.mesh);
        const CGAL::Bbox_3 box = PMP::bbox(result.mesh);
        guide.boxMin = {box.xmin(), box.ymin(), box.zmin()};
        guide.boxMax = {box.xmax(), box.ymax(), box.zmax()};
        stages.At(0.9);

        // Measured on the result: the slot and the walls beside it, above the base.
        MeshTree tree(CGAL::faces(result.mesh).first, CGAL::faces(result.mesh).second, result.mesh);
        tree.accelerate_distance_queries();
        const Extent extent{half, inner, outer, detail, se0, se1, ge0, ge1, top, nearest, far};
        // This has to run before MeasureSeating: it sets the thinnest wall from scratch, while
        // MeasureSeating only lowers the value it finds.
        MeasureSlot(guide, tree, slotMesh, frame, extent, options.wall);
        MeasureSeating(guide, tree, band, frame, extent, options.wall, options.base);
        stages.At(1.0);
        return guide;
    } catch (const CGAL::Failure_exception&) {
        throw GuideError(QStringLiteral("the geometry of the guide could not be computed"));
    }
}

} // namespace Kol::Bone
