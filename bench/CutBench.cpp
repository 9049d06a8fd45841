// Cutting a long bone with the planar tool's slab against the yardstick of the same geometry
// library: a clip of the same bone by the slab's middle plane, from the same triangle soup. Both
// slabs, level (thinnest along z) and tilted; the cut on one core and on all, with the bone's
// checks made (cold) or remembered from an earlier cut (warm). Each cut's peak memory is measured
// inside the process, above what was resident before it, per byte of the bone's triangles.
// `--scaling` then cuts bones of 100k, 300k, 1M and 3M triangles and fits the exponent of time and
// memory against size.
// The cutting guide for the same plan on the same bone runs beside the cut.

#include "BoneCheckCache.h"
#include "BoneCutter.h"
#include "LongBone.h"
#include "CuttingGuide.h"
#include "PlanarPlanner.h"
#include "Platform.h"
#include "SyntheticBone.h"
#include <MExactWeld.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;

using Handlers = Kol::DataModel::HandlerMap;

// Square slabs 60 mm across and 2 mm thick across the shaft: level, or slightly tilted.
Handlers SlabHandlers(bool tilted) {
    if (tilted) {
        return {{L"A", {-30.0, -30.0, 195.0}}, {L"B", {30.0, -30.0, 198.0}},
                {L"C", {30.0, 30.0, 201.0}},   {L"D", {-30.0, 30.0, 198.0}}};
    }
    return {{L"A", {-30.0, -30.0, 198.0}}, {L"B", {30.0, -30.0, 198.0}},
            {L"C", {30.0, 30.0, 198.0}},   {L"D", {-30.0, 30.0, 198.0}}};
}

struct Fixture {
    std::unique_ptr<MStlBase> bone;
    std::unique_ptr<MStlBase> slab[2];
    Kol::Planning::BestFitPlane plane[2];
};

const Fixture& TheFixture(std::size_t segments) {
    static std::map<std::size_t, Fixture> fixtures;
    auto found = fixtures.find(segments);
    if (found == fixtures.end()) {
        Fixture fixture;
        fixture.bone = Kol::Bone::SyntheticBone::Capsule(KolBench::LongBone(segments));
        for (const bool tilted : {false, true}) {
            fixture.slab[tilted] = Kol::Planning::PlanarPlanner::Plan(SlabHandlers(tilted), 2.0);
            fixture.plane[tilted] = Kol::Planning::PlanarPlanner::FitPlane(SlabHandlers(tilted));
        }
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

void Clip(const Fixture& fixture, bool tilted) {
    const auto& c = fixture.plane[tilted].centroid;
    const auto& n = fixture.plane[tilted].normal;
    const Kernel::Plane_3 plane(Point(c.x(), c.y(), c.z()), Kernel::Vector_3(n.x(), n.y(), n.z()));
    Mesh mesh = BuildMesh(*fixture.bone);
    const bool clipped = PMP::clip(mesh, plane, PMP::parameters::clip_volume(true));
    benchmark::DoNotOptimize(clipped);
    benchmark::DoNotOptimize(mesh.number_of_faces());
}

unsigned AllCores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// A cache folder of the benchmark's own, which the warm runs fill first.
std::shared_ptr<const Kol::Bone::BoneCheckCache> WarmCache() {
    static QTemporaryDir folder;
    static const auto cache = std::make_shared<const Kol::Bone::BoneCheckCache>(folder.path());
    return cache;
}

struct Measured {
    std::size_t fragments = 0;
    double peakPerBoneByte = 0.0; // memory the cut added at its peak, per byte of the bone's soup
};

Measured CutOnce(const Fixture& fixture, bool tilted, unsigned jobs, bool warm) {
    Kol::Bone::CutOptions options;
    options.Jobs(jobs);
    if (warm) {
        options.CheckCache(WarmCache());
    }
    Kol::Platform::ReleaseFreeMemory(); // what the heap keeps free would hide the cut's own memory
    const std::uint64_t before = Kol::Platform::ResetPeakMemory() ? Kol::Platform::PeakMemoryBytes() : 0;
    const Kol::Bone::BoneCut cut = Kol::Bone::BoneCutter::Cut(*fixture.bone, *fixture.slab[tilted], {}, options);
    const std::uint64_t peak = Kol::Platform::PeakMemoryBytes();
    benchmark::DoNotOptimize(cut.removed.volume);
    Measured measured;
    measured.fragments = cut.fragments.size();
    const double boneBytes = 36.0 * static_cast<double>(fixture.bone->hybrid->GetTriangleCount());
    measured.peakPerBoneByte = before > 0 && peak > before ? static_cast<double>(peak - before) / boneBytes : 0.0;
    return measured;
}

void SetCounters(benchmark::State& state, const Fixture& fixture) {
    state.counters["triangles"] = static_cast<double>(fixture.bone->hybrid->GetTriangleCount());
}

// Arguments: segments, tilted, jobs (0: all cores), warm.
void BM_CutBone(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    const bool tilted = state.range(1) != 0;
    const unsigned jobs = state.range(2) == 0 ? AllCores() : static_cast<unsigned>(state.range(2));
    const bool warm = state.range(3) != 0;
    if (warm) {
        CutOnce(fixture, tilted, jobs, true); // the first cut of this bone fills the cache
    }
    Measured measured;
    double peak = 0.0;
    for (auto _ : state) {
        measured = CutOnce(fixture, tilted, jobs, warm);
        peak = std::max(peak, measured.peakPerBoneByte);
    }
    SetCounters(state, fixture);
    state.counters["fragments"] = static_cast<double>(measured.fragments);
    state.counters["jobs"] = jobs;
    state.counters["peak_x_bone"] = peak;
}

// Arguments: segments, tilted.
void BM_ClipBoneByPlane(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Clip(fixture, state.range(1) != 0);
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

// The guide on the tilted slab with the default options (blade = the cut's 2 mm), or with the offset
// surfaces' detail (the wrapping's alpha) in tenths of a millimetre as the second argument, with what it gives: the
// largest seating gap (aim: offset 0.5 + 0.05) and the thinnest wall (aim: 3).
void BM_GuideOnBone(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    Kol::Bone::GuideCut cut;
    cut.slab = fixture.slab[1].get();
    cut.planePoint = fixture.plane[1].centroid;
    cut.planeNormal = fixture.plane[1].normal;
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

BENCHMARK(BM_CutCubeBySlabOfNHandlers)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK(BM_ClipBoneByPlane)
    ->ArgNames({"segments", "tilted"})
    ->ArgsProduct({{34, 315}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuideOnBone)->Args({34, 0})->Args({315, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuideOnBone)
    ->Name("BM_GuideDetail")
    ->ArgsProduct({{315}, {4, 6, 10, 14}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutBone)
    ->ArgNames({"segments", "tilted", "jobs", "warm"})
    ->ArgsProduct({{34, 315}, {0, 1}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Least squares slope of log y against log x.
double Exponent(const std::vector<double>& x, const std::vector<double>& y) {
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += std::log(x[i]) / x.size();
        my += std::log(y[i]) / x.size();
    }
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (std::log(x[i]) - mx) * (std::log(y[i]) - my);
        sxx += (std::log(x[i]) - mx) * (std::log(x[i]) - mx);
    }
    return sxy / sxx;
}

// The tilted slab's cut on one core (cold) against the clip, at four sizes, medians of three.
void Scaling() {
    const std::size_t segments[] = {100, 172, 315, 545};
    std::vector<double> sizes, cutTimes, clipTimes, peaks;
    std::printf("\nscaling (tilted slab, one core, cold; medians of 3)\n%10s %10s %10s %8s %12s %10s\n", "triangles",
                "cut s", "clip s", "ratio", "peak MiB", "x bone");
    for (const std::size_t s : segments) {
        const Fixture& fixture = TheFixture(s);
        std::vector<double> cut, clip, peak;
        for (int r = 0; r < 3; ++r) {
            Measured measured;
            cut.push_back(Seconds([&] { measured = CutOnce(fixture, true, 1, false); }));
            clip.push_back(Seconds([&] { Clip(fixture, true); }));
            peak.push_back(measured.peakPerBoneByte);
        }
        const double n = static_cast<double>(fixture.bone->hybrid->GetTriangleCount());
        sizes.push_back(n);
        cutTimes.push_back(Median(cut));
        clipTimes.push_back(Median(clip));
        peaks.push_back(Median(peak) * 36.0 * n);
        std::printf("%10.0f %10.3f %10.3f %8.2f %12.1f %10.2f\n", n, cutTimes.back(), clipTimes.back(),
                    cutTimes.back() / clipTimes.back(), peaks.back() / (1 << 20), Median(peak));
    }
    const double bytesPerAdded = (peaks.back() - peaks.front()) / (sizes.back() - sizes.front());
    std::printf("fitted exponent: cut time n^%.2f, clip time n^%.2f, peak memory n^%.2f, %.0f B per added "
                "triangle\n",
                Exponent(sizes, cutTimes), Exponent(sizes, clipTimes), Exponent(sizes, peaks), bytesPerAdded);
}

} // namespace

int main(int argc, char** argv) {
    bool scaling = false;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scaling") == 0) {
            scaling = true;
        } else {
            arguments.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (scaling) {
        Scaling();
    }
    return 0;
}
