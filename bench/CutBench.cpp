// Cutting a long bone with the planar tool's slab against the yardstick of the same geometry
// library: a clip of the same bone by the slab's middle plane, from the same triangle soup. The
// cutting guide for the same plan on the same bone runs beside the cut.

#include "BoneCutter.h"
#include "CuttingGuide.h"
#include "PlanarPlanner.h"
#include "SyntheticBone.h"
#include <MExactWeld.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

// A femur-sized capsule, 400 mm long, of nearly equilateral triangles: about 1M triangles for
// segments = 340.
Kol::Bone::CapsuleShape Shape(std::size_t segments) {
    Kol::Bone::CapsuleShape shape;
    shape.radius = 14.0;
    shape.bottomZ = 0.0;
    shape.topZ = 400.0;
    shape.segments = segments;
    const double edge = 2.0 * 3.14159265358979 * shape.radius / static_cast<double>(segments);
    shape.capRings = static_cast<std::size_t>(3.14159265358979 / 2.0 * shape.radius / edge) + 1;
    shape.shaftRings = static_cast<std::size_t>(400.0 / edge) + 1;
    return shape;
}

// A slightly tilted square slab, 2 mm thick, across the shaft.
std::unique_ptr<MStlBase> Slab() {
    return Kol::Planning::PlanarPlanner::Plan({{L"A", {-30.0, -30.0, 195.0}},
                                               {L"B", {30.0, -30.0, 198.0}},
                                               {L"C", {30.0, 30.0, 201.0}},
                                               {L"D", {-30.0, 30.0, 198.0}}},
                                              2.0);
}

struct Fixture {
    std::unique_ptr<MStlBase> bone;
    std::unique_ptr<MStlBase> slab;
    Kol::Planning::BestFitPlane plane;
};

const Fixture& TheFixture(std::size_t segments) {
    static std::map<std::size_t, Fixture> fixtures;
    auto found = fixtures.find(segments);
    if (found == fixtures.end()) {
        Fixture fixture{Kol::Bone::SyntheticBone::Capsule(Shape(segments)), Slab(),
                        Kol::Planning::PlanarPlanner::FitPlane({{L"A", {-30.0, -30.0, 195.0}},
                                                                {L"B", {30.0, -30.0, 198.0}},
                                                                {L"C", {30.0, 30.0, 201.0}},
                                                                {L"D", {-30.0, 30.0, 198.0}}})};
        found = fixtures.emplace(segments, std::move(fixture)).first;
    }
    return found->second;
}

// The yardstick's own mesh building: corners welded by exact position, as the cut does.
Mesh BuildMesh(const MStlBase& bone) {
    const MStlHybrid::Soup soup(*bone.hybrid);
    const std::vector<float>& data = soup.Data();
    const std::size_t corners = data.size() / 3;
    std::vector<std::uint32_t> remap(corners);
    MExactWeld weld(corners);
    weld.Add(data.data(), corners, remap.data());
    std::vector<Point> points;
    points.reserve(weld.GetVertexCount());
    for (std::size_t v = 0; v < weld.GetVertexCount(); ++v) {
        points.emplace_back(weld.GetVertices()[3 * v], weld.GetVertices()[3 * v + 1],
                            weld.GetVertices()[3 * v + 2]);
    }
    std::vector<std::array<std::uint32_t, 3>> triangles(corners / 3);
    for (std::size_t corner = 0; corner < corners; ++corner) {
        triangles[corner / 3][corner % 3] = remap[corner];
    }
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
    return mesh;
}

void SetCounters(benchmark::State& state, const Fixture& fixture) {
    state.counters["triangles"] = static_cast<double>(fixture.bone->hybrid->GetTriangleCount());
}

void BM_CutBone(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    std::size_t fragments = 0;
    for (auto _ : state) {
        const Kol::Bone::BoneCut cut = Kol::Bone::BoneCutter::Cut(*fixture.bone, *fixture.slab, {});
        fragments = cut.fragments.size();
        benchmark::DoNotOptimize(cut.removed.volume);
    }
    SetCounters(state, fixture);
    state.counters["fragments"] = static_cast<double>(fragments);
}

void BM_ClipBoneByPlane(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    const auto& c = fixture.plane.centroid;
    const auto& n = fixture.plane.normal;
    const Kernel::Plane_3 plane(Point(c.x(), c.y(), c.z()), Kernel::Vector_3(n.x(), n.y(), n.z()));
    for (auto _ : state) {
        Mesh mesh = BuildMesh(*fixture.bone);
        const bool clipped = PMP::clip(mesh, plane, PMP::parameters::clip_volume(true));
        benchmark::DoNotOptimize(clipped);
        benchmark::DoNotOptimize(mesh.number_of_faces());
    }
    SetCounters(state, fixture);
}

// A cube of 12 triangles, 20 mm across, outward-oriented.
std::unique_ptr<MStlBase> Cube() {
    auto cube = std::make_unique<MStlBase>();
    const float h = 10.f;
    const MStlHybrid::Vertex p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h},
                                     {-h, -h, h},  {h, -h, h},  {h, h, h},  {-h, h, h}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& f : faces) {
        cube->hybrid->AddTriangle(p[f[0]], p[f[1]], p[f[2]]);
        cube->hybrid->AddTriangle(p[f[0]], p[f[2]], p[f[3]]);
    }
    return cube;
}

// What a cut costs per handler: the cube cut in two by a planar slab whose outline is N handlers
// round a circle wider than the cube, so that every handler adds sides to the cutting solid.
void BM_CutCubeBySlabOfNHandlers(benchmark::State& state) {
    const auto handlers = static_cast<std::size_t>(state.range(0));
    Kol::DataModel::HandlerMap outline;
    for (std::size_t i = 0; i < handlers; ++i) {
        const double angle = 2.0 * 3.14159265358979 * static_cast<double>(i) / static_cast<double>(handlers);
        outline.emplace(L"H" + std::to_wstring(i + 1),
                        MMVector<double, 3>{15.0 * std::cos(angle), 15.0 * std::sin(angle), 0.5});
    }
    const auto slab = Kol::Planning::PlanarPlanner::Plan(outline, 2.0);
    const auto cube = Cube();
    for (auto _ : state) {
        const Kol::Bone::BoneCut cut = Kol::Bone::BoneCutter::Cut(*cube, *slab, {});
        benchmark::DoNotOptimize(cut.removed.volume);
    }
    state.SetComplexityN(state.range(0));
    state.counters["slab_triangles"] = static_cast<double>(slab->hybrid->GetTriangleCount());
    // Seconds of one cut divided by the handlers.
    state.counters["per_handler"] =
        benchmark::Counter(static_cast<double>(handlers),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The guide with the default options (blade = the cut's 2 mm), or with the offset surfaces' detail
// (the wrapping's alpha) in tenths of a millimetre as the second argument, with what it gives: the
// largest seating gap (aim: offset 0.5 + 0.05) and the thinnest wall (aim: 3).
void BM_GuideOnBone(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    Kol::Bone::GuideCut cut;
    cut.slab = fixture.slab.get();
    cut.planePoint = fixture.plane.centroid;
    cut.planeNormal = fixture.plane.normal;
    cut.thickness = 2.0;
    Kol::Bone::GuideOptions options;
    if (state.range(1) > 0) {
        options.detail = static_cast<double>(state.range(1)) / 10.0;
    }
    Kol::Bone::Guide guide;
    for (auto _ : state) {
        guide = Kol::Bone::CuttingGuide::Make(*fixture.bone, cut, options);
        benchmark::DoNotOptimize(guide.volume);
    }
    SetCounters(state, fixture);
    state.counters["guide_triangles"] = static_cast<double>(guide.mesh->hybrid->GetTriangleCount());
    state.counters["seat_max"] = guide.seatingGapMax;
    state.counters["wall_min"] = guide.minimumWall;
}

BENCHMARK(BM_CutBone)->Arg(34)->Arg(340)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutCubeBySlabOfNHandlers)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_GuideOnBone)->Args({34, 0})->Args({340, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuideOnBone)
    ->Name("BM_GuideDetail")
    ->ArgsProduct({{340}, {4, 6, 10, 14}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipBoneByPlane)->Arg(34)->Arg(340)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
