// The one translation unit of the tool that includes the geometry library's headers: they are
// heavy, and keeping them here keeps the rest of the tool quick to build.

#include "BoneCutter.h"

#include <MExactWeld.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/exceptions.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

namespace Kol::Bone {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
using FaceIndex = Mesh::Face_index;
using Triangle = std::array<std::uint32_t, 3>;
using ProgressPtr = std::shared_ptr<VorSDK::Common::IProgressDelegate>;
namespace PMP = CGAL::Polygon_mesh_processing;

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

// A sum of many terms of both signs, kept to about one rounding of the result (Neumaier).
class ExactishSum {
public:
    void Add(double term) {
        const double t = sum + term;
        compensation += std::abs(sum) >= std::abs(term) ? (sum - t) + term : (term - t) + sum;
        sum = t;
    }
    double Value() const { return sum + compensation; }

private:
    double sum = 0.0;
    double compensation = 0.0;
};

// Signed tetrahedra against a reference point near the mesh, which keeps the terms small.
class VolumeSum {
public:
    explicit VolumeSum(const Point& reference)
        : reference(reference) {}
    void Add(const Point& a, const Point& b, const Point& c) {
        const double ax = a.x() - reference.x(), ay = a.y() - reference.y(), az = a.z() - reference.z();
        const double bx = b.x() - reference.x(), by = b.y() - reference.y(), bz = b.z() - reference.z();
        const double cx = c.x() - reference.x(), cy = c.y() - reference.y(), cz = c.z() - reference.z();
        sum.Add((ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx)) / 6.0);
    }
    double Value() const { return sum.Value(); }

private:
    Point reference;
    ExactishSum sum;
};

// Corners welded where they are exactly equal (-0.0 and 0.0 alike).
struct IndexedSoup {
    std::vector<Point> points;
    std::vector<Triangle> triangles;
};

// `which` is the mesh being read; none for the cut's own results.
IndexedSoup Weld(const std::vector<float>& soup, std::optional<SolidError::Mesh> which) {
    const std::size_t corners = soup.size() / 3;
    if (corners >= (std::size_t{1} << 31)) {
        throw CutError(QStringLiteral("the mesh is too large: %1 triangles").arg(corners / 3));
    }
    std::vector<float> normalized(soup);
    for (float& value : normalized) {
        if (!std::isfinite(value)) {
            const QString problem = QStringLiteral("has a corner that is not a finite number");
            if (which) {
                throw SolidError(*which, problem);
            }
            throw CutError(QStringLiteral("a piece of the cut bone ") + problem);
        }
        value += 0.0f; // -0.0 becomes 0.0: the weld compares bytes
    }
    std::vector<std::uint32_t> remap(corners);
    MExactWeld weld(corners);
    weld.Add(normalized.data(), corners, remap.data());
    IndexedSoup welded;
    welded.points.reserve(weld.GetVertexCount());
    const float* vertices = weld.GetVertices();
    for (std::size_t v = 0; v < weld.GetVertexCount(); ++v) {
        welded.points.emplace_back(vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]);
    }
    normalized = {};
    welded.triangles.resize(corners / 3);
    for (std::size_t t = 0; t < welded.triangles.size(); ++t) {
        welded.triangles[t] = {remap[3 * t], remap[3 * t + 1], remap[3 * t + 2]};
    }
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

std::uint32_t Root(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

std::uint32_t CornerOf(const std::vector<Triangle>& triangles, std::uint32_t triangle, std::uint32_t vertex) {
    const Triangle& t = triangles[triangle];
    return 3 * triangle + (t[0] == vertex ? 0 : t[1] == vertex ? 1 : 2);
}

// Every edge must be used by exactly two triangles, once in each direction, and the triangles
// around each corner must form one fan.
EdgeDefects FindEdgeDefects(const std::vector<Triangle>& triangles) {
    EdgeDefects defects;
    // (low corner, high corner, direction) packed in one word (corners are below 2^31), and the
    // triangle.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
    edges.reserve(3 * triangles.size());
    std::uint32_t vertexCount = 0;
    for (std::uint32_t index = 0; index < triangles.size(); ++index) {
        const Triangle& t = triangles[index];
        vertexCount = std::max({vertexCount, t[0] + 1, t[1] + 1, t[2] + 1});
        if (IsDegenerate(t)) {
            ++defects.degenerate;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t from = t[k], to = t[(k + 1) % 3];
            edges.emplace_back(from < to ? (from << 32) | (to << 1) | 1u : (to << 32) | (from << 1), index);
        }
    }
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i, forward = 0;
        while (j < edges.size() && (edges[j].first >> 1) == (edges[i].first >> 1)) {
            forward += edges[j].first & 1u;
            ++j;
        }
        const std::size_t uses = j - i;
        if (uses == 1) {
            ++defects.boundary;
        } else if (uses > 2) {
            ++defects.overShared;
        } else if (forward != 1) {
            ++defects.misoriented;
        }
        i = j;
    }
    if (defects.Any()) {
        return defects;
    }
    // Corners joined across their edges, per vertex; one set per vertex is one fan.
    std::vector<std::uint32_t> parent(3 * triangles.size());
    for (std::uint32_t c = 0; c < parent.size(); ++c) {
        parent[c] = c;
    }
    for (std::size_t i = 0; i < edges.size(); i += 2) {
        const auto low = static_cast<std::uint32_t>(edges[i].first >> 32);
        const auto high = static_cast<std::uint32_t>((edges[i].first >> 1) & 0x7fffffffu);
        for (const std::uint32_t vertex : {low, high}) {
            const std::uint32_t a = Root(parent, CornerOf(triangles, edges[i].second, vertex));
            const std::uint32_t b = Root(parent, CornerOf(triangles, edges[i + 1].second, vertex));
            parent[a] = b;
        }
    }
    std::vector<bool> hasFan(vertexCount, false), pinched(vertexCount, false);
    for (std::uint32_t c = 0; c < parent.size(); ++c) {
        if (Root(parent, c) == c) {
            const std::uint32_t vertex = triangles[c / 3][c % 3];
            if (hasFan[vertex] && !pinched[vertex]) {
                pinched[vertex] = true;
                ++defects.pinched;
            }
            hasFan[vertex] = true;
        }
    }
    return defects;
}

Point ReferencePoint(const std::vector<Point>& points) {
    if (points.empty()) {
        return Point(0, 0, 0);
    }
    const CGAL::Bbox_3 box = CGAL::bbox_3(points.begin(), points.end());
    return Point((box.xmin() + box.xmax()) / 2, (box.ymin() + box.ymax()) / 2, (box.zmin() + box.zmax()) / 2);
}

double SoupVolume(const IndexedSoup& soup, const Point& reference) {
    VolumeSum volume(reference);
    for (const Triangle& t : soup.triangles) {
        volume.Add(soup.points[t[0]], soup.points[t[1]], soup.points[t[2]]);
    }
    return volume.Value();
}

// Counts the pairs of triangles that cross and remembers the first.
struct CrossingCounter {
    std::size_t* count;
    std::pair<FaceIndex, FaceIndex>* first;
    CrossingCounter& operator*() { return *this; }
    CrossingCounter& operator++() { return *this; }
    CrossingCounter operator++(int) { return *this; }
    CrossingCounter& operator=(const std::pair<FaceIndex, FaceIndex>& pair) {
        if ((*count)++ == 0) {
            *first = pair;
        }
        return *this;
    }
};

// The surface of a closed, consistently oriented, non-crossing mesh as a halfedge mesh, with its
// solids (shells grouped by nesting). Throws SolidError naming what is wrong.
struct CheckedSolid {
    Mesh mesh;
    std::size_t triangles = 0;
    std::size_t solids = 0;
    double volume = 0.0;
    Point reference;
};

CheckedSolid CheckSolid(IndexedSoup soup, SolidError::Mesh which, Progress& progress) {
    CheckedSolid solid;
    solid.triangles = soup.triangles.size();
    const EdgeDefects defects = FindEdgeDefects(soup.triangles);
    if (defects.Any()) {
        throw SolidError(which, defects.Text());
    }
    solid.reference = ReferencePoint(soup.points);
    solid.volume = SoupVolume(soup, solid.reference);
    if (solid.volume < 0.0) {
        throw SolidError(which, QStringLiteral("is inside out: its triangles face inward (volume %1 mm^3)")
                                    .arg(solid.volume, 0, 'g', 6));
    }
    if (!(solid.volume > 0.0)) {
        throw SolidError(which, QStringLiteral("encloses no volume"));
    }
    PMP::polygon_soup_to_polygon_mesh(soup.points, soup.triangles, solid.mesh);
    soup = {};
    progress.At(0.15);

    if (PMP::does_self_intersect(solid.mesh)) {
        std::size_t count = 0;
        std::pair<FaceIndex, FaceIndex> first;
        PMP::self_intersections(solid.mesh, CrossingCounter{&count, &first});
        // Faces are numbered in the order of the triangles.
        const auto a = std::min(first.first.idx(), first.second.idx()) + 1;
        const auto b = std::max(first.first.idx(), first.second.idx()) + 1;
        throw SolidError(
            which, QStringLiteral("crosses itself: %1, for example triangles %2 and %3 "
                                  "(counted from 1)")
                       .arg(Count(count, "pair of triangles intersects", "pairs of triangles intersect"))
                       .arg(a)
                       .arg(b));
    }
    progress.At(0.9);

    auto volumeOf = solid.mesh.add_property_map<FaceIndex, std::size_t>("f:kol_volume", 0).first;
    std::vector<PMP::Volume_error_code> codes;
    solid.solids = PMP::volume_connected_components(
        solid.mesh, volumeOf, PMP::parameters::do_orientation_tests(true).error_codes(std::ref(codes)));
    solid.mesh.remove_property_map(volumeOf);
    if (std::any_of(codes.begin(), codes.end(), [](auto code) { return code != PMP::VALID_VOLUME; })) {
        throw SolidError(which, QStringLiteral("has a shell that faces the wrong way for where it lies "
                                               "(for example a cavity whose triangles face into it)"));
    }
    progress.At(1.0);
    return solid;
}

// Passes the boolean operation's progress on.
class CorefinementProgress : public PMP::Corefinement::Default_visitor<Mesh> {
public:
    explicit CorefinementProgress(const Progress& progress)
        : progress(&progress)
        , state(std::make_shared<State>()) {}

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
    };
    const Progress* progress;
    std::shared_ptr<State> state; // the visitor is copied by value
};

// The pieces of a result as single-precision meshes. Rounding a corner to single precision can
// make a sliver triangle collapse; such triangles are left out (their edges pair up as before),
// and anything else that rounding breaks is refused.
std::unique_ptr<MStlBase> ToSinglePrecision(const Mesh& mesh, const std::vector<FaceIndex>& faces) {
    std::vector<float> soup;
    soup.reserve(9 * faces.size());
    std::vector<bool> used(mesh.number_of_vertices(), false);
    std::size_t corners = 0;
    for (const FaceIndex face : faces) {
        for (const auto vertex : CGAL::vertices_around_face(mesh.halfedge(face), mesh)) {
            const Point& p = mesh.point(vertex);
            soup.push_back(static_cast<float>(p.x()));
            soup.push_back(static_cast<float>(p.y()));
            soup.push_back(static_cast<float>(p.z()));
            if (!used[vertex.idx()]) {
                used[vertex.idx()] = true;
                ++corners;
            }
        }
    }
    IndexedSoup welded = Weld(soup, std::nullopt);
    auto result = std::make_unique<MStlBase>();
    if (welded.points.size() == corners) {
        // No two corners meet in single precision: the surface is the exact result's.
        result->hybrid->SetStandardData(std::move(soup));
        return result;
    }
    std::vector<Triangle> kept;
    kept.reserve(welded.triangles.size());
    std::vector<float> out;
    out.reserve(soup.size());
    for (std::size_t t = 0; t < welded.triangles.size(); ++t) {
        if (!IsDegenerate(welded.triangles[t])) {
            kept.push_back(welded.triangles[t]);
            out.insert(out.end(), soup.begin() + static_cast<std::ptrdiff_t>(9 * t),
                       soup.begin() + static_cast<std::ptrdiff_t>(9 * t + 9));
        }
    }
    const EdgeDefects defects = FindEdgeDefects(kept);
    if (defects.Any()) {
        throw CutError(QStringLiteral("a piece of the cut bone is no longer a closed surface once its "
                                      "corners are rounded to single precision for the mesh file (it %1); "
                                      "move the cut slightly")
                           .arg(defects.Text()));
    }
    result->hybrid->SetStandardData(std::move(out));
    return result;
}

double FacesVolume(const Mesh& mesh, const std::vector<FaceIndex>& faces, const Point& reference) {
    VolumeSum volume(reference);
    for (const FaceIndex face : faces) {
        const auto h = mesh.halfedge(face);
        volume.Add(mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                   mesh.point(mesh.target(mesh.next(h))));
    }
    return volume.Value();
}

std::vector<CutPiece> SplitIntoSolids(Mesh& mesh, const Point& reference) {
    std::vector<CutPiece> pieces;
    if (mesh.number_of_faces() == 0) {
        return pieces;
    }
    auto volumeOf = mesh.add_property_map<FaceIndex, std::size_t>("f:kol_volume", 0).first;
    std::size_t count = PMP::connected_components(mesh, volumeOf);
    // Shells whose boxes do not nest are solids of their own; only nested ones need the
    // geometric grouping, which is much slower.
    std::vector<CGAL::Bbox_3> boxes(count);
    for (const FaceIndex face : mesh.faces()) {
        boxes[volumeOf[face]] += PMP::face_bbox(face, mesh);
    }
    bool nested = false;
    for (std::size_t a = 0; a < count && !nested; ++a) {
        for (std::size_t b = 0; b < count && !nested; ++b) {
            nested = a != b && boxes[a].xmin() <= boxes[b].xmin() && boxes[b].xmax() <= boxes[a].xmax() &&
                     boxes[a].ymin() <= boxes[b].ymin() && boxes[b].ymax() <= boxes[a].ymax() &&
                     boxes[a].zmin() <= boxes[b].zmin() && boxes[b].zmax() <= boxes[a].zmax();
        }
    }
    std::vector<PMP::Volume_error_code> codes;
    if (nested) {
        count = PMP::volume_connected_components(
            mesh, volumeOf, PMP::parameters::do_orientation_tests(true).error_codes(std::ref(codes)));
    }
    if (std::any_of(codes.begin(), codes.end(), [](auto code) { return code != PMP::VALID_VOLUME; })) {
        throw CutError(QStringLiteral("the pieces of the cut bone do not bound solids"));
    }
    std::vector<std::vector<FaceIndex>> faces(count);
    for (const FaceIndex face : mesh.faces()) {
        faces[volumeOf[face]].push_back(face);
    }
    for (const auto& solid : faces) {
        pieces.push_back(CutPiece{ToSinglePrecision(mesh, solid), FacesVolume(mesh, solid, reference)});
        if (!(pieces.back().volume > 0.0)) {
            throw CutError(QStringLiteral("a piece of the cut bone encloses no volume"));
        }
    }
    mesh.remove_property_map(volumeOf);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const CutPiece& a, const CutPiece& b) { return a.volume > b.volume; });
    return pieces;
}

CutPiece WholeMesh(const Mesh& mesh, const Point& reference) {
    std::vector<FaceIndex> faces(mesh.faces().begin(), mesh.faces().end());
    if (faces.empty()) {
        return CutPiece{std::make_unique<MStlBase>(), 0.0};
    }
    return CutPiece{ToSinglePrecision(mesh, faces), FacesVolume(mesh, faces, reference)};
}

} // namespace

SolidError::SolidError(Mesh mesh, const QString& problem)
    : std::runtime_error(problem.toStdString())
    , mesh(mesh) {}

CutError::CutError(const QString& problem)
    : std::runtime_error(problem.toStdString()) {}

double BoneCut::VolumeMismatch() const {
    ExactishSum pieces;
    for (const CutPiece& fragment : fragments) {
        pieces.Add(fragment.volume);
    }
    pieces.Add(removed.volume);
    return std::abs(boneVolume - pieces.Value()) / boneVolume;
}

BoneCut BoneCutter::Cut(const MStlBase& bone, const MStlBase& cuttingSolid, const MCoordinateSystem& frame,
                        const CutOptions& options) {
    Progress progress(options.ProgressDelegate());
    try {
        progress.Stage(0.0, 0.3);
        IndexedSoup boneSoup = Weld(MStlHybrid::Soup(*bone.hybrid).Data(), SolidError::Mesh::Bone);
        CheckedSolid checkedBone = CheckSolid(std::move(boneSoup), SolidError::Mesh::Bone, progress);

        progress.Stage(0.3, 0.35);
        IndexedSoup cutSoup =
            Weld(MStlHybrid::Soup(*cuttingSolid.hybrid).Data(), SolidError::Mesh::CuttingSolid);
        for (Point& p : cutSoup.points) {
            const auto& o = frame.origin;
            const auto &x = frame.xAxis, &y = frame.yAxis, &z = frame.zAxis;
            p = Point(o.x() + p.x() * x.x() + p.y() * y.x() + p.z() * z.x(),
                      o.y() + p.x() * x.y() + p.y() * y.y() + p.z() * z.y(),
                      o.z() + p.x() * x.z() + p.y() * y.z() + p.z() * z.z());
        }
        CheckedSolid cutter = CheckSolid(std::move(cutSoup), SolidError::Mesh::CuttingSolid, progress);

        progress.Stage(0.35, 0.85);
        BoneCut result;
        result.boneTriangles = checkedBone.triangles;
        result.boneVolume = checkedBone.volume;
        result.boneSolids = checkedBone.solids;
        Mesh& outside = checkedBone.mesh;
        Mesh inside;
        std::array<boost::optional<Mesh*>, 4> outputs;
        outputs[PMP::Corefinement::INTERSECTION] = &inside;
        outputs[PMP::Corefinement::TM1_MINUS_TM2] = &outside;
        const std::array<bool, 4> manifold = PMP::corefine_and_compute_boolean_operations(
            outside, cutter.mesh, outputs, PMP::parameters::visitor(CorefinementProgress(progress)));
        if (!manifold[PMP::Corefinement::INTERSECTION] || !manifold[PMP::Corefinement::TM1_MINUS_TM2]) {
            throw CutError(QStringLiteral("the cut would leave pieces that touch only along an edge or at a "
                                          "corner, which no closed mesh can hold; move the cut slightly"));
        }
        outside.collect_garbage();
        inside.collect_garbage();

        progress.Stage(0.85, 1.0);
        result.fragments = SplitIntoSolids(outside, checkedBone.reference);
        progress.At(0.8);
        result.removed = WholeMesh(inside, checkedBone.reference);
        // The pieces tile the bone: anything else is a wrong result, not one to write.
        if (!(result.VolumeMismatch() <= options.RelativeVolumeTolerance())) {
            throw CutError(
                QStringLiteral("the pieces of the cut do not add up to the bone (their volumes differ "
                               "by %1 of the bone's)")
                    .arg(result.VolumeMismatch(), 0, 'g', 3));
        }
        progress.Done();
        return result;
    } catch (const CGAL::Failure_exception&) {
        throw CutError(QStringLiteral("the geometry of the cut could not be computed"));
    }
}

} // namespace Kol::Bone
