// The correction's geometry: splitting the cut bone at a plane, turning the moved part about the
// hinge, joining the parts with exact mesh booleans and sweeping the opened gap. CGAL's heavy
// headers stay in this translation unit and BoneCutter's.

#include "Correction.h"

#include "CgalSurface.h"
#include "IndexedSurface.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/exceptions.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Kol::Bone {

namespace {

using Cgal::Kernel;
using Cgal::Mesh;
using Triangle = IndexedSurface::Triangle;
using ProgressPtr = std::shared_ptr<VorSDK::Common::IProgressDelegate>;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr double kPi = 3.14159265358979323846;

double Degrees(double radians) {
    return radians * 180.0 / kPi;
}

Vec3 ToVec(const Point3& p) {
    return {p.x(), p.y(), p.z()};
}

Point3 ToPoint3(const Vec3& v) {
    return {v.x, v.y, v.z};
}

bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vec3 Unit(const Vec3& v) {
    return (1.0 / Norm(v)) * v;
}

QString Number(double value) {
    return QString::number(value, 'g', 6);
}

// The turn about the local y axis by an angle: exact for corners on the axis (x = z = 0).
struct TurnAboutY {
    double c, s;
    explicit TurnAboutY(double radians)
        : c(std::cos(radians))
        , s(std::sin(radians)) {}
    Vec3 operator()(const Vec3& p) const { return {p.x * c + p.z * s, p.y, -p.x * s + p.z * c}; }
};

// Reports a run of the work as the part [begin, end] of the whole.
class StageProgress : public VorSDK::Common::IProgressDelegate {
public:
    StageProgress(ProgressPtr target, double begin, double end)
        : target(std::move(target))
        , begin(begin)
        , end(end) {}
    void OnProgress(double fraction) override {
        if (target) {
            target->OnProgress(begin + (end - begin) * std::clamp(fraction, 0.0, 1.0));
        }
    }

private:
    ProgressPtr target;
    double begin, end;
};

void Report(const CutOptions& options, double fraction) {
    if (options.ProgressDelegate()) {
        options.ProgressDelegate()->OnProgress(fraction);
    }
}

BoneCut CutFirst(const MStlBase& bone, const MStlBase& solid, const MCoordinateSystem& frame,
                 const CutOptions& options) {
    CutOptions staged = options;
    staged.Progress(options.ProgressDelegate()
                        ? std::make_shared<StageProgress>(options.ProgressDelegate(), 0.0, 0.6)
                        : ProgressPtr());
    return BoneCutter::Cut(bone, solid, frame, staged);
}

// --- surfaces between frames and libraries

IndexedSurface Transformed(IndexedSurface surface, const std::function<Vec3(const Vec3&)>& map) {
    for (Vec3& p : surface.points) {
        p = map(p);
    }
    return surface;
}

// The surface without corners that no triangle uses.
IndexedSurface Compacted(const std::vector<Vec3>& points, const std::vector<Triangle>& triangles) {
    std::vector<std::uint32_t> index(points.size(), std::numeric_limits<std::uint32_t>::max());
    IndexedSurface out;
    out.triangles.reserve(triangles.size());
    for (const Triangle& t : triangles) {
        Triangle mapped{};
        for (int k = 0; k < 3; ++k) {
            std::uint32_t& slot = index[t[k]];
            if (slot == std::numeric_limits<std::uint32_t>::max()) {
                slot = static_cast<std::uint32_t>(out.points.size());
                out.points.push_back(points[t[k]]);
            }
            mapped[k] = slot;
        }
        out.triangles.push_back(mapped);
    }
    return out;
}

Mesh ToCgal(const IndexedSurface& surface) {
    return Cgal::ToMesh(surface);
}

IndexedSurface FromCgal(const Mesh& mesh) {
    try {
        return Cgal::ToSurface(mesh);
    } catch (const std::runtime_error&) {
        throw CorrectionError(QStringLiteral("the joined bone has a face that is not a triangle"));
    }
}

// A piece of the result as stored: single precision, with its volume in double precision.
CutPiece Stored(const IndexedSurface& surface, double volume, const QString& what) {
    try {
        return CutPiece{surface.ToMesh(), volume, {}, {}};
    } catch (const std::runtime_error& error) {
        throw CorrectionError(
            QStringLiteral("%1 is no longer a closed surface once its corners are rounded to "
                           "single precision for the mesh file (it %2); move the cut "
                           "or the hinge slightly")
                .arg(what, QString::fromStdString(error.what())));
    }
}

// --- classifying the cut's pieces

// A face of the cutting solid in world coordinates.
struct SolidFace {
    Vec3 a, b, c;
    Vec3 normal; // unit
};

std::vector<SolidFace> WorldFaces(const MStlBase& solid, const MCoordinateSystem& frame) {
    const auto axis = [](const MMVector<double, 3>& v) { return Vec3{v.x(), v.y(), v.z()}; };
    const Frame world{axis(frame.origin), axis(frame.xAxis), axis(frame.yAxis), axis(frame.zAxis)};
    std::vector<SolidFace> faces;
    const MStlHybrid::Soup soup(*solid.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        const MStlHybrid::Triangle tri = soup.GetTriangle(t);
        std::array<Vec3, 3> corner;
        for (std::size_t k = 0; k < 3; ++k) {
            corner[k] = world.ToWorld({tri[k].x(), tri[k].y(), tri[k].z()});
        }
        const Vec3 normal = Cross(corner[1] - corner[0], corner[2] - corner[0]);
        if (Norm(normal) > 0.0) {
            faces.push_back({corner[0], corner[1], corner[2], Unit(normal)});
        }
    }
    return faces;
}

// The face of the solid that a triangle lies on (its corners within tol of the face's plane, its
// centroid over the face), or -1 for a triangle of the bone's own surface.
int FaceUnder(const std::vector<SolidFace>& faces, const Vec3& a, const Vec3& b, const Vec3& c, double tol) {
    const Vec3 centroid = (1.0 / 3.0) * (a + b + c);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const SolidFace& face = faces[f];
        if (std::abs(Dot(face.normal, a - face.a)) > tol || std::abs(Dot(face.normal, b - face.a)) > tol ||
            std::abs(Dot(face.normal, c - face.a)) > tol) {
            continue;
        }
        // Over the face: on the inner side of each edge, to within tol.
        bool over = true;
        const Vec3 corners[3] = {face.a, face.b, face.c};
        for (int k = 0; k < 3 && over; ++k) {
            const Vec3 edge = corners[(k + 1) % 3] - corners[k];
            const Vec3 inward = Unit(Cross(face.normal, edge));
            over = Dot(inward, centroid - corners[k]) >= -tol;
        }
        if (over) {
            return static_cast<int>(f);
        }
    }
    return -1;
}

// The cut fragment that the removed bone touches (they share corners of the cut faces).
std::size_t TouchedFragment(const BoneCut& cut) {
    struct Key {
        float x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            return std::hash<float>()(k.x) ^ (std::hash<float>()(k.y) << 1) ^ (std::hash<float>()(k.z) << 2);
        }
    };
    std::unordered_set<Key, Hash> removed;
    const MStlHybrid::Soup removedSoup(*cut.removed.mesh->hybrid);
    const std::vector<float>& corners = removedSoup.Data();
    for (std::size_t i = 0; i + 2 < corners.size(); i += 3) {
        removed.insert({corners[i] + 0.0f, corners[i + 1] + 0.0f, corners[i + 2] + 0.0f});
    }
    std::vector<std::size_t> touched;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        const MStlHybrid::Soup soup(*cut.fragments[k].mesh->hybrid);
        const std::vector<float>& own = soup.Data();
        for (std::size_t i = 0; i + 2 < own.size(); i += 3) {
            if (removed.count({own[i] + 0.0f, own[i + 1] + 0.0f, own[i + 2] + 0.0f}) > 0) {
                touched.push_back(k);
                break;
            }
        }
    }
    if (touched.size() != 1) {
        throw CorrectionError(QStringLiteral("the cut reaches %1 of the bone's solids; a correction turns a "
                                             "part of one")
                                  .arg(touched.size()));
    }
    return touched.front();
}

// --- splitting a fragment at a plane

// Closed loops of edges in a plane (corners given by their coordinates there), filled by a
// constrained triangulation: the triangles inside an odd number of loops, counter-clockwise.
// Refuses loops that cross or touch.
std::vector<Triangle> FillLoops(const std::function<std::pair<double, double>(std::uint32_t)>& at,
                                const std::vector<std::array<std::uint32_t, 2>>& section) {
    struct FaceInfo {
        int nesting = -1;
    };
    using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::uint32_t, Kernel>;
    using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel>;
    using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel, Fbi>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
    using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;

    Cdt cdt;
    std::map<std::uint32_t, Cdt::Vertex_handle> handles;
    std::map<Cdt::Vertex_handle, std::uint32_t> owners;
    auto handle = [&](std::uint32_t index) {
        auto found = handles.find(index);
        if (found == handles.end()) {
            const auto [x, y] = at(index);
            const Cdt::Vertex_handle v = cdt.insert(Kernel::Point_2(x, y));
            if (!owners.emplace(v, index).second) {
                throw CorrectionError(QStringLiteral("a section of the bone touches itself"));
            }
            v->info() = index;
            found = handles.emplace(index, v).first;
        }
        return found->second;
    };
    for (const auto& edge : section) {
        cdt.insert_constraint(handle(edge[0]), handle(edge[1]));
    }
    if (cdt.number_of_vertices() != handles.size()) {
        throw CorrectionError(QStringLiteral("a section of the bone crosses itself"));
    }
    // Faces inside an odd number of loops are the section.
    std::list<Cdt::Edge> border;
    auto mark = [&](Cdt::Face_handle start, int nesting) {
        std::deque<Cdt::Face_handle> queue{start};
        while (!queue.empty()) {
            const Cdt::Face_handle f = queue.front();
            queue.pop_front();
            if (f->info().nesting != -1) {
                continue;
            }
            f->info().nesting = nesting;
            for (int i = 0; i < 3; ++i) {
                const Cdt::Face_handle n = f->neighbor(i);
                if (n->info().nesting == -1) {
                    if (cdt.is_constrained(Cdt::Edge(f, i))) {
                        border.emplace_back(f, i);
                    } else {
                        queue.push_back(n);
                    }
                }
            }
        }
    };
    mark(cdt.infinite_face(), 0);
    while (!border.empty()) {
        const Cdt::Edge e = border.front();
        border.pop_front();
        const Cdt::Face_handle n = e.first->neighbor(e.second);
        if (n->info().nesting == -1) {
            mark(n, e.first->info().nesting + 1);
        }
    }
    std::vector<Triangle> cap;
    for (const auto f : cdt.finite_face_handles()) {
        if (f->info().nesting % 2 == 1) {
            cap.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
        }
    }
    return cap;
}

// A closed surface in a frame whose y axis is the hinge, split at z = 0 into the part below and
// the part above, each closed by the section. Corners within axisTol of the axis are put on it,
// so that turning about the axis leaves them exactly where they are and both parts keep them.
struct Halves {
    IndexedSurface below, above;
};

// Corners of the cut faces within axisTol of the axis, put on it. Only these: a corner of the
// bone's own surface near the axis stays where it is, so that the section keeps its shape.
void PutOnAxis(std::vector<Vec3>& points, const std::vector<bool>& onCut, double axisTol) {
    for (std::size_t v = 0; v < points.size() && v < onCut.size(); ++v) {
        Vec3& p = points[v];
        if (onCut[v] && p.x * p.x + p.z * p.z <= axisTol * axisTol) {
            p.x = 0.0;
            p.z = 0.0;
        }
    }
}

// The corners that the split made on the plane near the axis, across a cut face, put on it.
void PutSectionOnAxis(SplitSurface& split, double axisTol) {
    for (std::size_t v = 0; v < split.surface.points.size(); ++v) {
        Vec3& p = split.surface.points[v];
        if (split.marked[v] && p.z == 0.0 && std::abs(p.x) <= axisTol) {
            p.x = 0.0;
        }
    }
}

Halves SplitAndClose(IndexedSurface surface, const std::vector<bool>& onCut, double snap, double axisTol) {
    PutOnAxis(surface.points, onCut, axisTol);
    SplitSurface split;
    try {
        split = SplitAtZ(std::move(surface), snap, onCut);
    } catch (const std::runtime_error&) {
        throw CorrectionError(
            QStringLiteral("the bone's surface lies in the cut's plane; move the cut slightly"));
    }
    PutSectionOnAxis(split, axisTol);
    // The section closes both parts: triangles facing +z for the part below.
    const std::vector<Triangle> cap = FillLoops(
        [&](std::uint32_t v) { return std::make_pair(split.surface.points[v].x, split.surface.points[v].y); },
        split.section);
    std::vector<Triangle> below, above;
    for (std::size_t t = 0; t < split.surface.triangles.size(); ++t) {
        (split.side[t] < 0 ? below : above).push_back(split.surface.triangles[t]);
    }
    for (const Triangle& t : cap) {
        below.push_back(t);
        above.push_back({t[0], t[2], t[1]});
    }
    Halves halves{Compacted(split.surface.points, below), Compacted(split.surface.points, above)};
    if (halves.below.triangles.empty() || halves.above.triangles.empty()) {
        throw CorrectionError(QStringLiteral("the cut's plane leaves the whole bone on one side"));
    }
    for (const IndexedSurface* half : {&halves.below, &halves.above}) {
        if (!half->Defects().isEmpty()) {
            throw CorrectionError(QStringLiteral("the bone split at the cut's plane is not closed (it %1)")
                                      .arg(half->Defects()));
        }
    }
    return halves;
}

// Half-turn about the frame's x axis: the part above becomes the part below. Exact.
void Flip(Frame& frame, Halves& halves) {
    frame.ey = -1.0 * frame.ey;
    frame.ez = -1.0 * frame.ez;
    for (IndexedSurface* half : {&halves.below, &halves.above}) {
        for (Vec3& p : half->points) {
            p.y = -p.y;
            p.z = -p.z;
        }
    }
    std::swap(halves.below, halves.above);
}

// The cutting solid's faces in a frame.
std::vector<SolidFace> LocalFaces(const std::vector<SolidFace>& faces, const Frame& frame) {
    std::vector<SolidFace> local;
    local.reserve(faces.size());
    for (const SolidFace& f : faces) {
        local.push_back({frame.ToLocal(f.a),
                         frame.ToLocal(f.b),
                         frame.ToLocal(f.c),
                         {Dot(f.normal, frame.ex), Dot(f.normal, frame.ey), Dot(f.normal, frame.ez)}});
    }
    return local;
}

// The corners, within reach of the frame's y axis, of the triangles that lie on a face of the
// cutting solid: the corners that may be put on the axis.
std::vector<bool> CutCorners(const IndexedSurface& local, const std::vector<SolidFace>& faces, double reach,
                             double tol) {
    std::vector<bool> near(local.points.size()), onCut(local.points.size(), false);
    for (std::size_t v = 0; v < local.points.size(); ++v) {
        const Vec3& p = local.points[v];
        near[v] = p.x * p.x + p.z * p.z <= reach * reach;
    }
    for (const Triangle& t : local.triangles) {
        if ((near[t[0]] || near[t[1]] || near[t[2]]) &&
            FaceUnder(faces, local.points[t[0]], local.points[t[1]], local.points[t[2]], tol) >= 0) {
            onCut[t[0]] = onCut[t[1]] = onCut[t[2]] = true;
        }
    }
    return onCut;
}

// How far the corners of single-precision pieces may stray from the planes they lie on: a few
// units in the last place of the largest coordinate.
double Tolerance(const IndexedSurface& surface, double extent) {
    double largest = 0.0;
    for (const Vec3& p : surface.points) {
        largest = std::max({largest, std::abs(p.x), std::abs(p.y), std::abs(p.z)});
    }
    return std::max(1e-7 * extent, 4.0 * std::ldexp(largest, -23));
}

// --- joining the parts

struct Joined {
    IndexedSurface surface;
    double shared = 0.0; // the volume the two parts have in common
};

// The least and the greatest coordinate `axis` (0 to 2) of the surface's corners.
std::pair<double, double> AxisRange(const IndexedSurface& s, int axis) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& p : s.points) {
        const double v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

// The axis along which the boxes of two surfaces overlap least: where the parts meet, they meet
// in a thin layer across it, and the boolean's box scan, which runs along x, then meets few pairs.
int ThinnestOverlap(const IndexedSurface& a, const IndexedSurface& b) {
    int thinnest = 0;
    double least = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const auto [aLo, aHi] = AxisRange(a, axis);
        const auto [bLo, bHi] = AxisRange(b, axis);
        const double overlap = std::min(aHi, bHi) - std::max(aLo, bLo);
        if (overlap < least) {
            least = overlap;
            thinnest = axis;
        }
    }
    return thinnest;
}

// A cyclic turn of the axes, exact, that keeps orientations and volumes: axis `first` becomes x.
Vec3 TurnedAxes(const Vec3& p, int first) {
    return first == 0 ? p : first == 1 ? Vec3{p.y, p.z, p.x} : Vec3{p.z, p.x, p.y};
}

// The parts meet only where their boxes overlap along x (the axes turned so that this overlap is
// thinnest): the join is confined to each part's triangles that reach into that layer, the rest
// of each part lying beyond the other's box. Each part's triangles in the layer are closed by a
// cone over every border loop, with its apex beyond the layer on the loop's side, where the other
// part has nothing; the boolean tells inside from outside by the other part's faces where the
// surfaces meet, so the cones change nothing of the result. They go afterwards, and the
// triangles beyond the layer come back as they were.
struct LayerPart {
    IndexedSurface closed; // the triangles in the layer, then the cones
    std::size_t layerTriangles = 0;
    std::vector<std::uint32_t> beyond;   // the triangles beyond the layer
    std::vector<std::uint32_t> original; // per corner of the layer's triangles, its number in the surface
    std::vector<Vec3> apexes;
};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A point as a key of exact equality (-0.0 and 0.0 alike).
std::array<double, 3> PointKey(const Vec3& p) {
    return {p.x + 0.0, p.y + 0.0, p.z + 0.0};
}

std::uint64_t EdgeKey(std::uint32_t from, std::uint32_t to) {
    return (std::uint64_t{from} << 32) | to;
}

std::optional<LayerPart> InLayer(const IndexedSurface& surface, double lo, double hi) {
    const std::size_t count = surface.triangles.size();
    std::vector<char> inLayer(count, 0);
    std::size_t layer = 0;
    for (std::size_t t = 0; t < count; ++t) {
        double tLo = std::numeric_limits<double>::infinity(), tHi = -tLo;
        for (const std::uint32_t v : surface.triangles[t]) {
            tLo = std::min(tLo, surface.points[v].x);
            tHi = std::max(tHi, surface.points[v].x);
        }
        if (tHi >= lo && tLo <= hi) {
            inLayer[t] = 1;
            ++layer;
        }
    }
    // A cone closes a loop into one fan about each corner only where the loop passes the corner
    // once: a corner where the layer's triangles meet in several runs takes all its triangles in.
    std::vector<std::uint32_t> borderNext;
    std::vector<std::vector<std::uint32_t>> around; // per corner, built only when needed
    for (int pass = 0;; ++pass) {
        if (layer == 0 || layer > count / 2 || pass > 8) {
            return std::nullopt;
        }
        std::unordered_set<std::uint64_t> halfedges;
        halfedges.reserve(3 * layer);
        for (std::size_t t = 0; t < count; ++t) {
            if (inLayer[t] != 0) {
                const auto& tri = surface.triangles[t];
                for (int k = 0; k < 3; ++k) {
                    halfedges.insert(EdgeKey(tri[k], tri[(k + 1) % 3]));
                }
            }
        }
        borderNext.assign(surface.points.size(), kNone);
        std::vector<std::uint32_t> pinched;
        for (std::size_t t = 0; t < count; ++t) {
            if (inLayer[t] != 0) {
                const auto& tri = surface.triangles[t];
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
                    if (halfedges.count(EdgeKey(b, a)) == 0) {
                        if (borderNext[b] != kNone) {
                            pinched.push_back(b);
                        }
                        borderNext[b] = a;
                    }
                }
            }
        }
        if (pinched.empty()) {
            break;
        }
        if (around.empty()) {
            around.resize(surface.points.size());
            for (std::uint32_t t = 0; t < count; ++t) {
                for (const std::uint32_t v : surface.triangles[t]) {
                    around[v].push_back(t);
                }
            }
        }
        for (const std::uint32_t v : pinched) {
            for (const std::uint32_t t : around[v]) {
                if (inLayer[t] == 0) {
                    inLayer[t] = 1;
                    ++layer;
                }
            }
        }
    }
    LayerPart part;
    std::vector<std::uint32_t> local(surface.points.size(), kNone);
    const auto number = [&](std::uint32_t v) {
        if (local[v] == kNone) {
            local[v] = static_cast<std::uint32_t>(part.closed.points.size());
            part.closed.points.push_back(surface.points[v]);
            part.original.push_back(v);
        }
        return local[v];
    };
    for (std::uint32_t t = 0; t < count; ++t) {
        if (inLayer[t] != 0) {
            const auto& tri = surface.triangles[t];
            part.closed.triangles.push_back({number(tri[0]), number(tri[1]), number(tri[2])});
        } else {
            part.beyond.push_back(t);
        }
    }
    part.layerTriangles = part.closed.triangles.size();
    const double reach = 1.0 + (hi - lo);
    std::vector<std::uint32_t> apexOf(surface.points.size(), kNone);
    for (std::uint32_t start = 0; start < surface.points.size(); ++start) {
        if (borderNext[start] == kNone || apexOf[start] != kNone) {
            continue;
        }
        const auto apex = static_cast<std::uint32_t>(part.apexes.size());
        Vec3 sum;
        std::size_t corners = 0;
        std::uint32_t v = start;
        do {
            apexOf[v] = apex;
            sum = sum + surface.points[v];
            ++corners;
            v = borderNext[v];
        } while (v != kNone && apexOf[v] == kNone);
        if (v != start) {
            return std::nullopt;
        }
        const bool below = surface.points[start].x < lo;
        Vec3 point = (1.0 / static_cast<double>(corners)) * sum;
        point.x = below ? std::min(point.x, lo) - reach : std::max(point.x, hi) + reach;
        if (!(below ? point.x < lo : point.x > hi)) {
            return std::nullopt;
        }
        part.apexes.push_back(point);
    }
    const auto firstApex = static_cast<std::uint32_t>(part.closed.points.size());
    part.closed.points.insert(part.closed.points.end(), part.apexes.begin(), part.apexes.end());
    for (std::uint32_t b = 0; b < surface.points.size(); ++b) {
        if (borderNext[b] != kNone) {
            part.closed.triangles.push_back({local[b], local[borderNext[b]], firstApex + apexOf[b]});
        }
    }
    return part;
}

// Every shell of the mesh has an edge where the other surface met it: else whether it lies inside
// the other part would take the whole of that part to decide.
bool EveryShellMet(Mesh& mesh, const Mesh::Property_map<Mesh::Edge_index, bool>& met) {
    auto shellOf = mesh.add_property_map<Mesh::Face_index, std::size_t>("f:kol_shell", 0).first;
    const std::size_t shells = PMP::connected_components(mesh, shellOf);
    std::vector<char> touched(shells, 0);
    for (const auto e : mesh.edges()) {
        if (met[e]) {
            for (const auto h : {mesh.halfedge(e), mesh.opposite(mesh.halfedge(e))}) {
                if (!mesh.is_border(h)) {
                    touched[shellOf[mesh.face(h)]] = 1;
                }
            }
        }
    }
    mesh.remove_property_map(shellOf);
    return std::find(touched.begin(), touched.end(), 0) == touched.end();
}

// The union of the two parts and the volume they share, confined to the layer where their boxes
// overlap along x; nothing where that does not apply.
std::optional<Joined> JoinInLayer(const IndexedSurface& fixed, double fixedVolume,
                                  const IndexedSurface& moved) {
    const auto [fixedLo, fixedHi] = AxisRange(fixed, 0);
    const auto [movedLo, movedHi] = AxisRange(moved, 0);
    const double lo = std::max(fixedLo, movedLo), hi = std::min(fixedHi, movedHi);
    if (!(lo <= hi)) {
        return std::nullopt;
    }
    std::optional<LayerPart> parts[2] = {InLayer(fixed, lo, hi), InLayer(moved, lo, hi)};
    if (!parts[0] || !parts[1]) {
        return std::nullopt;
    }
    // The apexes are told from the corners by where they are: no corner may lie at one.
    std::set<std::array<double, 3>> apexes;
    for (const auto& part : parts) {
        for (const Vec3& apex : part->apexes) {
            apexes.insert(PointKey(apex));
        }
    }
    for (const auto& part : parts) {
        for (std::size_t v = 0; v < part->original.size(); ++v) {
            if (apexes.count(PointKey(part->closed.points[v])) != 0) {
                return std::nullopt;
            }
        }
    }
    Mesh a = ToCgal(parts[0]->closed), b = ToCgal(parts[1]->closed);
    if (a.number_of_faces() != parts[0]->closed.triangles.size() ||
        b.number_of_faces() != parts[1]->closed.triangles.size()) {
        return std::nullopt;
    }
    auto metA = a.add_property_map<Mesh::Edge_index, bool>("e:kol_met", false).first;
    auto metB = b.add_property_map<Mesh::Edge_index, bool>("e:kol_met", false).first;
    Mesh joined, shared;
    std::array<boost::optional<Mesh*>, 4> outputs;
    outputs[PMP::Corefinement::UNION] = &joined;
    outputs[PMP::Corefinement::INTERSECTION] = &shared;
    const std::array<bool, 4> manifold = PMP::corefine_and_compute_boolean_operations(
        a, b, outputs, PMP::parameters::throw_on_self_intersection(true).edge_is_constrained_map(metA),
        PMP::parameters::throw_on_self_intersection(true).edge_is_constrained_map(metB));
    if (!EveryShellMet(a, metA) || !EveryShellMet(b, metB) || !manifold[PMP::Corefinement::UNION] ||
        !manifold[PMP::Corefinement::INTERSECTION]) {
        return std::nullopt;
    }
    // The corners that the layer's triangles share with those beyond it, by where they are.
    Joined result;
    IndexedSurface& surface = result.surface;
    std::map<std::array<double, 3>, std::uint32_t> border;
    const IndexedSurface* wholes[2] = {&fixed, &moved};
    for (int k = 0; k < 2; ++k) {
        std::vector<std::uint32_t> index(wholes[k]->points.size(), kNone);
        for (const std::uint32_t t : parts[k]->beyond) {
            IndexedSurface::Triangle mapped{};
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = wholes[k]->triangles[t][c];
                if (index[v] == kNone) {
                    index[v] = static_cast<std::uint32_t>(surface.points.size());
                    surface.points.push_back(wholes[k]->points[v]);
                }
                mapped[c] = index[v];
            }
            surface.triangles.push_back(mapped);
        }
        // The corners of the layer's triangles that those beyond it use too.
        for (const std::uint32_t v : parts[k]->original) {
            if (index[v] != kNone && !border.emplace(PointKey(wholes[k]->points[v]), index[v]).second) {
                return std::nullopt; // two corners at one point
            }
        }
    }
    std::vector<std::uint32_t> index(joined.number_of_vertices() + joined.number_of_removed_vertices(),
                                     kNone);
    for (const auto f : joined.faces()) {
        IndexedSurface::Triangle mapped{};
        int c = 0;
        bool cone = false;
        for (const auto v : CGAL::vertices_around_face(joined.halfedge(f), joined)) {
            const Cgal::Point& p = joined.point(v);
            const std::array<double, 3> key = PointKey({p.x(), p.y(), p.z()});
            if (apexes.count(key) != 0) {
                cone = true;
                break;
            }
            if (index[v.idx()] == kNone) {
                const auto found = border.find(key);
                if (found != border.end()) {
                    index[v.idx()] = found->second;
                } else {
                    index[v.idx()] = static_cast<std::uint32_t>(surface.points.size());
                    surface.points.push_back({p.x(), p.y(), p.z()});
                }
            }
            mapped[c++ % 3] = index[v.idx()];
        }
        if (!cone) {
            surface.triangles.push_back(mapped);
        }
    }
    shared.collect_garbage();
    result.shared = FromCgal(shared).Volume();
    // The union and the common part add up to the two parts, and the surface is closed: else
    // the whole parts are joined instead.
    const double partsVolume = fixedVolume + moved.Volume();
    if (!(std::abs(surface.Volume() + result.shared - partsVolume) <= 1e-9 * partsVolume) ||
        !surface.Defects().isEmpty()) {
        return std::nullopt;
    }
    return result;
}

// fixedVolume: the fixed part's, known to the caller.
Joined Join(const IndexedSurface& fixedSurface, double fixedVolume, const IndexedSurface& movedSurface,
            bool measureShared) {
    const int first = ThinnestOverlap(fixedSurface, movedSurface);
    const IndexedSurface fixed =
        Transformed(fixedSurface, [first](const Vec3& p) { return TurnedAxes(p, first); });
    const IndexedSurface moved =
        Transformed(movedSurface, [first](const Vec3& p) { return TurnedAxes(p, first); });
    try {
        if (std::optional<Joined> layered = JoinInLayer(fixed, fixedVolume, moved)) {
            if (!measureShared) {
                layered->shared = 0.0;
            }
            layered->surface = Transformed(std::move(layered->surface),
                                           [first](const Vec3& p) { return TurnedAxes(p, (3 - first) % 3); });
            return *layered;
        }
        Mesh a = ToCgal(fixed), b = ToCgal(moved);
        Mesh joined, shared;
        std::array<boost::optional<Mesh*>, 4> outputs;
        outputs[PMP::Corefinement::UNION] = &joined;
        if (measureShared) {
            outputs[PMP::Corefinement::INTERSECTION] = &shared;
        }
        const std::array<bool, 4> manifold = PMP::corefine_and_compute_boolean_operations(
            a, b, outputs, PMP::parameters::throw_on_self_intersection(true),
            PMP::parameters::throw_on_self_intersection(true));
        if (!manifold[PMP::Corefinement::UNION] ||
            (measureShared && !manifold[PMP::Corefinement::INTERSECTION])) {
            throw CorrectionError(
                QStringLiteral("the moved and the fixed part would touch along an edge or at a "
                               "corner only, which no closed mesh can hold; change the "
                               "angle or the hinge slightly"));
        }
        joined.collect_garbage();
        Joined result{
            Transformed(FromCgal(joined), [first](const Vec3& p) { return TurnedAxes(p, (3 - first) % 3); }),
            0.0};
        if (measureShared) {
            shared.collect_garbage();
            result.shared = FromCgal(shared).Volume();
            // The union and the common part add up to the two parts: anything else is a wrong result.
            const double parts = fixedVolume + moved.Volume();
            if (!(std::abs(result.surface.Volume() + result.shared - parts) <= 1e-9 * parts)) {
                throw CorrectionError(
                    QStringLiteral("joining the moved and the fixed part gave a wrong result"));
            }
        }
        return result;
    } catch (const PMP::Corefinement::Self_intersection_exception&) {
        throw CorrectionError(QStringLiteral("a part of the cut bone crosses itself where the parts meet"));
    } catch (const CGAL::Failure_exception&) {
        throw CorrectionError(QStringLiteral("the geometry of the joined bone could not be computed"));
    }
}

bool CrossesItself(const IndexedSurface& surface) {
    const Mesh mesh = ToCgal(surface);
    return PMP::does_self_intersect(mesh);
}

// The moved part's corner farthest from the hinge (the local y axis), and how far the turn moves it.
struct FarEnd {
    Vec3 before, after;
};

FarEnd FarthestCorner(const IndexedSurface& moved, const TurnAboutY& turn) {
    FarEnd far{};
    double best = -1.0;
    for (const Vec3& p : moved.points) {
        const double r = p.x * p.x + p.z * p.z;
        if (r > best) {
            best = r;
            far.before = p;
        }
    }
    far.after = turn(far.before);
    return far;
}

// --- the opening wedge

struct Hinge {
    Vec3 point;
    Vec3 direction;    // unit, in the cut's plane
    Vec3 towardBridge; // unit, in the plane, across the axis, away from the removed bone
};

// A frame on the plane: z along the normal.
Frame PlaneFrame(const Vec3& point, const Vec3& normal) {
    const Vec3 helper = std::abs(normal.x) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    const Vec3 ex = Unit(Cross(helper, normal));
    return {point, ex, Cross(normal, ex), normal};
}

// The removed bone's triangles: the face of the cutting solid each lies on, or -1.
std::vector<int> SolidFacesUnder(const IndexedSurface& removed, const std::vector<SolidFace>& faces,
                                 double tol) {
    std::vector<int> under(removed.triangles.size());
    for (std::size_t t = 0; t < removed.triangles.size(); ++t) {
        const Triangle& tri = removed.triangles[t];
        under[t] =
            FaceUnder(faces, removed.points[tri[0]], removed.points[tri[1]], removed.points[tri[2]], tol);
    }
    return under;
}

// A side face of the slab: across the cut's plane rather than along it.
bool IsSideFace(const std::vector<SolidFace>& faces, int face, const Vec3& normal) {
    return face >= 0 && std::abs(Dot(faces[static_cast<std::size_t>(face)].normal, normal)) < 0.5;
}

Hinge FoundHinge(const IndexedSurface& removed, const std::vector<int>& under,
                 const std::vector<SolidFace>& faces, const Vec3& planePoint, const Vec3& normal, double snap,
                 double tol) {
    const Frame frame = PlaneFrame(planePoint, normal);
    const SplitSurface split =
        SplitAtZ(Transformed(removed, [&](const Vec3& p) { return frame.ToLocal(p); }), snap);
    // Which triangle of the split uses each directed edge in the plane.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> user;
    for (std::uint32_t t = 0; t < split.surface.triangles.size(); ++t) {
        const Triangle& tri = split.surface.triangles[t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
            if (split.surface.points[a].z == 0.0 && split.surface.points[b].z == 0.0) {
                user[{a, b}] = t;
            }
        }
    }
    // The slab's outline inside the bone: section edges between two side faces of the slab.
    std::map<std::uint32_t, std::vector<std::uint32_t>> next;
    for (const auto& edge : split.section) {
        const auto below = user.find({edge[0], edge[1]}), above = user.find({edge[1], edge[0]});
        if (below == user.end() || above == user.end()) {
            continue;
        }
        if (IsSideFace(faces, under[split.origin[below->second]], normal) &&
            IsSideFace(faces, under[split.origin[above->second]], normal)) {
            next[edge[0]].push_back(edge[1]);
            next[edge[1]].push_back(edge[0]);
        }
    }
    // Runs of the outline: open ones end where the outline leaves the bone.
    std::set<std::uint32_t> seen;
    std::vector<std::vector<std::uint32_t>> runs;
    std::size_t loops = 0;
    for (const auto& [start, neighbours] : next) {
        if (seen.count(start) > 0 || neighbours.size() != 1) {
            continue;
        }
        std::vector<std::uint32_t> run{start};
        seen.insert(start);
        std::uint32_t at = start;
        for (bool more = true; more;) {
            more = false;
            for (const std::uint32_t n : next[at]) {
                if (seen.insert(n).second) {
                    run.push_back(n);
                    at = n;
                    more = true;
                    break;
                }
            }
        }
        runs.push_back(std::move(run));
    }
    for (const auto& entry : next) {
        if (seen.count(entry.first) == 0) {
            ++loops;
            // Mark the loop seen.
            std::vector<std::uint32_t> stack{entry.first};
            while (!stack.empty()) {
                const std::uint32_t v = stack.back();
                stack.pop_back();
                if (seen.insert(v).second) {
                    stack.insert(stack.end(), next[v].begin(), next[v].end());
                }
            }
        }
    }
    if (runs.empty()) {
        if (loops > 0) {
            throw CorrectionError(
                QStringLiteral("the cut stays inside the bone: its slab reaches no cortex, so it "
                               "leaves no hinge to open about"));
        }
        throw CorrectionError(
            QStringLiteral("the cut's slab has no edge inside the bone, so it leaves no hinge"));
    }
    if (runs.size() > 1) {
        throw CorrectionError(
            QStringLiteral("the cut leaves %1 bone bridges; give the hinge axis to open about")
                .arg(runs.size()));
    }
    const std::vector<std::uint32_t>& run = runs.front();
    const Vec3 first = split.surface.points[run.front()], last = split.surface.points[run.back()];
    const Vec3 chord = last - first;
    if (!(Norm(chord) > tol)) {
        throw CorrectionError(
            QStringLiteral("the cut's slab leaves the bone where it enters it; it leaves no hinge"));
    }
    const Vec3 direction = Unit(chord);
    Vec3 across = Cross({0.0, 0.0, 1.0}, direction);
    // Away from the removed bone.
    Vec3 centre{};
    for (const Vec3& p : split.surface.points) {
        centre = centre + p;
    }
    centre = (1.0 / static_cast<double>(split.surface.points.size())) * centre;
    if (Dot(across, centre - first) > 0.0) {
        across = -1.0 * across;
    }
    double offset = 0.0;
    for (const std::uint32_t v : run) {
        offset = std::max(offset, Dot(across, split.surface.points[v] - first));
    }
    // Midway along the hinge, on the line through the outline's farthest point.
    const Vec3 point = 0.5 * (first + last) + offset * across;
    return {frame.ToWorld(point), frame.ToWorld(direction) - frame.origin,
            frame.ToWorld(across) - frame.origin};
}

Hinge GivenHinge(const Axis& axis, const Vec3& planePoint, const Vec3& normal, double thickness, double tol) {
    const Vec3 point = ToVec(axis.point), direction = ToVec(axis.direction);
    if (!Finite(point) || !Finite(direction)) {
        throw CorrectionError(QStringLiteral("the hinge axis has a number that is not finite"));
    }
    if (!(Norm(direction) > 0.0)) {
        throw CorrectionError(QStringLiteral("the hinge axis has no direction: it is zero"));
    }
    const double distance = Dot(normal, point - planePoint);
    if (std::abs(distance) > thickness / 2.0 + tol) {
        throw CorrectionError(
            QStringLiteral("the hinge axis must lie in the cut's plane: its point is %1 mm from "
                           "it (the cut is %2 mm thick)")
                .arg(Number(std::abs(distance)), Number(thickness)));
    }
    const double tilt = Degrees(std::asin(std::min(1.0, std::abs(Dot(normal, Unit(direction))))));
    if (tilt > 1.0) {
        throw CorrectionError(
            QStringLiteral(
                "the hinge axis must lie in the cut's plane: its direction leaves it at %1 degrees")
                .arg(Number(tilt)));
    }
    const Vec3 along = Unit(direction - Dot(direction, normal) * normal);
    return {point - distance * normal, along, Unit(Cross(normal, along))};
}

// The hinge's side of the removed bone: the axis must not run through it.
void FaceAwayFromRemoved(Hinge& hinge, const IndexedSurface& removed, double tol) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Vec3& p : removed.points) {
        const double s = Dot(hinge.towardBridge, p - hinge.point);
        low = std::min(low, s);
        high = std::max(high, s);
    }
    if (high > tol && low < -tol) {
        throw CorrectionError(
            QStringLiteral("the hinge axis crosses the cut: it runs through the bone that the cut "
                           "removes; a hinge lies along the slab's far edge or beyond it, in "
                           "the bone bridge"));
    }
    if (high > tol) {
        hinge.towardBridge = -1.0 * hinge.towardBridge;
    }
}

// The opened gap in the hinge frame: the removed bone (the kerf) and the space that the moved
// part's cut faces sweep as they turn.
struct Gap {
    IndexedSurface surface;
    double swept = 0.0;
    double height = 0.0;
};

Gap OpenGap(const IndexedSurface& removed, const std::vector<int>& under, const std::vector<SolidFace>& faces,
            const Vec3& normal, double radians, double thickness, double snap, double tol) {
    IndexedSurface local = removed;
    std::vector<bool> onCut(local.points.size(), false);
    for (std::size_t t = 0; t < local.triangles.size(); ++t) {
        if (under[t] >= 0) {
            for (const std::uint32_t v : local.triangles[t]) {
                onCut[v] = true;
            }
        }
    }
    PutOnAxis(local.points, onCut, tol);
    SplitSurface split = SplitAtZ(std::move(local), snap, onCut);
    PutSectionOnAxis(split, tol);
    std::vector<Vec3>& points = split.surface.points;
    const auto& triangles = split.surface.triangles;
    const TurnAboutY turn(radians);
    // The moved part's cut faces that it leaves behind as it turns: flux of the turn's velocity
    // (z, 0, -x) out of the removed bone through them.
    std::vector<bool> trailing(triangles.size(), false);
    std::vector<bool> onCap(triangles.size(), false);
    CompensatedSum swept;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const int face = under[split.origin[t]];
        if (split.side[t] < 0 || face < 0) {
            continue;
        }
        const Vec3 &a = points[triangles[t][0]], &b = points[triangles[t][1]], &c = points[triangles[t][2]];
        const Vec3 centroid = (1.0 / 3.0) * (a + b + c);
        const Vec3 velocity{centroid.z, 0.0, -centroid.x};
        const Vec3 area = Cross(b - a, c - a);
        const double flux = 0.5 * Dot(velocity, area);
        if (std::abs(flux) <= 1e-6 * 0.5 * Norm(velocity) * Norm(area)) {
            continue; // slides along itself
        }
        if (flux < 0.0) {
            throw CorrectionError(
                QStringLiteral("the moved part would turn into the cut's own gap: the hinge must "
                               "lie beyond the whole cut"));
        }
        trailing[t] = true;
        onCap[t] = !IsSideFace(faces, face, normal);
        swept.Add(flux);
    }
    Gap gap;
    gap.swept = radians * swept.Value();
    if (!(gap.swept > 0.0)) {
        throw CorrectionError(QStringLiteral("turning about the hinge opens nothing"));
    }
    auto onAxis = [&](std::uint32_t v) { return points[v].x == 0.0 && points[v].z == 0.0; };
    // The cut faces in their new place; the rest of the removed bone stays.
    std::vector<Triangle> out;
    std::map<std::uint32_t, std::uint32_t> turned;
    auto turnedCorner = [&](std::uint32_t v) {
        if (onAxis(v)) {
            return v;
        }
        const auto found = turned.find(v);
        if (found != turned.end()) {
            return found->second;
        }
        const auto index = static_cast<std::uint32_t>(points.size());
        points.push_back(turn(points[v]));
        turned.emplace(v, index);
        return index;
    };
    std::set<std::pair<std::uint32_t, std::uint32_t>> trailingEdges;
    double farthest = -1.0;
    Vec3 corner{};
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tri = triangles[t];
        if (!trailing[t]) {
            out.push_back(tri);
            continue;
        }
        out.push_back({turnedCorner(tri[0]), turnedCorner(tri[1]), turnedCorner(tri[2])});
        for (int k = 0; k < 3; ++k) {
            trailingEdges.insert({tri[k], tri[(k + 1) % 3]});
            const Vec3& p = points[tri[k]];
            if (onCap[t] && p.x * p.x + p.z * p.z > farthest) {
                farthest = p.x * p.x + p.z * p.z;
                corner = p;
            }
        }
    }
    // The sides: each edge around the cut faces swept in steps of at most half a degree.
    const int steps = std::max(2, static_cast<int>(std::ceil(Degrees(radians) / 0.5)));
    std::map<std::uint32_t, std::vector<std::uint32_t>> rings;
    auto ring = [&](std::uint32_t v) -> const std::vector<std::uint32_t>& {
        auto found = rings.find(v);
        if (found == rings.end()) {
            std::vector<std::uint32_t> r(static_cast<std::size_t>(steps) + 1, v);
            if (!onAxis(v)) {
                for (int i = 1; i < steps; ++i) {
                    r[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(points.size());
                    points.push_back(TurnAboutY(radians * i / steps)(points[v]));
                }
                r[static_cast<std::size_t>(steps)] = turnedCorner(v);
            }
            found = rings.emplace(v, std::move(r)).first;
        }
        return found->second;
    };
    // Edges around the cut faces that lie across the axis, in a plane that the turn keeps, sweep a
    // flat region of that plane, possibly sliding along themselves: each run of them is filled as
    // one polygon there (the run, its last corner's arc, the run turned, its first corner's arc back).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> around;
    std::map<std::uint32_t, std::uint32_t> flatFrom, flatTo;
    for (const auto& [u, v] : trailingEdges) {
        if (trailingEdges.count({v, u}) > 0 || (onAxis(u) && onAxis(v))) {
            continue;
        }
        if (std::abs(points[v].y - points[u].y) <= 1e-9 * Norm(points[v] - points[u])) {
            flatFrom[u] = v;
            flatTo[v] = u;
        } else {
            around.emplace_back(u, v);
        }
    }
    for (const auto& [start, second] : flatFrom) {
        if (flatTo.count(start) > 0) {
            continue; // not the first corner of a run
        }
        std::vector<std::uint32_t> run{start};
        for (auto at = flatFrom.find(start); at != flatFrom.end(); at = flatFrom.find(at->second)) {
            run.push_back(at->second);
            if (run.size() > flatFrom.size() + 1) {
                throw CorrectionError(
                    QStringLiteral("the edge of the cut faces runs in a loop across the axis"));
            }
        }
        std::vector<std::uint32_t> loop = run;
        const std::vector<std::uint32_t>& last = ring(run.back());
        loop.insert(loop.end(), last.begin() + 1, last.end());
        for (std::size_t i = run.size() - 1; i-- > 0;) {
            loop.push_back(turnedCorner(run[i]));
        }
        const std::vector<std::uint32_t>& first = ring(run.front());
        for (std::size_t i = first.size() - 1; i-- > 1;) {
            loop.push_back(first[i]);
        }
        loop.erase(std::unique(loop.begin(), loop.end()), loop.end());
        while (loop.size() > 1 && loop.back() == loop.front()) {
            loop.pop_back();
        }
        std::vector<std::array<std::uint32_t, 2>> edges;
        double twiceArea = 0.0;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const std::uint32_t a = loop[i], b = loop[(i + 1) % loop.size()];
            edges.push_back({a, b});
            twiceArea += points[a].x * points[b].z - points[b].x * points[a].z;
        }
        for (Triangle t :
             FillLoops([&](std::uint32_t v) { return std::make_pair(points[v].x, points[v].z); }, edges)) {
            if (twiceArea < 0.0) {
                std::swap(t[1], t[2]);
            }
            out.push_back(t);
        }
    }
    for (const auto& [u, v] : around) {
        const std::vector<std::uint32_t> ru = ring(u), rv = ring(v);
        for (int i = 0; i < steps; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (rv[k] != rv[k + 1]) {
                out.push_back({ru[k], rv[k], rv[k + 1]});
            }
            if (ru[k] != ru[k + 1]) {
                out.push_back({ru[k], rv[k + 1], ru[k + 1]});
            }
        }
    }
    gap.surface = Compacted(points, out);
    if (!gap.surface.Defects().isEmpty()) {
        throw CorrectionError(
            QStringLiteral("the opened gap is not closed (it %1)").arg(gap.surface.Defects()));
    }
    if (CrossesItself(gap.surface)) {
        throw CorrectionError(QStringLiteral("the opened gap would cross itself; open by a smaller angle"));
    }
    if (farthest >= 0.0) {
        gap.height = Norm(turn(corner) - Vec3{corner.x, corner.y, corner.z - thickness});
    }
    return gap;
}

void CheckAngle(double degrees) {
    if (!(degrees > 0.0 && degrees <= Correction::MostDegrees)) {
        throw CorrectionError(
            QStringLiteral("the angle must be more than 0 and at most %1 degrees; %2 is not")
                .arg(Correction::MostDegrees)
                .arg(Number(degrees)));
    }
}

Vec3 CheckedNormal(const Plane& plane) {
    const Vec3 normal = ToVec(plane.normal), point = ToVec(plane.point);
    if (!Finite(normal) || !Finite(point) || !(Norm(normal) > 0.0)) {
        throw CorrectionError(QStringLiteral("the cut has no plane"));
    }
    return Unit(normal);
}

// Which half moves: the one the vector points to, or the smaller one.
bool MovesAbove(const Halves& halves, const std::optional<Point3>& moveSide, const Vec3& up) {
    if (!moveSide) {
        return halves.above.Volume() < halves.below.Volume();
    }
    const Vec3 v = ToVec(*moveSide);
    if (!Finite(v) || !(Norm(v) > 0.0)) {
        throw CorrectionError(QStringLiteral("the side to move is given by a zero vector"));
    }
    const double along = Dot(Unit(v), up);
    if (std::abs(along) < 1e-9) {
        throw CorrectionError(
            QStringLiteral("the side to move is given by a vector along the cut's plane; it must "
                           "point to one side of it"));
    }
    return along > 0.0;
}

// A cut that leaves nothing to correct: it misses the bone, takes all of it or separates it
// (separates: "%1" is the number of fragments).
void RefuseUnusable(const BoneCut& cut, const QString& misses, const QString& takesAll,
                    const QString& separates) {
    if (cut.removed.mesh->hybrid->GetTriangleCount() == 0) {
        throw CorrectionError(misses);
    }
    if (cut.fragments.empty()) {
        throw CorrectionError(takesAll);
    }
    if (cut.Separates()) {
        throw CorrectionError(separates.arg(cut.fragments.size()));
    }
}

struct Stage {
    IndexedSurface untouched;
    double untouchedVolume = 0.0;
    std::size_t untouchedSolids = 0;
    std::size_t touched = 0;
};

Stage Untouched(const BoneCut& cut) {
    Stage stage;
    stage.touched = TouchedFragment(cut);
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        if (k != stage.touched) {
            stage.untouched.Append(IndexedSurface::FromMesh(*cut.fragments[k].mesh));
            stage.untouchedVolume += cut.fragments[k].volume;
            ++stage.untouchedSolids;
        }
    }
    return stage;
}

IndexedSurface InWorld(const IndexedSurface& local, const Frame& frame) {
    return Transformed(local, [&](const Vec3& p) { return frame.ToWorld(p); });
}

IndexedSurface WithUntouched(IndexedSurface surface, const Stage& stage) {
    surface.Append(stage.untouched);
    return surface;
}

} // namespace

CorrectionError::CorrectionError(const QString& problem)
    : std::runtime_error(problem.toStdString()) {}

CorrectedBone Correction::OpenWedge(const MStlBase& bone, const PlannedCut& plannedCut,
                                    const OpeningRequest& request, const CutOptions& options) {
    CheckAngle(request.degrees);
    const Vec3 normal = CheckedNormal(plannedCut.plane);
    const Vec3 planePoint = ToVec(plannedCut.plane.point);
    if (plannedCut.solid == nullptr || !(plannedCut.thickness > 0.0)) {
        throw CorrectionError(QStringLiteral("the cut has no cutting solid"));
    }
    CorrectedBone result;
    result.cut = CutFirst(bone, *plannedCut.solid, plannedCut.frame, options);
    const BoneCut& cut = result.cut;
    RefuseUnusable(
        cut, QStringLiteral("the cut misses the bone: there is nothing to open"),
        QStringLiteral("the cut removes the whole bone"),
        QStringLiteral("the cut separates the bone into %1 fragments; an opening wedge needs a cut that "
                       "stops short of the far cortex and leaves a hinge of bone"));
    try {
        const Stage stage = Untouched(cut);
        result.untouchedSolids = stage.untouchedSolids;
        const IndexedSurface removed = IndexedSurface::FromMesh(*cut.removed.mesh);
        const IndexedSurface fragment = IndexedSurface::FromMesh(*cut.fragments[stage.touched].mesh);
        const double extent = std::max(fragment.Extent(), removed.Extent());
        // The pieces hold single precision: their corners stray from the planes they lie on by
        // far less than this.
        const double tol = std::max(Tolerance(fragment, extent), Tolerance(removed, extent)),
                     snap = 1e-9 * extent;
        const std::vector<SolidFace> faces = WorldFaces(*plannedCut.solid, plannedCut.frame);
        const std::vector<int> under = SolidFacesUnder(removed, faces, tol);

        Hinge hinge = request.hinge
                          ? GivenHinge(*request.hinge, planePoint, normal, plannedCut.thickness, tol)
                          : FoundHinge(removed, under, faces, planePoint, normal, snap, tol);
        result.axisFound = !request.hinge;
        FaceAwayFromRemoved(hinge, removed, tol);
        Report(options, 0.65);

        // The hinge frame: the bridge along +x, the hinge along y, the plane's normal along z.
        Frame frame{hinge.point, hinge.towardBridge, Cross(normal, hinge.towardBridge), normal};
        const IndexedSurface local = Transformed(fragment, [&](const Vec3& p) { return frame.ToLocal(p); });
        Halves halves = SplitAndClose(
            local, CutCorners(local, LocalFaces(faces, frame), plannedCut.thickness / 2.0 + tol, tol), snap,
            tol);
        if (!MovesAbove(halves, request.moveSide, normal)) {
            Flip(frame, halves);
        }
        // Now the moved part lies above, and a positive turn about y opens the cut.
        const double radians = request.degrees * kPi / 180.0;
        const TurnAboutY turn(radians);
        const IndexedSurface turned = Transformed(halves.above, turn);
        Report(options, 0.7);
        const double fixedVolume = halves.below.Volume(), movedVolume = halves.above.Volume();
        const Joined joined = Join(halves.below, fixedVolume, turned, true);
        Report(options, 0.9);
        const IndexedSurface removedLocal =
            Transformed(removed, [&](const Vec3& p) { return frame.ToLocal(p); });
        const Gap gap = OpenGap(removedLocal, under, LocalFaces(faces, frame), {0.0, 0.0, 1.0}, radians,
                                plannedCut.thickness, snap, tol);

        const FarEnd far = FarthestCorner(halves.above, turn);
        result.degrees = request.degrees;
        result.axis = {ToPoint3(frame.origin), ToPoint3(frame.ey)};
        result.farEnd = ToPoint3(frame.ToWorld(far.before));
        result.displacement = ToPoint3(frame.ToWorld(far.after) - frame.ToWorld(far.before));
        result.hingeOverlap = joined.shared;
        result.gapHeight = gap.height;
        result.corrected = Stored(WithUntouched(InWorld(joined.surface, frame), stage),
                                  cut.fragments[stage.touched].volume - joined.shared + stage.untouchedVolume,
                                  QStringLiteral("the corrected bone"));
        result.fixed = Stored(WithUntouched(InWorld(halves.below, frame), stage),
                              fixedVolume + stage.untouchedVolume, QStringLiteral("the fixed part"));
        result.moved = Stored(InWorld(turned, frame), movedVolume, QStringLiteral("the moved part"));
        result.gap =
            Stored(InWorld(gap.surface, frame), cut.removed.volume + gap.swept, QStringLiteral("the gap"));
        Report(options, 1.0);
        return result;
    } catch (const CGAL::Failure_exception&) {
        throw CorrectionError(QStringLiteral("the geometry of the opening could not be computed"));
    }
}

namespace {

// Where two planes meet: a point on both, near `near`.
Vec3 Meet(const Vec3& n1, double h1, const Vec3& n2, double h2, const Vec3& direction, const Vec3& near) {
    const double c = Dot(n1, n2);
    const Vec3 p = (1.0 / (1.0 - c * c)) * ((h1 - h2 * c) * n1 + (h2 - h1 * c) * n2);
    return p + Dot(near - p, direction) * direction;
}

// The wedge between the cut faces as a cutting solid: a closed triangular prism from the hinge
// line, long and wide enough to take in the bone. It is stored in single precision in a frame of its
// own (the hinge along y, the first face in the plane z = 0), where the hinge and the first face
// are exact; the second face's direction is whatever single precision makes of it, and the
// wedge's angle is measured from what is stored.
struct WedgeSolid {
    std::unique_ptr<MStlBase> mesh;
    MCoordinateSystem frame;
    Vec3 second; // unit, in world coordinates: from the hinge along the second face
    double radians = 0.0;
};

WedgeSolid MakeWedge(const Vec3& apex, const Vec3& along, const Vec3& u1, const Vec3& u2, double reach) {
    // Powers of two are exact in single precision.
    const double size = std::exp2(std::ceil(std::log2(reach)));
    const Vec3 ex = -1.0 * u1, ey = along, ez = Cross(ex, ey);
    const auto cx = static_cast<float>(size * Dot(u2, ex)), cz = static_cast<float>(size * Dot(u2, ez));
    const auto e = static_cast<float>(size);
    using V = MStlHybrid::Vertex;
    const V a0(0.0f, -e, 0.0f), a1(0.0f, e, 0.0f), b0(-e, -e, 0.0f), b1(-e, e, 0.0f), c0(cx, -e, cz),
        c1(cx, e, cz);
    std::vector<std::array<V, 3>> triangles{{a1, b1, c1}, {a0, c0, b0}, {a0, b0, b1}, {a0, b1, a1},
                                            {b0, c0, c1}, {b0, c1, b1}, {c0, a0, a1}, {c0, a1, c1}};
    // Outward as listed when the prism lies on the +z side of the first face.
    const bool turn = cz < 0.0f;
    WedgeSolid wedge;
    wedge.mesh = std::make_unique<MStlBase>();
    for (auto t : triangles) {
        if (turn) {
            std::swap(t[1], t[2]);
        }
        wedge.mesh->hybrid->AddTriangle(t[0], t[1], t[2]);
    }
    wedge.frame.origin = ToPoint3(apex);
    wedge.frame.xAxis = ToPoint3(ex);
    wedge.frame.yAxis = ToPoint3(ey);
    wedge.frame.zAxis = ToPoint3(ez);
    const Vec3 second = static_cast<double>(cx) * ex + static_cast<double>(cz) * ez;
    wedge.second = Unit(second);
    wedge.radians = std::atan2(std::abs(static_cast<double>(cz)), -static_cast<double>(cx));
    return wedge;
}

// Whether a line passes through the inside of a closed surface: it crosses the surface somewhere.
bool LineCrosses(const IndexedSurface& surface, const Vec3& point, const Vec3& direction) {
    for (const Triangle& t : surface.triangles) {
        const Vec3 &a = surface.points[t[0]], &b = surface.points[t[1]], &c = surface.points[t[2]];
        const Vec3 e1 = b - a, e2 = c - a;
        const Vec3 p = Cross(direction, e2);
        const double det = Dot(e1, p);
        if (det == 0.0) {
            continue;
        }
        const Vec3 s = point - a;
        const double u = Dot(s, p) / det;
        const double v = Dot(direction, Cross(s, e1)) / det;
        if (u > 0.0 && v > 0.0 && u + v < 1.0) {
            return true;
        }
    }
    return false;
}

} // namespace

CorrectedBone Correction::CloseWedge(const MStlBase& bone, const PlannedCut& first, const PlannedCut& second,
                                     const std::optional<Point3>& moveSide, const CutOptions& options) {
    const Vec3 n1 = CheckedNormal(first.plane), n2 = CheckedNormal(second.plane);
    const Vec3 c1 = ToVec(first.plane.point), c2 = ToVec(second.plane.point);
    const Vec3 meeting = Cross(n1, n2);
    if (!(Norm(meeting) > std::sin(0.01 * kPi / 180.0))) {
        throw CorrectionError(
            QStringLiteral("the planes of the two cuts are parallel: they meet at no hinge"));
    }
    const Vec3 along = Unit(meeting);
    const IndexedSurface whole = IndexedSurface::FromMesh(bone);
    Vec3 centre{};
    for (const Vec3& p : whole.points) {
        centre = centre + p;
    }
    centre = (1.0 / static_cast<double>(std::max<std::size_t>(1, whole.points.size()))) * centre;
    const Vec3 line = Meet(n1, Dot(n1, c1), n2, Dot(n2, c2), along, centre);
    auto across = [&](const Vec3& c) {
        const Vec3 d = c - line;
        return d - Dot(d, along) * along;
    };
    if (!(Norm(across(c1)) > 0.0) || !(Norm(across(c2)) > 0.0)) {
        throw CorrectionError(QStringLiteral("a cut is centred on the line where the two planes meet"));
    }
    const Vec3 u1 = Unit(across(c1)), u2 = Unit(across(c2));
    if (!(Dot(u1, u2) > 0.0)) {
        throw CorrectionError(
            QStringLiteral("the two cuts do not converge to a hinge: they lie on opposite sides "
                           "of the line where their planes meet"));
    }
    const double planned = std::atan2(Norm(Cross(u1, u2)), Dot(u1, u2));
    if (Degrees(planned) > MostDegrees) {
        throw CorrectionError(
            QStringLiteral("the cuts meet at %1 degrees; a closing wedge is at most %2 degrees")
                .arg(Number(Degrees(planned)))
                .arg(MostDegrees));
    }
    // The cut faces: each slab's face that looks away from the other cut.
    const Vec3 s1 = Dot(n1, u2) > 0.0 ? n1 : -1.0 * n1, s2 = Dot(n2, u1) > 0.0 ? n2 : -1.0 * n2;
    const Vec3 q1 = c1 - (first.thickness / 2.0) * s1, q2 = c2 - (second.thickness / 2.0) * s2;
    const Vec3 apex = Meet(s1, Dot(s1, q1), s2, Dot(s2, q2), along, centre);
    const WedgeSolid wedge = MakeWedge(apex, along, u1, u2, 2.0 * (whole.Extent() + Norm(apex - centre)));

    CorrectedBone result;
    result.cut = CutFirst(bone, *wedge.mesh, wedge.frame, options);
    const BoneCut& cut = result.cut;
    RefuseUnusable(
        cut, QStringLiteral("the wedge between the two cuts misses the bone"),
        QStringLiteral("the wedge between the two cuts takes in the whole bone"),
        QStringLiteral("the cut faces meet outside the bone: the wedge between them would separate it "
                       "into %1 fragments; their planes must meet inside it"));
    if (!LineCrosses(whole, apex, along)) {
        throw CorrectionError(
            QStringLiteral("the cut faces meet along a line that passes beside the bone; their "
                           "planes must meet inside it"));
    }
    try {
        const Stage stage = Untouched(cut);
        result.untouchedSolids = stage.untouchedSolids;
        const IndexedSurface fragment = IndexedSurface::FromMesh(*cut.fragments[stage.touched].mesh);
        const double extent = fragment.Extent();
        const double tol = Tolerance(fragment, extent), snap = 1e-9 * extent;
        Report(options, 0.65);

        // The hinge frame: the bridge along +x, the hinge along y, the normal of the plane that
        // halves the wedge along z.
        const double radians = wedge.radians;
        const Vec3 middle = Unit(u1 + wedge.second);
        const Vec3 bridge = -1.0 * middle;
        const Vec3 halving = Unit(Cross(along, middle));
        Frame frame{apex, bridge, Cross(halving, bridge), halving};
        const IndexedSurface local = Transformed(fragment, [&](const Vec3& p) { return frame.ToLocal(p); });
        Halves halves = SplitAndClose(
            local, CutCorners(local, LocalFaces(WorldFaces(*wedge.mesh, wedge.frame), frame), tol, tol), snap,
            tol);
        if (!MovesAbove(halves, moveSide, halving)) {
            Flip(frame, halves);
        }
        // The moved part lies above; turning it by -angle about y lays its cut face on the other.
        const TurnAboutY close(-radians), half(radians / 2.0), halfBack(-radians / 2.0);
        IndexedSurface fixed = Transformed(halves.below, half);
        IndexedSurface moved = Transformed(halves.above, halfBack);
        // In this frame the fixed cut face is the plane z = 0: both faces are put exactly on it so
        // that the boolean sees them meet.
        for (IndexedSurface* part : {&fixed, &moved}) {
            for (const Triangle& t : part->triangles) {
                const Vec3 &a = part->points[t[0]], &b = part->points[t[1]], &c = part->points[t[2]];
                if (std::abs(a.z) <= tol && std::abs(b.z) <= tol && std::abs(c.z) <= tol &&
                    a.x + b.x + c.x < 0.0) {
                    for (const std::uint32_t v : t) {
                        part->points[v].z = 0.0;
                    }
                }
            }
        }
        Report(options, 0.7);
        const double fixedVolume = fixed.Volume();
        const Joined joined = Join(fixed, fixedVolume, moved, false);
        Report(options, 0.9);
        // The frame the joined bone is in: the hinge frame turned by half the angle about y.
        const double hc = std::cos(radians / 2.0), hs = std::sin(radians / 2.0);
        const Frame contact{frame.origin, hc * frame.ex + hs * frame.ez, frame.ey,
                            -hs * frame.ex + hc * frame.ez};

        const FarEnd far = FarthestCorner(halves.above, close);
        result.degrees = Degrees(radians);
        result.axis = {ToPoint3(frame.origin), ToPoint3(-1.0 * frame.ey)};
        result.farEnd = ToPoint3(frame.ToWorld(far.before));
        result.displacement = ToPoint3(frame.ToWorld(far.after) - frame.ToWorld(far.before));
        result.corrected = Stored(WithUntouched(InWorld(joined.surface, contact), stage),
                                  cut.fragments[stage.touched].volume + stage.untouchedVolume,
                                  QStringLiteral("the corrected bone"));
        result.fixed = Stored(WithUntouched(InWorld(fixed, contact), stage),
                              fixedVolume + stage.untouchedVolume, QStringLiteral("the fixed part"));
        result.moved = Stored(InWorld(moved, contact), moved.Volume(), QStringLiteral("the moved part"));
        result.gap = CutPiece{std::make_unique<MStlBase>(), 0.0, {}, {}};
        Report(options, 1.0);
        return result;
    } catch (const CGAL::Failure_exception&) {
        throw CorrectionError(QStringLiteral("the geometry of the closing could not be computed"));
    }
}

} // namespace Kol::Bone
