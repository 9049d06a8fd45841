// The one translation unit of the tool that includes the geometry library's headers: they are
// heavy, and keeping them here keeps the rest of the tool quick to build.
//
// The cut, stage by stage: the cutting solid is welded and placed first, so that its thinnest axis
// can become x (the axis along which the library's box-intersection scan runs) by a cyclic turn of
// the coordinates, exact and undone on output. The bone's corners are welded (its triangles freed
// when the cutter owns them), and its halfedge mesh is built straight from the welded triangles,
// the edge check done while the halfedges are paired and the shells found on the way. The test
// that no triangle crosses another runs on the whole of every shell, in slices along the bone's
// long axis, on threads beside the corefinement (which keeps its own local test). The pieces are
// then rounded to single precision for the files and checked again near the cutting solid, where
// rounding moves corners.

#include "BoneCutter.h"

#include "BoneCheckCache.h"
#include "CompensatedSum.h"

#include <Platform.h>

#include <MExactWeld.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/exceptions.h>

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace Kol::Bone {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using FaceIndex = Mesh::Face_index;
using VertexIndex = Mesh::Vertex_index;
using HalfedgeIndex = Mesh::Halfedge_index;
using Triangle = std::array<std::uint32_t, 3>;
using FloatPoint = std::array<float, 3>;
using ProgressPtr = std::shared_ptr<VorSDK::Common::IProgressDelegate>;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

QString Count(std::size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Reports the stages of the cut as parts of one run from 0 to 1.
class Progress {
public:
    explicit Progress(ProgressPtr delegate)
        : delegate(std::move(delegate)) {}

    // The next stage covers [begin, end) of the whole.
    void Stage(double stageBegin, double stageEnd) {
        begin = stageBegin;
        end = stageEnd;
        At(0.0);
    }
    void At(double fraction) const {
        if (delegate) {
            delegate->OnProgress(begin + (end - begin) * std::clamp(fraction, 0.0, 1.0));
        }
    }
    void Done() const {
        if (delegate) {
            delegate->OnProgress(1.0);
        }
    }

private:
    ProgressPtr delegate;
    double begin = 0.0;
    double end = 0.0;
};

// Runs work(i) for every i below count on up to `jobs` threads, the caller's among them; the
// first exception thrown is rethrown once every thread has stopped.
void ForEach(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work) {
    const std::size_t threads = std::min<std::size_t>(jobs, count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) {
        pool.emplace_back(run);
    }
    run();
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

using Detail::CompensatedSum;

// Signed tetrahedra against a reference point near the shell, a corner and two short edges per
// term, which keeps the terms small; with a bound of the rounding error of the whole.
class VolumeSum {
public:
    void Add(const Point& r, const Point& a, const Point& b, const Point& c) {
        const double ax = a.x() - r.x(), ay = a.y() - r.y(), az = a.z() - r.z();
        const double ux = b.x() - a.x(), uy = b.y() - a.y(), uz = b.z() - a.z();
        const double vx = c.x() - a.x(), vy = c.y() - a.y(), vz = c.z() - a.z();
        sum.Add((ax * (uy * vz - uz * vy) + ay * (uz * vx - ux * vz) + az * (ux * vy - uy * vx)) / 6.0);
        bound += std::abs(ax) * (std::abs(uy * vz) + std::abs(uz * vy)) +
                 std::abs(ay) * (std::abs(uz * vx) + std::abs(ux * vz)) +
                 std::abs(az) * (std::abs(ux * vy) + std::abs(uy * vx));
    }
    double Value() const { return sum.Value(); }
    // At most this far from the exact volume of the corners given (a few roundings per term).
    double ErrorBound() const { return 16.0 * std::numeric_limits<double>::epsilon() * bound / 6.0; }

private:
    CompensatedSum sum;
    double bound = 0.0;
};

// Boxes of shells: the middle of each is the reference point of its volume.
struct Box {
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity()};
    void Add(const Point& p) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    Point Middle() const { return Point((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2); }
    bool Contains(const Box& other) const {
        for (int k = 0; k < 3; ++k) {
            if (!(lo[k] <= other.lo[k] && other.hi[k] <= hi[k])) {
                return false;
            }
        }
        return true;
    }
};

// The cyclic turn of the axes that makes world axis `first` the mesh's x: exact, and undone on
// output; it keeps orientations and volumes.
struct AxisTurn {
    int first = 0;
    Point In(double x, double y, double z) const {
        const double w[3] = {x, y, z};
        return Point(w[first], w[(first + 1) % 3], w[(first + 2) % 3]);
    }
    Point In(const FloatPoint& p) const { return In(p[0], p[1], p[2]); }
    Point In(const Point& p) const { return In(p.x(), p.y(), p.z()); }
    // World coordinate `axis` of a turned point.
    double Out(const Point& p, int axis) const { return p[(axis - first + 3) % 3]; }
};

// Corners welded where they are exactly equal (-0.0 and 0.0 alike). The bone's corners stay in
// single precision, as read; the cutting solid's are placed in world coordinates.
template <typename P> struct IndexedSoup {
    std::vector<P> points;
    std::vector<Triangle> triangles;
};
using BoneSoup = IndexedSoup<FloatPoint>;
using CutterSoup = IndexedSoup<Point>;

Point ToPoint(const FloatPoint& p) {
    return Point(p[0], p[1], p[2]);
}
const Point& ToPoint(const Point& p) {
    return p;
}

QString NotFinite() {
    return QStringLiteral("has a corner that is not a finite number");
}

// Welds in blocks, so that the soup is never copied whole.
BoneSoup Weld(const std::vector<float>& soup, SolidError::Mesh which) {
    const std::size_t corners = soup.size() / 3;
    if (corners >= (std::size_t{1} << 31)) {
        throw CutError(QStringLiteral("the mesh is too large: %1 triangles").arg(corners / 3));
    }
    BoneSoup welded;
    welded.triangles.resize(corners / 3);
    auto* remap = reinterpret_cast<std::uint32_t*>(welded.triangles.data());
    static_assert(sizeof(Triangle) == 3 * sizeof(std::uint32_t), "triangles are index triples");
    MExactWeld weld(corners);
    constexpr std::size_t kBlock = 1 << 14;
    std::vector<float> block(3 * kBlock);
    for (std::size_t first = 0; first < corners; first += kBlock) {
        const std::size_t count = std::min(kBlock, corners - first);
        for (std::size_t i = 0; i < 3 * count; ++i) {
            const float value = soup[3 * first + i];
            if (!std::isfinite(value)) {
                throw SolidError(which, NotFinite());
            }
            block[i] = value + 0.0f; // -0.0 becomes 0.0: the weld compares bytes
        }
        weld.Add(block.data(), count, remap + first);
    }
    welded.points.resize(weld.GetVertexCount());
    std::memcpy(welded.points.data(), weld.GetVertices(), welded.points.size() * sizeof(FloatPoint));
    return welded;
}

bool IsDegenerate(const Triangle& t) {
    return t[0] == t[1] || t[1] == t[2] || t[2] == t[0];
}

// How a triangle soup fails to be a closed, consistently oriented surface, edge by edge.
struct EdgeDefects {
    std::size_t degenerate = 0;
    std::size_t boundary = 0;
    std::size_t overShared = 0;
    std::size_t misoriented = 0;
    std::size_t pinched = 0; // corners where parts of the surface meet that share no edge there

    bool Any() const { return degenerate + boundary + overShared + misoriented + pinched > 0; }

    // What is wrong, after "the bone" or "the cut mesh".
    QString Text() const {
        QStringList parts;
        if (boundary > 0 || overShared > 0) {
            QStringList what;
            if (boundary > 0) {
                what << Count(boundary, "boundary edge", "boundary edges");
            }
            if (overShared > 0) {
                what << Count(overShared, "edge shared by more than two triangles",
                              "edges shared by more than two triangles");
            }
            parts << QStringLiteral("is not closed: ") + what.join(QStringLiteral(", "));
        }
        if (misoriented > 0) {
            parts << QStringLiteral("is not consistently oriented: ") +
                         Count(misoriented, "edge between triangles that face opposite ways",
                               "edges between triangles that face opposite ways");
        }
        if (degenerate > 0) {
            parts << QStringLiteral("has ") + Count(degenerate,
                                                    "degenerate triangle (two corners at one point)",
                                                    "degenerate triangles (two corners at one point)");
        }
        if (pinched > 0) {
            parts << QStringLiteral("touches itself: at ") + Count(pinched, "corner", "corners") +
                         QStringLiteral(" parts of the surface meet that share no edge there");
        }
        return parts.join(QStringLiteral("; it "));
    }
};

// The halfedges of a triangle soup paired: corner 3t+k stands for the halfedge from corner k of
// triangle t to corner k+1. Every edge must be used by exactly two triangles, once in each
// direction, and the triangles around each corner must form one fan; the shells are the sets of
// triangles joined across edges, numbered in the order of their first triangles.
struct Pairing {
    EdgeDefects defects;
    std::vector<std::uint32_t> opposite; // per corner
    std::vector<std::uint32_t> shellOf;  // per triangle
    std::size_t shells = 0;
};

std::uint32_t Root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

Pairing PairHalfedges(const std::vector<Triangle>& triangles, std::size_t vertexCount) {
    Pairing pairing;
    EdgeDefects& defects = pairing.defects;
    const auto corners = static_cast<std::uint32_t>(3 * triangles.size());
    // The halfedges leaving each vertex, in corner order.
    std::vector<std::uint32_t> start(vertexCount + 1, 0);
    for (const Triangle& t : triangles) {
        if (IsDegenerate(t)) {
            ++defects.degenerate;
            continue;
        }
        for (const std::uint32_t v : t) {
            ++start[v + 1];
        }
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        start[v + 1] += start[v];
    }
    std::vector<std::uint32_t> leaving(start[vertexCount]);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t t = 0; t < triangles.size(); ++t) {
            if (!IsDegenerate(triangles[t])) {
                for (std::uint32_t k = 0; k < 3; ++k) {
                    leaving[fill[triangles[t][k]]++] = 3 * t + k;
                }
            }
        }
    }
    const auto from = [&](std::uint32_t c) { return triangles[c / 3][c % 3]; };
    const auto to = [&](std::uint32_t c) { return triangles[c / 3][(c % 3 + 1) % 3]; };
    pairing.opposite.assign(corners, kNone);
    for (std::uint32_t c = 0; c < corners; ++c) {
        if (IsDegenerate(triangles[c / 3])) {
            continue;
        }
        const std::uint32_t u = from(c), v = to(c);
        std::uint32_t along = 0, against = 0, first = c, back = kNone;
        for (std::uint32_t i = start[u]; i < start[u + 1]; ++i) {
            if (to(leaving[i]) == v) {
                ++along;
                first = std::min(first, leaving[i]);
            }
        }
        for (std::uint32_t i = start[v]; i < start[v + 1]; ++i) {
            if (to(leaving[i]) == u) {
                ++against;
                back = std::min(back, leaving[i]);
            }
        }
        if (first != c || back < c) {
            continue; // the edge is counted at its first halfedge
        }
        const std::uint32_t uses = along + against;
        if (uses == 1) {
            ++defects.boundary;
        } else if (uses > 2) {
            ++defects.overShared;
        } else if (along != 1) {
            ++defects.misoriented;
        } else {
            pairing.opposite[c] = back;
            pairing.opposite[back] = c;
        }
    }
    if (defects.Any()) {
        return pairing;
    }
    // One fan per vertex: turning from a leaving halfedge to the next (the opposite of the
    // triangle's halfedge that arrives at the vertex) must pass every halfedge that leaves it.
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const std::uint32_t degree = start[v + 1] - start[v];
        if (degree == 0) {
            continue;
        }
        std::uint32_t steps = 0;
        std::uint32_t c = leaving[start[v]];
        do {
            c = pairing.opposite[3 * (c / 3) + (c % 3 + 2) % 3];
            ++steps;
        } while (c != leaving[start[v]] && steps <= degree);
        if (steps != degree) {
            ++defects.pinched;
        }
    }
    if (defects.Any()) {
        return pairing;
    }
    // Shells: triangles joined across their edges.
    std::vector<std::uint32_t> parent(triangles.size());
    for (std::uint32_t t = 0; t < parent.size(); ++t) {
        parent[t] = t;
    }
    for (std::uint32_t c = 0; c < corners; ++c) {
        const std::uint32_t o = pairing.opposite[c];
        if (o > c) {
            const std::uint32_t a = Root(parent, c / 3), b = Root(parent, o / 3);
            parent[std::max(a, b)] = std::min(a, b);
        }
    }
    pairing.shellOf.resize(triangles.size());
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        const std::uint32_t root = Root(parent, t);
        pairing.shellOf[t] = root == t ? static_cast<std::uint32_t>(pairing.shells++) : pairing.shellOf[root];
    }
    return pairing;
}

// The halfedge mesh of a paired soup, numbered as the library's own builder from a soup numbers
// it (vertices and faces in order, edges in order of first use), which keeps the cut's result,
// triangle for triangle, what it was.
template <typename P>
void BuildMesh(const IndexedSoup<P>& soup, std::vector<std::uint32_t> halfedgeOf, const AxisTurn& turn,
               Mesh& mesh, bool roomForCut = true) {
    const std::size_t faces = soup.triangles.size();
    // Room for what the corefinement adds along the cut.
    const std::size_t margin = roomForCut ? faces / 16 + 64 : 0;
    mesh.reserve(static_cast<Mesh::size_type>(soup.points.size() + margin),
                 static_cast<Mesh::size_type>(3 * faces / 2 + 3 * margin),
                 static_cast<Mesh::size_type>(faces + 2 * margin));
    for (const P& p : soup.points) {
        mesh.add_vertex(turn.In(p));
    }
    // halfedgeOf holds the opposite corner on entry and each corner's halfedge once passed.
    for (std::uint32_t c = 0; c < halfedgeOf.size(); ++c) {
        const std::uint32_t o = halfedgeOf[c];
        if (o < c) {
            halfedgeOf[c] = halfedgeOf[o] ^ 1u;
        } else {
            const Triangle& t = soup.triangles[c / 3];
            halfedgeOf[c] = static_cast<std::uint32_t>(
                mesh.add_edge(VertexIndex(t[c % 3]), VertexIndex(t[(c % 3 + 1) % 3])).idx());
        }
    }
    for (std::uint32_t t = 0; t < faces; ++t) {
        const FaceIndex f = mesh.add_face();
        const HalfedgeIndex h[3] = {HalfedgeIndex(halfedgeOf[3 * t]), HalfedgeIndex(halfedgeOf[3 * t + 1]),
                                    HalfedgeIndex(halfedgeOf[3 * t + 2])};
        mesh.set_halfedge(f, h[2]);
        for (int k = 0; k < 3; ++k) {
            mesh.set_next(h[k], h[(k + 1) % 3]);
            mesh.set_face(h[k], f);
        }
    }
    // Each vertex keeps the halfedge of its first triangle that arrives at it.
    for (std::uint32_t t = faces; t-- > 0;) {
        for (int k = 0; k < 3; ++k) {
            mesh.set_halfedge(VertexIndex(soup.triangles[t][k]),
                              HalfedgeIndex(halfedgeOf[3 * t + (k + 2) % 3]));
        }
    }
}

// The library's own mesh of a soup, as the refusals of crossing triangles have always named them.
template <typename P> Mesh SoupMesh(const IndexedSoup<P>& soup) {
    std::vector<Point> points;
    points.reserve(soup.points.size());
    for (const P& p : soup.points) {
        points.push_back(ToPoint(p));
    }
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, soup.triangles, mesh);
    return mesh;
}

constexpr double kEps = std::numeric_limits<double>::epsilon();

void Difference(const Point& a, const Point& b, double out[3]) {
    out[0] = a.x() - b.x();
    out[1] = a.y() - b.y();
    out[2] = a.z() - b.z();
}

// u x w, and the magnitudes of its terms (for bounds of what rounding did to it).
void Cross(const double u[3], const double w[3], double out[3], double magnitude[3]) {
    out[0] = u[1] * w[2] - u[2] * w[1];
    out[1] = u[2] * w[0] - u[0] * w[2];
    out[2] = u[0] * w[1] - u[1] * w[0];
    magnitude[0] = std::abs(u[1] * w[2]) + std::abs(u[2] * w[1]);
    magnitude[1] = std::abs(u[2] * w[0]) + std::abs(u[0] * w[2]);
    magnitude[2] = std::abs(u[0] * w[1]) + std::abs(u[1] * w[0]);
}

// The sign of a . b where plain arithmetic makes it certain, 0 where it does not; aMagnitude and
// bMagnitude bound the terms that rounding may have moved a and b by (each a few roundings).
int CertainDot(const double a[3], const double aMagnitude[3], const double b[3], const double bMagnitude[3]) {
    double value = 0.0, bound = 0.0;
    for (int k = 0; k < 3; ++k) {
        value += a[k] * b[k];
        bound += (std::abs(a[k]) + aMagnitude[k]) * (std::abs(b[k]) + bMagnitude[k]);
    }
    bound *= 16.0 * kEps;
    return value > bound ? 1 : value < -bound ? -1 : 0;
}

// A triangle's plane and edges, to tell in plain arithmetic where points certainly lie.
class TriangleSides {
public:
    TriangleSides(const Point& p0, const Point& p1, const Point& p2)
        : corner{&p0, &p1, &p2} {
        double u[3], w[3];
        Difference(p1, p0, u);
        Difference(p2, p0, w);
        Cross(u, w, normal, normalMagnitude);
    }
    // +1 or -1: certainly on that side of the plane; 0: not certain.
    int Plane(const Point& p) const {
        double d[3];
        Difference(p, *corner[0], d);
        const double exact[3] = {std::abs(d[0]), std::abs(d[1]), std::abs(d[2])};
        return CertainDot(d, exact, normal, normalMagnitude);
    }
    // Certainly outside the half-space beyond edge k (from corner k to k+1) that holds no point
    // of the triangle.
    bool Outside(int k, const Point& p) const {
        double e[3], d[3], c[3], m[3];
        Difference(*corner[(k + 1) % 3], *corner[k], e);
        Difference(p, *corner[k], d);
        Cross(e, d, c, m);
        return CertainDot(c, m, normal, normalMagnitude) < 0;
    }
    // Points that certainly cannot meet the triangle: all strictly on one side of its plane, or all
    // beyond one of its edges.
    bool Apart(const Point* const* points, int count) const {
        const int side = Plane(*points[0]);
        bool plane = side != 0;
        for (int i = 1; i < count && plane; ++i) {
            plane = Plane(*points[i]) == side;
        }
        if (plane) {
            return true;
        }
        for (int k = 0; k < 3; ++k) {
            bool beyond = true;
            for (int i = 0; i < count && beyond; ++i) {
                beyond = Outside(k, *points[i]);
            }
            if (beyond) {
                return true;
            }
        }
        return false;
    }

private:
    const Point* corner[3];
    double normal[3];
    double normalMagnitude[3];
};

// Whether two triangles of a closed, consistently oriented soup cross, as the library's own test
// judges it: triangles that share an edge cross when they fold onto each other, triangles that
// share a corner when an opposite edge passes through the other, others when they meet at all.
// Cases that plain arithmetic settles (the far side of a shared edge, points certainly beyond a
// plane or an edge of the other triangle) skip the exact tests, which the many flat neighbours of
// a mesh would make slow; the answer is the library's either way.
template <typename PointAt> bool FacesIntersect(const Triangle& h, const Triangle& g, const PointAt& at) {
    const Point hp[3] = {at(h[0]), at(h[1]), at(h[2])};
    const Point gp[3] = {at(g[0]), at(g[1]), at(g[2])};
    // The library walks the edges from the one that ends at the first corner.
    static constexpr int kEdgeFrom[3] = {2, 0, 1};
    for (int i = 0; i < 3; ++i) {
        const int from = kEdgeFrom[i];
        const std::uint32_t a = h[from], b = h[(from + 1) % 3];
        for (int j = 0; j < 3; ++j) {
            if (g[j] == b && g[(j + 1) % 3] == a) {
                const Point& s = gp[(j + 2) % 3];
                // Folded onto each other means s lies on h's side of the shared edge.
                if (TriangleSides(hp[0], hp[1], hp[2]).Outside(from, s)) {
                    return false;
                }
                const Point &p = hp[i], &q = hp[(i + 1) % 3], &r = hp[(i + 2) % 3];
                return CGAL::coplanar(p, q, r, s) && CGAL::coplanar_orientation(r, p, q, s) == CGAL::POSITIVE;
            }
        }
    }
    const TriangleSides hSides(hp[0], hp[1], hp[2]), gSides(gp[0], gp[1], gp[2]);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (h[i] == g[j]) {
                const Point* gFar[2] = {&gp[(j + 1) % 3], &gp[(j + 2) % 3]};
                const Point* hFar[2] = {&hp[(i + 1) % 3], &hp[(i + 2) % 3]};
                if (!hSides.Apart(gFar, 2) && CGAL::do_intersect(Kernel::Triangle_3(hp[0], hp[1], hp[2]),
                                                                 Kernel::Segment_3(*gFar[0], *gFar[1]))) {
                    return true;
                }
                return !gSides.Apart(hFar, 2) && CGAL::do_intersect(Kernel::Triangle_3(gp[0], gp[1], gp[2]),
                                                                    Kernel::Segment_3(*hFar[0], *hFar[1]));
            }
        }
    }
    const Point* gAll[3] = {&gp[0], &gp[1], &gp[2]};
    const Point* hAll[3] = {&hp[0], &hp[1], &hp[2]};
    if (hSides.Apart(gAll, 3) || gSides.Apart(hAll, 3)) {
        return false;
    }
    return CGAL::do_intersect(Kernel::Triangle_3(hp[0], hp[1], hp[2]),
                              Kernel::Triangle_3(gp[0], gp[1], gp[2]));
}

using FaceBox = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::uint32_t,
                                                          CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;

struct Crossing {};

// Boxes of the bone's triangles in single precision, which holds its corners exactly.
using FloatBox = CGAL::Box_intersection_d::Box_with_info_d<float, 3, std::uint32_t,
                                                           CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;

// The whole-surface test that no two triangles of a soup cross, in slices along its longest
// axis: a triangle belongs to every slice that its extent touches, so two triangles that meet
// share a slice. Slices are taken by whoever is free until one finds a crossing; each holds the
// boxes of its own triangles only while it is tested.
class CrossingTest {
public:
    // No slices at all for a count of 0.
    CrossingTest(const BoneSoup& soup, std::size_t sliceCount)
        : soup(soup) {
        if (sliceCount == 0) {
            return;
        }
        Box box;
        for (const FloatPoint& p : soup.points) {
            box.Add(ToPoint(p));
        }
        for (int k = 0; k < 3; ++k) {
            if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis]) {
                axis = k;
            }
        }
        const double low = box.lo[axis], length = box.hi[axis] - box.lo[axis];
        const std::size_t wanted = length > 0.0 ? std::max<std::size_t>(1, sliceCount) : 1;
        // Boundaries at equal counts of triangle middles, from a histogram.
        constexpr std::size_t kBins = 1 << 14;
        std::vector<std::uint32_t> bins(kBins, 0);
        const double scale = length > 0.0 ? kBins / length : 0.0;
        auto binOf = [&](double x) {
            return std::min<std::size_t>(kBins - 1,
                                         static_cast<std::size_t>(std::max(0.0, (x - low) * scale)));
        };
        for (const Triangle& t : soup.triangles) {
            ++bins[binOf(Middle(t))];
        }
        std::vector<float> bounds; // the upper end of each slice but the last
        std::size_t seen = 0;
        for (std::size_t b = 0; b + 1 < kBins && bounds.size() + 1 < wanted; ++b) {
            seen += bins[b];
            if (seen * wanted >= (bounds.size() + 1) * soup.triangles.size()) {
                bounds.push_back(static_cast<float>(low + static_cast<double>(b + 1) / scale));
            }
        }
        members.resize(bounds.size() + 1);
        for (std::uint32_t t = 0; t < soup.triangles.size(); ++t) {
            const Triangle& tri = soup.triangles[t];
            const float lo =
                std::min({soup.points[tri[0]][axis], soup.points[tri[1]][axis], soup.points[tri[2]][axis]});
            const float hi =
                std::max({soup.points[tri[0]][axis], soup.points[tri[1]][axis], soup.points[tri[2]][axis]});
            // Slice s holds [bounds[s-1], bounds[s]]; closed ends, so touching triangles meet.
            auto first =
                static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), lo) - bounds.begin());
            const auto last =
                static_cast<std::size_t>(std::upper_bound(bounds.begin(), bounds.end(), hi) - bounds.begin());
            for (; first <= last && first < members.size(); ++first) {
                members[first].push_back(t);
            }
        }
    }

    std::size_t Slices() const { return members.size(); }

    // Whether two triangles of slice `s` cross; stops early once another slice found one.
    bool SliceCrosses(std::size_t s) {
        if (found) {
            return true;
        }
        std::vector<std::uint32_t> slice = std::move(members[s]);
        if (slice.size() < 2) {
            return found; // the library's scan needs boxes to split
        }
        std::vector<FloatBox> boxes;
        boxes.reserve(slice.size());
        for (const std::uint32_t t : slice) {
            const Triangle& tri = soup.triangles[t];
            float lo[3], hi[3];
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min({soup.points[tri[0]][k], soup.points[tri[1]][k], soup.points[tri[2]][k]});
                hi[k] = std::max({soup.points[tri[0]][k], soup.points[tri[1]][k], soup.points[tri[2]][k]});
            }
            boxes.emplace_back(lo, hi, t);
        }
        slice = {};
        std::vector<const FloatBox*> pointers;
        pointers.reserve(boxes.size());
        for (const FloatBox& box : boxes) {
            pointers.push_back(&box);
        }
        const auto at = [this](std::uint32_t v) { return ToPoint(soup.points[v]); };
        try {
            CGAL::box_self_intersection_d<CGAL::Sequential_tag>(
                pointers.begin(), pointers.end(),
                [&](const FloatBox* a, const FloatBox* b) {
                    if (found) {
                        throw Crossing();
                    }
                    if (FacesIntersect(soup.triangles[a->info()], soup.triangles[b->info()], at)) {
                        found = true;
                        throw Crossing();
                    }
                },
                std::ptrdiff_t(2000));
        } catch (const Crossing&) {
            return true;
        }
        return found;
    }

    bool Found() const { return found; }

private:
    double Middle(const Triangle& t) const {
        return (static_cast<double>(soup.points[t[0]][axis]) + soup.points[t[1]][axis] +
                soup.points[t[2]][axis]) /
               3;
    }

    const BoneSoup& soup;
    int axis = 0;
    std::vector<std::vector<std::uint32_t>> members; // the triangles of each slice
    std::atomic<bool> found{false};
};

// The refusal of a surface that crosses itself, with the library's count and first pair.
SolidError CrossingError(const Mesh& mesh, SolidError::Mesh which) {
    std::size_t count = 0;
    std::pair<FaceIndex, FaceIndex> first;
    struct Counter {
        std::size_t* count;
        std::pair<FaceIndex, FaceIndex>* first;
        Counter& operator*() { return *this; }
        Counter& operator++() { return *this; }
        Counter operator++(int) { return *this; }
        Counter& operator=(const std::pair<FaceIndex, FaceIndex>& pair) {
            if ((*count)++ == 0) {
                *first = pair;
            }
            return *this;
        }
    };
    PMP::self_intersections(mesh, Counter{&count, &first});
    // Faces are numbered in the order of the triangles.
    const auto a = std::min(first.first.idx(), first.second.idx()) + 1;
    const auto b = std::max(first.first.idx(), first.second.idx()) + 1;
    return SolidError(which,
                      QStringLiteral("crosses itself: %1, for example triangles %2 and %3 "
                                     "(counted from 1)")
                          .arg(Count(count, "pair of triangles intersects", "pairs of triangles intersect"))
                          .arg(a)
                          .arg(b));
}

// A closed, consistently oriented surface as a halfedge mesh, with its shells and solids. The
// checks that need the whole surface (no crossing, which shells nest) come after building.
struct CheckedSolid {
    Mesh mesh;
    std::size_t triangles = 0;
    std::size_t shells = 0;
    std::vector<std::uint32_t> shellOf; // per triangle (face)
    std::vector<std::uint32_t> solidOf; // per shell
    std::size_t solids = 0;
    double volume = 0.0;
    std::vector<Box> shellBoxes;
};

QString Millimetres(double value) {
    return QString::number(value, 'g', 6);
}

// The checks of a surface before its mesh is built and after: closed, oriented, outward, no
// degenerate triangle, corners within the coordinate range.
template <typename P>
CheckedSolid BuildSolid(const IndexedSoup<P>& soup, SolidError::Mesh which, const AxisTurn& turn) {
    for (const P& p : soup.points) {
        const Point q = ToPoint(p);
        for (int k = 0; k < 3; ++k) {
            if (!(std::abs(q[k]) <= BoneCutter::kCoordinateRange)) {
                throw SolidError(which,
                                 QStringLiteral("has a corner at (%1, %2, %3) mm, farther than %4 mm from "
                                                "the origin on %5: the cut's volumes are exact only for "
                                                "corners within %4 mm of it")
                                     .arg(Millimetres(q.x()), Millimetres(q.y()), Millimetres(q.z()))
                                     .arg(BoneCutter::kCoordinateRange, 0, 'g', 6)
                                     .arg(QLatin1Char("xyz"[k])));
            }
        }
    }
    Pairing pairing = PairHalfedges(soup.triangles, soup.points.size());
    if (pairing.defects.Any()) {
        throw SolidError(which, pairing.defects.Text());
    }
    CheckedSolid solid;
    solid.triangles = soup.triangles.size();
    solid.shells = pairing.shells;
    solid.shellOf = std::move(pairing.shellOf);
    solid.shellBoxes.resize(solid.shells);
    for (std::size_t t = 0; t < soup.triangles.size(); ++t) {
        for (const std::uint32_t v : soup.triangles[t]) {
            solid.shellBoxes[solid.shellOf[t]].Add(ToPoint(soup.points[v]));
        }
    }
    std::vector<VolumeSum> shellVolumes(solid.shells);
    std::vector<Point> references(solid.shells);
    for (std::size_t s = 0; s < solid.shells; ++s) {
        references[s] = solid.shellBoxes[s].Middle();
    }
    for (std::size_t t = 0; t < soup.triangles.size(); ++t) {
        const Triangle& tri = soup.triangles[t];
        const std::uint32_t s = solid.shellOf[t];
        shellVolumes[s].Add(references[s], ToPoint(soup.points[tri[0]]), ToPoint(soup.points[tri[1]]),
                            ToPoint(soup.points[tri[2]]));
    }
    CompensatedSum volume;
    double error = 0.0;
    for (const VolumeSum& shell : shellVolumes) {
        volume.Add(shell.Value());
        error += shell.ErrorBound();
    }
    solid.volume = volume.Value();
    if (solid.volume < 0.0) {
        throw SolidError(which, QStringLiteral("is inside out: its triangles face inward (volume %1 mm^3)")
                                    .arg(solid.volume, 0, 'g', 6));
    }
    if (!(solid.volume > 0.0)) {
        throw SolidError(which, QStringLiteral("encloses no volume"));
    }
    if (!(error <= 1e-12 * solid.volume)) {
        throw SolidError(which, QStringLiteral("is too thin for its extent: its volume (%1 mm^3) cannot be "
                                               "computed exactly")
                                    .arg(solid.volume, 0, 'g', 6));
    }
    // Zero-area triangles with three distinct corners.
    std::size_t flat = 0, firstFlat = 0;
    for (std::size_t t = 0; t < soup.triangles.size(); ++t) {
        const Triangle& tri = soup.triangles[t];
        if (CGAL::collinear(ToPoint(soup.points[tri[0]]), ToPoint(soup.points[tri[1]]),
                            ToPoint(soup.points[tri[2]])) &&
            flat++ == 0) {
            firstFlat = t;
        }
    }
    if (flat > 0) {
        throw SolidError(which, QStringLiteral("has %1, for example triangle %2 (counted from 1)")
                                    .arg(Count(flat, "degenerate triangle (its three corners on one line)",
                                               "degenerate triangles (their three corners on one line)"))
                                    .arg(firstFlat + 1));
    }
    BuildMesh(soup, std::move(pairing.opposite), turn, solid.mesh);
    return solid;
}

// Groups the shells into solids (a solid's cavities with it) and checks that each faces the way
// it should for where it lies. Shells whose boxes do not nest are solids of their own, and must
// face outward; only nested ones need the geometric grouping, which is much slower.
void GroupSolids(CheckedSolid& solid, SolidError::Mesh which, const std::vector<double>& shellVolumes) {
    bool nested = false;
    for (std::size_t a = 0; a < solid.shells && !nested; ++a) {
        for (std::size_t b = 0; b < solid.shells && !nested; ++b) {
            nested = a != b && solid.shellBoxes[a].Contains(solid.shellBoxes[b]);
        }
    }
    const QString wrongWay = QStringLiteral("has a shell that faces the wrong way for where it lies "
                                            "(for example a cavity whose triangles face into it)");
    solid.solidOf.resize(solid.shells);
    if (!nested) {
        for (std::size_t s = 0; s < solid.shells; ++s) {
            if (!(shellVolumes[s] > 0.0)) {
                throw SolidError(which, wrongWay);
            }
            solid.solidOf[s] = static_cast<std::uint32_t>(s);
        }
        solid.solids = solid.shells;
        return;
    }
    auto volumeOf = solid.mesh.add_property_map<FaceIndex, std::size_t>("f:kol_volume", 0).first;
    std::vector<PMP::Volume_error_code> codes;
    solid.solids = PMP::volume_connected_components(
        solid.mesh, volumeOf, PMP::parameters::do_orientation_tests(true).error_codes(std::ref(codes)));
    if (std::any_of(codes.begin(), codes.end(), [](auto code) { return code != PMP::VALID_VOLUME; })) {
        throw SolidError(which, wrongWay);
    }
    for (const FaceIndex f : solid.mesh.faces()) {
        solid.solidOf[solid.shellOf[f.idx()]] = static_cast<std::uint32_t>(volumeOf[f]);
    }
    solid.mesh.remove_property_map(volumeOf);
}

std::vector<double> ShellVolumes(const CheckedSolid& solid, const BoneSoup& soup) {
    std::vector<VolumeSum> sums(solid.shells);
    for (std::size_t t = 0; t < soup.triangles.size(); ++t) {
        const Triangle& tri = soup.triangles[t];
        const std::uint32_t s = solid.shellOf[t];
        sums[s].Add(solid.shellBoxes[s].Middle(), ToPoint(soup.points[tri[0]]), ToPoint(soup.points[tri[1]]),
                    ToPoint(soup.points[tri[2]]));
    }
    std::vector<double> volumes;
    for (const VolumeSum& sum : sums) {
        volumes.push_back(sum.Value());
    }
    return volumes;
}

// Passes the boolean operation's progress on and keeps, for every face of the bone, the solid of
// the bone it comes from (faces from the cutting solid have none).
class CutVisitor : public PMP::Corefinement::Default_visitor<Mesh> {
public:
    CutVisitor(const Progress& progress, Mesh& bone,
               std::optional<Mesh::Property_map<FaceIndex, std::uint32_t>> solidOf)
        : progress(&progress)
        , bone(&bone)
        , solidOf(solidOf)
        , state(std::make_shared<State>()) {}

    void before_subface_creations(FaceIndex split, Mesh& mesh) const {
        state->splitSolid = &mesh == bone && solidOf ? (*solidOf)[split] : kNone;
    }
    void after_subface_created(FaceIndex made, Mesh& mesh) const {
        if (&mesh == bone && solidOf) {
            (*solidOf)[made] = state->splitSolid;
        }
    }
    void progress_filtering_intersections(double fraction) const { progress->At(0.4 * fraction); }
    void start_triangulating_faces(std::size_t faces) const {
        state->total = faces;
        state->done = 0;
    }
    void triangulating_faces_step() const {
        if (state->total > 0 && ++state->done % 256 == 0) {
            progress->At(0.4 + 0.4 * static_cast<double>(state->done) / static_cast<double>(state->total));
        }
    }
    void start_building_output() const { progress->At(0.85); }

private:
    struct State {
        std::size_t total = 0;
        std::size_t done = 0;
        std::uint32_t splitSolid = kNone;
    };
    const Progress* progress;
    Mesh* bone;
    mutable std::optional<Mesh::Property_map<FaceIndex, std::uint32_t>> solidOf;
    std::shared_ptr<State> state; // the visitor is copied by value
};

// The faces in the order that collecting the mesh's garbage would give them (the last face
// filling the first hole), without moving anything.
std::vector<FaceIndex> CollectedOrder(const Mesh& mesh) {
    const std::size_t n = mesh.number_of_faces() + mesh.number_of_removed_faces();
    std::vector<FaceIndex> order(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = FaceIndex(static_cast<Mesh::size_type>(i));
    }
    if (n > 0 && mesh.has_garbage()) {
        std::size_t i0 = 0, i1 = n - 1;
        while (true) {
            while (!mesh.is_removed(order[i0]) && i0 < i1) {
                ++i0;
            }
            while (mesh.is_removed(order[i1]) && i0 < i1) {
                --i1;
            }
            if (i0 >= i1) {
                break;
            }
            std::swap(order[i0], order[i1]);
        }
        order.resize(mesh.is_removed(order[i0]) ? i0 : i0 + 1);
    }
    return order;
}

// Shells of a result mesh, numbered in face order: per face (by index) and how many.
std::size_t LabelShells(const Mesh& mesh, const std::vector<FaceIndex>& order,
                        std::vector<std::uint32_t>& shellOf) {
    shellOf.assign(mesh.number_of_faces() + mesh.number_of_removed_faces(), kNone);
    std::uint32_t shells = 0;
    std::vector<FaceIndex> stack;
    for (const FaceIndex seed : order) {
        if (shellOf[seed.idx()] != kNone) {
            continue;
        }
        shellOf[seed.idx()] = shells;
        stack.push_back(seed);
        while (!stack.empty()) {
            const FaceIndex f = stack.back();
            stack.pop_back();
            for (const HalfedgeIndex h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) {
                const FaceIndex g = mesh.face(mesh.opposite(h));
                if (g != Mesh::null_face() && shellOf[g.idx()] == kNone) {
                    shellOf[g.idx()] = shells;
                    stack.push_back(g);
                }
            }
        }
        ++shells;
    }
    return shells;
}

// One solid of a result before it is rounded: its faces in order and its shells.
struct PieceFaces {
    std::vector<FaceIndex> faces;
    std::uint32_t boneSolid = kNone; // of the bone's solids, when any face came from one
};

QString RoundingProblem(const QString& what) {
    return QStringLiteral("a piece of the cut bone %1 once its corners are rounded to single precision "
                          "for the mesh file; move the cut slightly")
        .arg(what);
}

// The piece's triangles in single precision (world axes), checked as a bone would be where
// rounding moved corners: a sliver triangle that collapses is left out (its edges pair up as
// before), and anything else that rounding breaks is refused.
// A piece below `sliver` mm^3 is only measured. The volumes of the single-precision corners must
// agree with the exact ones to this fraction, else the exact corners are kept for the file.
constexpr double kRoundedVolumeAgreement = 5e-7;

// A face to be taken from its least corner (by x, then y, then z), its orientation kept; `key`
// orders that corner's x and y as the numbers do, so that most comparisons of a sort need not
// look at the corners.
struct OrderedFace {
    std::array<std::uint64_t, 2> key;
    FaceIndex face;
    std::uint32_t first; // the least corner, 0 to 2 from the face's halfedge

    std::array<VertexIndex, 3> Corners(const Mesh& mesh) const {
        std::array<VertexIndex, 3> corners;
        HalfedgeIndex h = mesh.halfedge(face);
        for (std::uint32_t k = 0; k < first; ++k) {
            h = mesh.next(h);
        }
        for (VertexIndex& corner : corners) {
            corner = mesh.target(h);
            h = mesh.next(h);
        }
        return corners;
    }
};

std::uint64_t OrderKey(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t(1) << 63);
}

// The faces sorted by their corners: a piece comes out the same, file and volume, however the
// corefinement numbered its faces (which follows the order the geometry library met the boxes in,
// and so where its buffers lay in memory).
std::vector<OrderedFace> CanonicalFaces(const Mesh& mesh, const std::vector<FaceIndex>& faces) {
    std::vector<OrderedFace> ordered;
    ordered.reserve(faces.size());
    for (const FaceIndex f : faces) {
        std::array<VertexIndex, 3> corners;
        std::size_t k = 0;
        for (const VertexIndex v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            corners[k++ % 3] = v;
        }
        std::uint32_t first = 0;
        for (std::uint32_t c = 1; c < 3; ++c) {
            if (mesh.point(corners[c]) < mesh.point(corners[first])) {
                first = c;
            }
        }
        const Point& least = mesh.point(corners[first]);
        ordered.push_back({{OrderKey(least.x()), OrderKey(least.y())}, f, first});
    }
    std::sort(ordered.begin(), ordered.end(), [&mesh](const OrderedFace& a, const OrderedFace& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        const std::array<VertexIndex, 3> p = a.Corners(mesh), q = b.Corners(mesh);
        for (std::size_t c = 0; c < 3; ++c) {
            if (mesh.point(p[c]) < mesh.point(q[c])) {
                return true;
            }
            if (mesh.point(q[c]) < mesh.point(p[c])) {
                return false;
            }
        }
        return false;
    });
    return ordered;
}

// The faces of a piece in the order they are written: sorted by their corners, or as given (then
// each from its face's first corner, and nothing more is held).
class PieceOrder {
public:
    PieceOrder(const Mesh& mesh, const std::vector<FaceIndex>& faces, bool canonical)
        : given(&faces) {
        if (canonical) {
            sorted = CanonicalFaces(mesh, faces);
        }
    }
    std::size_t size() const { return given->size(); }
    OrderedFace operator[](std::size_t i) const {
        return sorted.empty() ? OrderedFace{{0, 0}, (*given)[i], 0} : sorted[i];
    }

private:
    const std::vector<FaceIndex>* given;
    std::vector<OrderedFace> sorted;
};

// `canonical`: the faces' order depends on how the corefinement numbered them, and is to be made
// canonical; else it is already the same for the same result.
std::optional<CutPiece> RoundPiece(const Mesh& mesh, const std::vector<FaceIndex>& unordered,
                                   const std::vector<std::uint32_t>& shellOf, const AxisTurn& turn,
                                   double sliver, double& sliverVolume, bool canonical) {
    const PieceOrder faces(mesh, unordered, canonical);
    // Exact volume, each shell against the middle of its box; shells numbered in the faces' order,
    // so that their volumes are added in one order.
    std::unordered_map<std::uint32_t, std::uint32_t> shellNumber;
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const OrderedFace f = faces[i];
        const auto found =
            shellNumber.emplace(shellOf[f.face.idx()], static_cast<std::uint32_t>(shellNumber.size()));
        if (found.second) {
            boxes.emplace_back();
        }
        Box& box = boxes[found.first->second];
        for (const VertexIndex v : f.Corners(mesh)) {
            box.Add(mesh.point(v));
        }
    }
    std::vector<VolumeSum> exact(boxes.size()), rounded(boxes.size());
    // The piece's corners rounded once each, numbered in order of first use.
    BoneSoup welded;
    welded.triangles.reserve(faces.size());
    std::vector<std::uint32_t> localOf(mesh.number_of_vertices() + mesh.number_of_removed_vertices(), kNone);
    std::vector<char> movedVertex;
    std::vector<float> soup;
    soup.reserve(9 * faces.size());
    std::vector<char> changed; // per triangle
    changed.reserve(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const OrderedFace f = faces[i];
        const std::uint32_t s = shellNumber[shellOf[f.face.idx()]];
        const Point reference = boxes[s].Middle();
        Point corners[3], roundedCorners[3];
        Triangle local{};
        int k = 0;
        bool moved = false;
        for (const VertexIndex v : f.Corners(mesh)) {
            const Point& p = mesh.point(v);
            std::uint32_t& number = localOf[v.idx()];
            if (number == kNone) {
                number = static_cast<std::uint32_t>(welded.points.size());
                FloatPoint world;
                bool vertexMoved = false;
                for (int axis = 0; axis < 3; ++axis) {
                    const double value = turn.Out(p, axis);
                    world[axis] = static_cast<float>(value);
                    vertexMoved = vertexMoved || static_cast<double>(world[axis]) != value;
                }
                welded.points.push_back(world);
                movedVertex.push_back(vertexMoved ? 1 : 0);
            }
            const FloatPoint& world = welded.points[number];
            soup.insert(soup.end(), world.begin(), world.end());
            moved = moved || movedVertex[number] != 0;
            local[k] = number;
            corners[k] = p;
            roundedCorners[k] = turn.In(world[0], world[1], world[2]);
            ++k;
        }
        welded.triangles.push_back(local);
        changed.push_back(moved ? 1 : 0);
        exact[s].Add(reference, corners[0], corners[1], corners[2]);
        rounded[s].Add(reference, roundedCorners[0], roundedCorners[1], roundedCorners[2]);
    }
    localOf = {};
    CompensatedSum volume, roundedVolume;
    double error = 0.0;
    for (const VolumeSum& shell : exact) {
        volume.Add(shell.Value());
        error += shell.ErrorBound();
    }
    for (const VolumeSum& shell : rounded) {
        roundedVolume.Add(shell.Value());
    }
    CutPiece piece{std::make_unique<MStlBase>(), volume.Value(), {}, {}};
    if (piece.volume < sliver) {
        // Too small to hold as a file; its volume within the rounding of a sum of terms.
        sliverVolume = std::max(0.0, piece.volume);
        if (!(piece.volume > -error)) {
            throw CutError(QStringLiteral("a piece of the cut bone encloses no volume"));
        }
        return std::nullopt;
    }
    if (!(error <= 1e-9 * piece.volume)) {
        throw CutError(
            QStringLiteral("a piece of the cut bone is too thin for its extent: its volume cannot be "
                           "computed exactly"));
    }
    if (std::none_of(changed.begin(), changed.end(), [](char c) { return c != 0; })) {
        piece.mesh->hybrid->SetStandardData(std::move(soup));
        return piece;
    }
    if (!(std::abs(roundedVolume.Value() - piece.volume) <= kRoundedVolumeAgreement * piece.volume)) {
        // The file keeps the exact corners, each vertex once, in world axes.
        std::unordered_map<std::uint32_t, std::uint32_t> number;
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const OrderedFace f = faces[i];
            for (const VertexIndex v : f.Corners(mesh)) {
                const auto found = number.emplace(v.idx(), static_cast<std::uint32_t>(number.size()));
                if (found.second) {
                    for (int axis = 0; axis < 3; ++axis) {
                        piece.exactVertices.push_back(turn.Out(mesh.point(v), axis));
                    }
                }
                piece.exactTriangles.push_back(found.first->second);
            }
        }
    }
    // Corners that rounding joins make collapsed triangles: then the piece is welded again in
    // single precision and checked as a surface; else it keeps the exact piece's surface.
    bool joined = false;
    {
        MExactWeld weld(welded.points.size());
        std::vector<std::uint32_t> unused(welded.points.size());
        weld.Add(welded.points.data()->data(), welded.points.size(), unused.data());
        joined = weld.GetVertexCount() != welded.points.size();
    }
    if (joined) {
        welded = Weld(soup, SolidError::Mesh::Bone);
        std::vector<std::uint32_t> keptTriangles;
        for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
            if (!IsDegenerate(welded.triangles[t])) {
                keptTriangles.push_back(t);
            }
        }
        if (keptTriangles.size() != welded.triangles.size()) {
            BoneSoup kept;
            kept.points = welded.points;
            std::vector<float> out;
            out.reserve(9 * keptTriangles.size());
            std::vector<char> keptChanged;
            for (const std::uint32_t t : keptTriangles) {
                kept.triangles.push_back(welded.triangles[t]);
                keptChanged.push_back(changed[t]);
                out.insert(out.end(), soup.begin() + static_cast<std::ptrdiff_t>(9 * t),
                           soup.begin() + static_cast<std::ptrdiff_t>(9 * t + 9));
            }
            welded = std::move(kept);
            changed = std::move(keptChanged);
            soup = std::move(out);
        }
        const Pairing pairing = PairHalfedges(welded.triangles, welded.points.size());
        if (pairing.defects.Any()) {
            throw CutError(
                QStringLiteral("a piece of the cut bone is no longer a closed surface once its "
                               "corners are rounded to single precision for the mesh file (it %1); "
                               "move the cut slightly")
                    .arg(pairing.defects.Text()));
        }
    }
    // Only triangles with a moved corner can now cross another or have lost their area.
    const auto at = [&](std::uint32_t v) { return ToPoint(welded.points[v]); };
    std::vector<FaceBox> near, all;
    double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    auto boxOf = [&](std::uint32_t t, double l[3], double h[3]) {
        const Triangle& tri = welded.triangles[t];
        for (int k = 0; k < 3; ++k) {
            l[k] = std::min({welded.points[tri[0]][k], welded.points[tri[1]][k], welded.points[tri[2]][k]});
            h[k] = std::max({welded.points[tri[0]][k], welded.points[tri[1]][k], welded.points[tri[2]][k]});
        }
    };
    for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
        if (changed[t] != 0) {
            const Triangle& tri = welded.triangles[t];
            if (CGAL::collinear(at(tri[0]), at(tri[1]), at(tri[2]))) {
                throw CutError(RoundingProblem(QStringLiteral("would have a degenerate triangle")));
            }
            double l[3], h[3];
            boxOf(t, l, h);
            near.emplace_back(l, h, t);
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], l[k]);
                hi[k] = std::max(hi[k], h[k]);
            }
        }
    }
    for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
        double l[3], h[3];
        boxOf(t, l, h);
        if (l[0] <= hi[0] && lo[0] <= h[0] && l[1] <= hi[1] && lo[1] <= h[1] && l[2] <= hi[2] &&
            lo[2] <= h[2]) {
            all.emplace_back(l, h, t);
        }
    }
    // Boxes whose identity is their address are scanned through pointers, never moved.
    std::vector<const FaceBox*> nearBoxes, allBoxes;
    for (const FaceBox& box : near) {
        nearBoxes.push_back(&box);
    }
    for (const FaceBox& box : all) {
        allBoxes.push_back(&box);
    }
    bool crosses = false;
    try {
        if (!nearBoxes.empty() && !allBoxes.empty()) {
            CGAL::box_intersection_d<CGAL::Sequential_tag>(
                nearBoxes.begin(), nearBoxes.end(), allBoxes.begin(), allBoxes.end(),
                [&](const FaceBox* a, const FaceBox* b) {
                    if (a->info() != b->info() &&
                        FacesIntersect(welded.triangles[a->info()], welded.triangles[b->info()], at)) {
                        throw Crossing();
                    }
                },
                std::ptrdiff_t(10), CGAL::Box_intersection_d::CLOSED, CGAL::Box_intersection_d::BIPARTITE);
        }
    } catch (const Crossing&) {
        crosses = true;
    }
    if (crosses) {
        throw CutError(RoundingProblem(QStringLiteral("would cross itself")));
    }
    piece.mesh->hybrid->SetStandardData(std::move(soup));
    return piece;
}

// The solids of a result mesh: shells grouped by nesting, with the bone's solid each came from.
std::vector<PieceFaces>
SolidsOf(Mesh& mesh, const std::vector<FaceIndex>& order, std::vector<std::uint32_t>& shellOf,
         const std::optional<Mesh::Property_map<FaceIndex, std::uint32_t>>& boneSolid) {
    const std::size_t shells = LabelShells(mesh, order, shellOf);
    std::vector<Box> boxes(shells);
    for (const FaceIndex f : order) {
        for (const VertexIndex v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
            boxes[shellOf[f.idx()]].Add(mesh.point(v));
        }
    }
    bool nested = false;
    for (std::size_t a = 0; a < shells && !nested; ++a) {
        for (std::size_t b = 0; b < shells && !nested; ++b) {
            nested = a != b && boxes[a].Contains(boxes[b]);
        }
    }
    std::vector<std::uint32_t> solidOfShell(shells);
    std::size_t solids = shells;
    for (std::size_t s = 0; s < shells; ++s) {
        solidOfShell[s] = static_cast<std::uint32_t>(s);
    }
    if (nested) {
        // The geometric grouping numbers solids by the mesh's own face order: collect first.
        auto volumeOf = mesh.add_property_map<FaceIndex, std::size_t>("f:kol_volume", 0).first;
        std::vector<PMP::Volume_error_code> codes;
        std::vector<std::uint32_t> shellByFace(order.size());
        std::vector<std::uint32_t> solidByFace(order.size(), kNone);
        for (std::size_t i = 0; i < order.size(); ++i) {
            shellByFace[i] = shellOf[order[i].idx()];
            if (boneSolid) {
                solidByFace[i] = (*boneSolid)[order[i]];
            }
        }
        mesh.collect_garbage();
        solids = PMP::volume_connected_components(
            mesh, volumeOf, PMP::parameters::do_orientation_tests(true).error_codes(std::ref(codes)));
        if (std::any_of(codes.begin(), codes.end(), [](auto code) { return code != PMP::VALID_VOLUME; })) {
            throw CutError(QStringLiteral("the pieces of the cut bone do not bound solids"));
        }
        std::vector<PieceFaces> pieces(solids);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const FaceIndex f(static_cast<Mesh::size_type>(i));
            PieceFaces& piece = pieces[volumeOf[f]];
            piece.faces.push_back(f);
            if (piece.boneSolid == kNone) {
                piece.boneSolid = solidByFace[i];
            }
            shellOf[i] = shellByFace[i];
        }
        shellOf.resize(order.size());
        mesh.remove_property_map(volumeOf);
        return pieces;
    }
    std::vector<PieceFaces> pieces(solids);
    for (const FaceIndex f : order) {
        PieceFaces& piece = pieces[solidOfShell[shellOf[f.idx()]]];
        piece.faces.push_back(f);
        if (piece.boneSolid == kNone && boneSolid) {
            piece.boneSolid = (*boneSolid)[f];
        }
    }
    return pieces;
}

// The cut confined to the bone near the cutting solid. The corefinement boxes and sorts every
// face it is given, though only faces that the cutting solid can reach change. So the faces of the
// bone in a band about the cutting solid (its extent along the direction in which it is thinnest)
// are cut on their own, as a surface closed by a cone over each of its border loops, with the apex
// beyond the band on the loop's side: no cone can touch the cutting solid. The corefinement tells
// the inside from the outside by the cutting solid's faces where the surfaces meet, so the cones
// change nothing of the result; they go afterwards, and the faces beyond the band come back as
// they were, in their own order.
struct Band {
    std::array<double, 3> direction{1.0, 0.0, 0.0};
    double lo = 0.0, hi = 0.0; // the cutting solid's extent along it, widened beyond rounding

    double Along(const Point& p) const {
        return direction[0] * p.x() + direction[1] * p.y() + direction[2] * p.z();
    }
};

double LargestCoordinate(const Mesh& mesh) {
    double largest = 1.0;
    for (const VertexIndex v : mesh.vertices()) {
        const Point& p = mesh.point(v);
        largest = std::max({largest, std::abs(p.x()), std::abs(p.y()), std::abs(p.z())});
    }
    return largest;
}

// The thinnest of the cutting solid's extents along the axes and along its largest face's normal
// (a slab's side), widened by `slack` on each side.
Band BandAbout(const Mesh& cutter, double slack) {
    std::vector<std::array<double, 3>> directions = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    double largest = 0.0;
    Kernel::Vector_3 normal(0.0, 0.0, 0.0);
    for (const FaceIndex f : cutter.faces()) {
        const HalfedgeIndex h = cutter.halfedge(f);
        const Point& a = cutter.point(cutter.source(h));
        const Kernel::Vector_3 n = CGAL::cross_product(cutter.point(cutter.target(h)) - a,
                                                       cutter.point(cutter.target(cutter.next(h))) - a);
        if (n.squared_length() > largest) {
            largest = n.squared_length();
            normal = n;
        }
    }
    if (largest > 0.0 && std::isfinite(largest)) {
        const double length = std::sqrt(largest);
        directions.push_back({normal.x() / length, normal.y() / length, normal.z() / length});
    }
    Band chosen;
    double width = std::numeric_limits<double>::infinity();
    for (const auto& direction : directions) {
        Band band;
        band.direction = direction;
        band.lo = std::numeric_limits<double>::infinity();
        band.hi = -band.lo;
        for (const VertexIndex v : cutter.vertices()) {
            const double along = band.Along(cutter.point(v));
            band.lo = std::min(band.lo, along);
            band.hi = std::max(band.hi, along);
        }
        if (band.hi - band.lo < width) {
            width = band.hi - band.lo;
            chosen = band;
        }
    }
    chosen.lo -= slack;
    chosen.hi += slack;
    return chosen;
}

// Cuts `bone` by `cutter` (neither changed) confined to the band, when that applies: then `bone`
// becomes the bone outside the cutting solid (the faces beyond the band first, in their order,
// then the cut's faces in canonical order), `inside` the bone inside it, and the boolean
// operation's validity flags are returned. Nothing happens where confining cannot help (most of
// the bone lies in the band) or cannot be trusted: where a shell of the cutting solid meets no
// face of the bone, whether it lies inside the bone takes the whole bone to decide.
std::optional<std::array<bool, 4>>
CutConfined(Mesh& bone, std::optional<Mesh::Property_map<FaceIndex, std::uint32_t>>& solidOf,
            const Mesh& cutter, Mesh& inside, const Progress& progress) {
    if (bone.has_garbage() || cutter.is_empty()) {
        return std::nullopt;
    }
    // Far more than the rounding of a product along the band's direction.
    const Band band = BandAbout(cutter, 1e-12 * std::max(LargestCoordinate(bone), LargestCoordinate(cutter)));
    const std::size_t vertexCount = bone.number_of_vertices();
    const std::size_t faceCount = bone.number_of_faces();
    std::vector<double> along(vertexCount);
    for (const VertexIndex v : bone.vertices()) {
        along[v.idx()] = band.Along(bone.point(v));
    }
    enum : char { kNear = 0, kBelow = 1, kAbove = 2 };
    std::vector<char> side(faceCount);
    std::size_t nearCount = 0;
    for (const FaceIndex f : bone.faces()) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const VertexIndex v : CGAL::vertices_around_face(bone.halfedge(f), bone)) {
            lo = std::min(lo, along[v.idx()]);
            hi = std::max(hi, along[v.idx()]);
        }
        side[f.idx()] = hi < band.lo ? kBelow : lo > band.hi ? kAbove : kNear;
        nearCount += side[f.idx()] == kNear ? 1 : 0;
    }
    along = {};
    if (nearCount == 0 || nearCount > faceCount / 2) {
        return std::nullopt;
    }
    const auto beyond = [&](HalfedgeIndex h) { return side[bone.face(bone.opposite(h)).idx()] != kNear; };
    // A cone closes a loop into one fan about each of its corners only where the loop passes a
    // corner once: a corner where the band's faces meet in several runs takes all its faces in.
    {
        std::vector<std::uint32_t> leaving(vertexCount, 0);
        std::vector<VertexIndex> counted;
        for (bool grown = true; grown;) {
            grown = false;
            for (const FaceIndex f : bone.faces()) {
                if (side[f.idx()] != kNear) {
                    continue;
                }
                for (const HalfedgeIndex h : CGAL::halfedges_around_face(bone.halfedge(f), bone)) {
                    if (beyond(h) && leaving[bone.target(h).idx()]++ == 0) {
                        counted.push_back(bone.target(h));
                    }
                }
            }
            for (const VertexIndex v : counted) {
                if (leaving[v.idx()] > 1) {
                    for (const FaceIndex g : CGAL::faces_around_target(bone.halfedge(v), bone)) {
                        if (side[g.idx()] != kNear) {
                            side[g.idx()] = kNear;
                            ++nearCount;
                            grown = true;
                        }
                    }
                }
                leaving[v.idx()] = 0;
            }
            counted.clear();
        }
    }
    if (nearCount > faceCount / 2) {
        return std::nullopt;
    }

    // The band's surface, closed by the cones.
    CutterSoup part;
    std::vector<std::uint32_t> partOf(vertexCount, kNone), boneVertexOf;
    std::vector<std::uint32_t> partSolids;
    for (const FaceIndex f : bone.faces()) {
        if (side[f.idx()] != kNear) {
            continue;
        }
        Triangle t{};
        int k = 0;
        for (const VertexIndex v : CGAL::vertices_around_face(bone.halfedge(f), bone)) {
            std::uint32_t& number = partOf[v.idx()];
            if (number == kNone) {
                number = static_cast<std::uint32_t>(part.points.size());
                part.points.push_back(bone.point(v));
                boneVertexOf.push_back(static_cast<std::uint32_t>(v.idx()));
            }
            t[k++ % 3] = number;
        }
        part.triangles.push_back(t);
        if (solidOf) {
            partSolids.push_back((*solidOf)[f]);
        }
    }
    const std::size_t bandFaces = part.triangles.size();
    // Each border corner's border halfedge leaving it (towards the corner before it in the band's
    // face) and the side of the band beyond it.
    std::vector<std::uint32_t> borderNext(part.points.size(), kNone);
    std::vector<char> borderSide(part.points.size(), kNear);
    for (const FaceIndex f : bone.faces()) {
        if (side[f.idx()] != kNear) {
            continue;
        }
        for (const HalfedgeIndex h : CGAL::halfedges_around_face(bone.halfedge(f), bone)) {
            if (beyond(h)) {
                const std::uint32_t b = partOf[bone.target(h).idx()];
                borderNext[b] = partOf[bone.source(h).idx()];
                borderSide[b] = side[bone.face(bone.opposite(h)).idx()];
            }
        }
    }
    const std::size_t bandPoints = part.points.size();
    std::vector<std::uint32_t> apexOf(bandPoints, kNone);
    const double reach = 1.0 + (band.hi - band.lo);
    for (std::uint32_t start = 0; start < bandPoints; ++start) {
        if (borderNext[start] == kNone || apexOf[start] != kNone) {
            continue;
        }
        const auto apex = static_cast<std::uint32_t>(part.points.size());
        double sum[3] = {0.0, 0.0, 0.0};
        std::size_t corners = 0;
        std::uint32_t v = start;
        do {
            apexOf[v] = apex;
            for (int k = 0; k < 3; ++k) {
                sum[k] += part.points[v][k];
            }
            ++corners;
            v = borderNext[v];
        } while (v != kNone && apexOf[v] == kNone);
        if (v != start) {
            return std::nullopt; // not one simple loop; the growing above rules this out
        }
        const double away = borderSide[start] == kBelow ? -reach : reach;
        const Point point(sum[0] / static_cast<double>(corners) + away * band.direction[0],
                          sum[1] / static_cast<double>(corners) + away * band.direction[1],
                          sum[2] / static_cast<double>(corners) + away * band.direction[2]);
        if (!(borderSide[start] == kBelow ? band.Along(point) < band.lo : band.Along(point) > band.hi)) {
            return std::nullopt;
        }
        part.points.push_back(point);
    }
    for (std::uint32_t b = 0; b < bandPoints; ++b) {
        if (borderNext[b] != kNone) {
            part.triangles.push_back({b, borderNext[b], apexOf[b]});
        }
    }
    Pairing pairing = PairHalfedges(part.triangles, part.points.size());
    if (pairing.defects.Any()) {
        return std::nullopt;
    }
    Mesh closed;
    BuildMesh(part, std::move(pairing.opposite), AxisTurn{}, closed);
    part = {};
    auto isCone = closed.add_property_map<FaceIndex, char>("f:kol_cone", 0).first;
    for (std::size_t t = bandFaces; t < closed.number_of_faces(); ++t) {
        isCone[FaceIndex(static_cast<Mesh::size_type>(t))] = 1;
    }
    auto boneVertex = closed.add_property_map<VertexIndex, std::uint32_t>("v:kol_bone", kNone).first;
    for (std::size_t v = 0; v < boneVertexOf.size(); ++v) {
        boneVertex[VertexIndex(static_cast<Mesh::size_type>(v))] = boneVertexOf[v];
    }
    boneVertexOf = {};
    std::optional<Mesh::Property_map<FaceIndex, std::uint32_t>> closedSolid;
    if (solidOf) {
        closedSolid = closed.add_property_map<FaceIndex, std::uint32_t>("f:kol_solid", kNone).first;
        for (std::size_t t = 0; t < bandFaces; ++t) {
            (*closedSolid)[FaceIndex(static_cast<Mesh::size_type>(t))] = partSolids[t];
        }
    }

    Mesh solid = cutter; // refined where the surfaces meet
    auto met = solid.add_property_map<Mesh::Edge_index, bool>("e:kol_met", false).first;
    Mesh cutInside;
    std::array<boost::optional<Mesh*>, 4> outputs;
    outputs[PMP::Corefinement::INTERSECTION] = &cutInside;
    outputs[PMP::Corefinement::TM1_MINUS_TM2] = &closed;
    const std::array<bool, 4> manifold = PMP::corefine_and_compute_boolean_operations(
        closed, solid, outputs,
        PMP::parameters::visitor(CutVisitor(progress, closed, closedSolid)).throw_on_self_intersection(true),
        PMP::parameters::edge_is_constrained_map(met));
    {
        auto shellOf = solid.add_property_map<FaceIndex, std::size_t>("f:kol_shell", 0).first;
        const std::size_t shells = PMP::connected_components(solid, shellOf);
        std::vector<char> touched(shells, 0);
        for (const Mesh::Edge_index e : solid.edges()) {
            if (met[e]) {
                for (const HalfedgeIndex h : {solid.halfedge(e), solid.opposite(solid.halfedge(e))}) {
                    if (!solid.is_border(h)) {
                        touched[shellOf[solid.face(h)]] = 1;
                    }
                }
            }
        }
        if (std::find(touched.begin(), touched.end(), 0) != touched.end()) {
            return std::nullopt;
        }
    }
    if (!manifold[PMP::Corefinement::INTERSECTION] || !manifold[PMP::Corefinement::TM1_MINUS_TM2]) {
        return manifold;
    }

    // The bone outside: the faces beyond the band, then the cut's without the cones.
    CutterSoup whole;
    std::vector<std::uint32_t> wholeOf(vertexCount, kNone), wholeSolids;
    const auto number = [&](std::uint32_t boneVertex) {
        std::uint32_t& n = wholeOf[boneVertex];
        if (n == kNone) {
            n = static_cast<std::uint32_t>(whole.points.size());
            whole.points.push_back(bone.point(VertexIndex(boneVertex)));
        }
        return n;
    };
    whole.triangles.reserve(faceCount - nearCount + closed.number_of_faces());
    for (const FaceIndex f : bone.faces()) {
        if (side[f.idx()] == kNear) {
            continue;
        }
        Triangle t{};
        int k = 0;
        for (const VertexIndex v : CGAL::vertices_around_face(bone.halfedge(f), bone)) {
            t[k++ % 3] = number(static_cast<std::uint32_t>(v.idx()));
        }
        whole.triangles.push_back(t);
        if (solidOf) {
            wholeSolids.push_back((*solidOf)[f]);
        }
    }
    side = {};
    std::vector<FaceIndex> cutFaces;
    for (const FaceIndex f : closed.faces()) {
        if (isCone[f] == 0) {
            cutFaces.push_back(f);
        }
    }
    std::vector<std::uint32_t> newOf(closed.number_of_vertices() + closed.number_of_removed_vertices(),
                                     kNone);
    for (const OrderedFace& f : CanonicalFaces(closed, cutFaces)) {
        Triangle t{};
        int k = 0;
        for (const VertexIndex v : f.Corners(closed)) {
            if (boneVertex[v] != kNone) {
                t[k++] = number(boneVertex[v]);
            } else {
                std::uint32_t& n = newOf[v.idx()];
                if (n == kNone) {
                    n = static_cast<std::uint32_t>(whole.points.size());
                    whole.points.push_back(closed.point(v));
                }
                t[k++] = n;
            }
        }
        whole.triangles.push_back(t);
        if (solidOf) {
            wholeSolids.push_back((*closedSolid)[f.face]);
        }
    }
    closed = Mesh();
    bone = Mesh();
    wholeOf = {};
    newOf = {};
    Pairing joined = PairHalfedges(whole.triangles, whole.points.size());
    if (joined.defects.Any()) {
        throw CutError(QStringLiteral("the geometry of the cut could not be computed"));
    }
    joined.shellOf = {};
    BuildMesh(whole, std::move(joined.opposite), AxisTurn{}, bone, false);
    whole = {};
    if (solidOf) {
        solidOf = bone.add_property_map<FaceIndex, std::uint32_t>("f:kol_solid", kNone).first;
        for (std::size_t t = 0; t < wholeSolids.size(); ++t) {
            (*solidOf)[FaceIndex(static_cast<Mesh::size_type>(t))] = wholeSolids[t];
        }
    }
    inside = std::move(cutInside);
    return manifold;
}

// Key of a bone's checks: its welded corners and triangles.
QByteArray CheckKey(const BoneSoup& soup) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData("kol bone checks 1\n");
    const std::uint64_t counts[2] = {soup.points.size(), soup.triangles.size()};
    hash.addData(reinterpret_cast<const char*>(counts), sizeof counts);
    hash.addData(reinterpret_cast<const char*>(soup.points.data()),
                 static_cast<int>(soup.points.size() * sizeof(FloatPoint)));
    constexpr std::size_t kChunk = std::size_t{1} << 28;
    const auto* bytes = reinterpret_cast<const char*>(soup.triangles.data());
    const std::size_t size = soup.triangles.size() * sizeof(Triangle);
    for (std::size_t offset = 0; offset < size; offset += kChunk) {
        hash.addData(bytes + offset, static_cast<int>(std::min(kChunk, size - offset)));
    }
    return hash.result().toHex();
}

BoneCut CutWelded(BoneSoup boneSoup, std::optional<CutterSoup> cutSoup, std::optional<SolidError> cutterError,
                  const AxisTurn& turn, const CutOptions& options, Progress& progress) {
    const unsigned jobs = std::max(1u, options.JobCount());
    // Whether the bone was checked before; else the whole-surface crossing test, on the other
    // threads beside the building of the mesh, the rest of the checks and, where it is not done
    // by then, the corefinement.
    QByteArray key;
    bool checked = false;
    if (options.Cache()) {
        key = CheckKey(boneSoup);
        checked = options.Cache()->Passed(key);
    }
    CrossingTest crossing(boneSoup, checked ? 0 : jobs == 1 ? 8 : 16 * std::size_t{jobs});
    std::atomic<std::size_t> nextSlice{0}, doneSlices{0};
    std::exception_ptr crossingFailure;
    std::mutex failureMutex;
    auto workSlices = [&] {
        for (std::size_t s = nextSlice++; s < crossing.Slices(); s = nextSlice++) {
            try {
                if (crossing.SliceCrosses(s)) {
                    nextSlice = crossing.Slices();
                }
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                crossingFailure = crossingFailure ? crossingFailure : std::current_exception();
                nextSlice = crossing.Slices();
            }
            ++doneSlices;
        }
    };
    std::vector<std::thread> helpers;
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<std::size_t>& next;
        std::size_t end;
        ~Joiner() {
            next = end;
            for (std::thread& t : threads) {
                if (t.joinable()) {
                    t.join();
                }
            }
        }
    } joiner{helpers, nextSlice, crossing.Slices()};
    if (!checked && jobs > 1) {
        for (unsigned t = 1; t < jobs; ++t) {
            helpers.emplace_back(workSlices);
        }
    }
    // Refusals found while the test runs wait for it: a bone that crosses itself is named first.
    auto finishCrossingTest = [&] {
        if (!checked) {
            workSlices();
            for (std::thread& t : helpers) {
                t.join();
            }
            helpers.clear();
            if (crossingFailure) {
                std::rethrow_exception(crossingFailure);
            }
            if (crossing.Found()) {
                throw CrossingError(SoupMesh(boneSoup), SolidError::Mesh::Bone);
            }
            if (options.Cache()) {
                options.Cache()->Store(key);
            }
            checked = true;
        }
    };

    // The bone's quick checks and its mesh.
    CheckedSolid bone = BuildSolid(boneSoup, SolidError::Mesh::Bone, turn);
    progress.At(0.3);
    if (jobs == 1) {
        finishCrossingTest();
    }
    try {
        GroupSolids(bone, SolidError::Mesh::Bone, ShellVolumes(bone, boneSoup));
    } catch (const SolidError&) {
        finishCrossingTest();
        throw;
    }
    progress.At(0.5);
    if (cutterError) {
        finishCrossingTest();
        throw *cutterError;
    }
    CheckedSolid cutter;
    try {
        cutter = BuildSolid(*cutSoup, SolidError::Mesh::CuttingSolid, turn);
        if (PMP::does_self_intersect(cutter.mesh)) {
            throw CrossingError(SoupMesh(*cutSoup), SolidError::Mesh::CuttingSolid);
        }
        std::vector<double> shellVolumes(cutter.shells, 1.0);
        {
            std::vector<VolumeSum> sums(cutter.shells);
            for (std::size_t t = 0; t < cutSoup->triangles.size(); ++t) {
                const Triangle& tri = cutSoup->triangles[t];
                const std::uint32_t s = cutter.shellOf[t];
                sums[s].Add(cutter.shellBoxes[s].Middle(), cutSoup->points[tri[0]], cutSoup->points[tri[1]],
                            cutSoup->points[tri[2]]);
            }
            for (std::size_t s = 0; s < cutter.shells; ++s) {
                shellVolumes[s] = sums[s].Value();
            }
        }
        GroupSolids(cutter, SolidError::Mesh::CuttingSolid, shellVolumes);
    } catch (const SolidError&) {
        finishCrossingTest();
        throw;
    }
    cutSoup.reset();
    progress.Stage(0.35, 0.85);

    BoneCut result;
    result.boneTriangles = bone.triangles;
    result.boneVolume = bone.volume;
    result.boneSolids = bone.solids;
    Mesh& outside = bone.mesh;
    // Which solid of the bone each face comes from, where the bone has more than one.
    std::optional<Mesh::Property_map<FaceIndex, std::uint32_t>> solidOfFace;
    if (bone.solids > 1) {
        solidOfFace = outside.add_property_map<FaceIndex, std::uint32_t>("f:kol_solid", kNone).first;
        for (const FaceIndex f : outside.faces()) {
            (*solidOfFace)[f] = bone.solidOf[bone.shellOf[f.idx()]];
        }
    }
    bone.shellOf = {};
    if (!checked && nextSlice >= crossing.Slices() && doneSlices >= crossing.Slices()) {
        finishCrossingTest(); // done already: only the threads to join
    }
    if (checked) {
        boneSoup = {}; // the crossing test is over: what it read is not needed again
    }
    // What the checks freed goes back to the system before the corefinement's peak, rather than
    // stay with the heap beside it (which keeps a long-running program's later cuts larger).
    Platform::ReleaseFreeMemory();
    Mesh inside;
    std::array<boost::optional<Mesh*>, 4> outputs;
    outputs[PMP::Corefinement::INTERSECTION] = &inside;
    outputs[PMP::Corefinement::TM1_MINUS_TM2] = &outside;
    std::array<bool, 4> manifold{};
    bool confined = false;
    try {
        if (const auto flags = CutConfined(outside, solidOfFace, cutter.mesh, inside, progress)) {
            manifold = *flags;
            confined = true;
        } else {
            manifold = PMP::corefine_and_compute_boolean_operations(
                outside, cutter.mesh, outputs,
                PMP::parameters::visitor(CutVisitor(progress, outside, solidOfFace))
                    .throw_on_self_intersection(true));
        }
    } catch (const PMP::Corefinement::Self_intersection_exception&) {
        finishCrossingTest();
        throw CutError(QStringLiteral("the geometry of the cut could not be computed"));
    }
    finishCrossingTest();
    if (!manifold[PMP::Corefinement::INTERSECTION] || !manifold[PMP::Corefinement::TM1_MINUS_TM2]) {
        throw CutError(QStringLiteral("the cut would leave pieces that touch only along an edge or at a "
                                      "corner, which no closed mesh can hold; move the cut slightly"));
    }
    cutter.mesh = Mesh();
    boneSoup = {};

    progress.Stage(0.85, 1.0);
    std::vector<std::uint32_t> outsideShells;
    std::vector<FaceIndex> outsideOrder = CollectedOrder(outside);
    std::vector<PieceFaces> fragments = SolidsOf(outside, outsideOrder, outsideShells, solidOfFace);
    std::vector<FaceIndex> insideOrder = CollectedOrder(inside);
    progress.At(0.3);
    // The fragments and the removed bone are rounded side by side.
    const double sliver = BoneCut::kSliverFraction * result.boneVolume;
    std::vector<std::optional<CutPiece>> pieces(fragments.size() + 1);
    std::vector<double> sliverVolumes(pieces.size(), -1.0);
    ForEach(pieces.size(), jobs, [&](std::size_t i) {
        if (i < fragments.size()) {
            pieces[i] = RoundPiece(outside, fragments[i].faces, outsideShells, turn, sliver, sliverVolumes[i],
                                   !confined);
        } else if (!insideOrder.empty()) {
            std::vector<std::uint32_t> shells;
            LabelShells(inside, insideOrder, shells);
            pieces[i] = RoundPiece(inside, insideOrder, shells, turn, sliver, sliverVolumes[i], true);
        }
    });
    progress.At(0.8);
    for (const double volume : sliverVolumes) {
        if (volume >= 0.0) {
            result.slivers.push_back(volume);
        }
    }
    std::vector<std::pair<CutPiece, std::uint32_t>> kept;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (pieces[i]) {
            kept.emplace_back(std::move(*pieces[i]), fragments[i].boneSolid);
        }
    }
    // Pieces of one volume (a bone cut symmetrically) by their first triangles, which are sorted.
    const auto firstCorners = [](const CutPiece& piece) {
        const MStlHybrid::Soup soup(*piece.mesh->hybrid);
        const std::vector<float>& corners = soup.Data();
        return std::vector<float>(corners.begin(),
                                  corners.begin() +
                                      static_cast<std::ptrdiff_t>(std::min<std::size_t>(9, corners.size())));
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        if (a.first.volume != b.first.volume) {
            return a.first.volume > b.first.volume;
        }
        return firstCorners(a.first) < firstCorners(b.first);
    });
    std::vector<std::size_t> perSolid(result.boneSolids + 1, 0);
    for (auto& [piece, solid] : kept) {
        // A fragment made of the cutting solid's faces only lies in a hollow of it: a piece apart.
        if (++perSolid[std::min<std::size_t>(solid, result.boneSolids)] > 1 || solid == kNone) {
            result.separates = result.separates || kept.size() > 1;
        }
        result.fragments.push_back(std::move(piece));
    }
    result.removed =
        pieces.back() ? std::move(*pieces.back()) : CutPiece{std::make_unique<MStlBase>(), 0.0, {}, {}};
    std::sort(result.slivers.begin(), result.slivers.end(), std::greater<>());
    // The pieces tile the bone: anything else is a wrong result, not one to write.
    if (!(result.VolumeMismatch() <= options.RelativeVolumeTolerance())) {
        throw CutError(QStringLiteral("the pieces of the cut do not add up to the bone (their volumes differ "
                                      "by %1 of the bone's)")
                           .arg(result.VolumeMismatch(), 0, 'g', 3));
    }
    progress.Done();
    return result;
}

// The cutting solid welded and placed in world coordinates, or why it cannot be.
std::pair<std::optional<CutterSoup>, std::optional<SolidError>> PlaceCutter(const MStlBase& cuttingSolid,
                                                                            const MCoordinateSystem& frame) {
    try {
        BoneSoup welded = Weld(MStlHybrid::Soup(*cuttingSolid.hybrid).Data(), SolidError::Mesh::CuttingSolid);
        CutterSoup placed;
        placed.triangles = std::move(welded.triangles);
        placed.points.reserve(welded.points.size());
        const auto& o = frame.origin;
        const auto &x = frame.xAxis, &y = frame.yAxis, &z = frame.zAxis;
        for (const FloatPoint& q : welded.points) {
            const double px = q[0], py = q[1], pz = q[2];
            placed.points.emplace_back(o.x() + px * x.x() + py * y.x() + pz * z.x(),
                                       o.y() + px * x.y() + py * y.y() + pz * z.y(),
                                       o.z() + px * x.z() + py * y.z() + pz * z.z());
        }
        return {std::move(placed), std::nullopt};
    } catch (const SolidError& error) {
        return {std::nullopt, error};
    }
}

// The turn that makes the cutting solid's thinnest axis the scan's.
AxisTurn TurnFor(const std::optional<CutterSoup>& cutter) {
    AxisTurn turn;
    if (!cutter || cutter->points.empty()) {
        return turn;
    }
    Box box;
    for (const Point& p : cutter->points) {
        box.Add(p);
    }
    for (int k = 1; k < 3; ++k) {
        if (box.hi[k] - box.lo[k] < box.hi[turn.first] - box.lo[turn.first]) {
            turn.first = k;
        }
    }
    return turn;
}

BoneCut CutWith(const std::function<BoneSoup()>& weldBone, const MStlBase& cuttingSolid,
                const MCoordinateSystem& frame, const CutOptions& options) {
    Progress progress(options.ProgressDelegate());
    // The same result whatever ran before and on however many threads.
    Platform::MapLargeBlocksApart();
    try {
        progress.Stage(0.0, 0.35);
        auto [cutter, cutterError] = PlaceCutter(cuttingSolid, frame);
        const AxisTurn turn = TurnFor(cutter);
        BoneSoup welded = weldBone();
        progress.At(0.1);
        return CutWelded(std::move(welded), std::move(cutter), std::move(cutterError), turn, options,
                         progress);
    } catch (const CGAL::Failure_exception&) {
        throw CutError(QStringLiteral("the geometry of the cut could not be computed"));
    }
}

} // namespace

SolidError::SolidError(Mesh mesh, const QString& problem)
    : std::runtime_error(problem.toStdString())
    , mesh(mesh) {}

CutError::CutError(const QString& problem)
    : std::runtime_error(problem.toStdString()) {}

double BoneCut::VolumeMismatch() const {
    CompensatedSum pieces;
    for (const CutPiece& fragment : fragments) {
        pieces.Add(fragment.volume);
    }
    for (const double sliver : slivers) {
        pieces.Add(sliver);
    }
    pieces.Add(removed.volume);
    return std::abs(boneVolume - pieces.Value()) / boneVolume;
}

BoneCut BoneCutter::Cut(const MStlBase& bone, const MStlBase& cuttingSolid, const MCoordinateSystem& frame,
                        const CutOptions& options) {
    return CutWith([&bone] { return Weld(MStlHybrid::Soup(*bone.hybrid).Data(), SolidError::Mesh::Bone); },
                   cuttingSolid, frame, options);
}

BoneCut BoneCutter::Cut(std::unique_ptr<MStlBase> bone, const MStlBase& cuttingSolid,
                        const MCoordinateSystem& frame, const CutOptions& options) {
    return CutWith(
        [&bone] {
            BoneSoup welded = Weld(MStlHybrid::Soup(*bone->hybrid).Data(), SolidError::Mesh::Bone);
            bone.reset();
            return welded;
        },
        cuttingSolid, frame, options);
}

} // namespace Kol::Bone
