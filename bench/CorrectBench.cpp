// Opening a wedge about the hinge of a bounded cut against the cut of the same plan alone, on a
// long bone of about a million triangles.

#include "BoneCutter.h"
#include "Correction.h"
#include "PlanarPlanner.h"
#include "LongBone.h"
#include "SyntheticBone.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

// A slightly tilted square slab, 2 mm thick, across the shaft but for a bridge of 6 mm.
Kol::DataModel::HandlerMap Handlers() {
    // The four corners lie in one plane: z rises by 3 over the 48 mm along x and by 3 more along
    // y, 195 to 198 to 201. The slab ends at x = 8, so the bridge is on the +x side.
    return {{L"A", {-40.0, -24.0, 195.0}},
            {L"B", {8.0, -24.0, 198.0}},
            {L"C", {8.0, 24.0, 201.0}},
            {L"D", {-40.0, 24.0, 198.0}}};
}

struct Fixture {
    std::unique_ptr<MStlBase> bone;
    std::unique_ptr<MStlBase> slab;
    Kol::Bone::PlannedCut cut;
};

// Builds a fixture at the first request for a segment count and keeps it, so both benchmarks share
// one bone and its making stays outside the timed loops. A std::map never moves its elements, so
// earlier references stay valid when a size is added.
const Fixture& TheFixture(std::size_t segments) {
    static std::map<std::size_t, Fixture> fixtures;
    auto found = fixtures.find(segments);
    if (found == fixtures.end()) {
        Fixture fixture{Kol::Bone::SyntheticBone::Capsule(KolBench::LongBone(segments)),
                        Kol::Planning::PlanarPlanner::Plan(Handlers(), 2.0), {}};
        const auto plane = Kol::Planning::PlanarPlanner::FitPlane(Handlers());
        // The cut points at the slab without owning it. Moving the fixture into the map hands over
        // the unique_ptr but leaves the mesh where it is, so the pointer still holds.
        fixture.cut.solid = fixture.slab.get();
        fixture.cut.plane = {plane.centroid, plane.normal};
        fixture.cut.thickness = 2.0;
        found = fixtures.emplace(segments, std::move(fixture)).first;
    }
    return found->second;
}

void BM_CutHingePlan(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const Kol::Bone::BoneCut cut = Kol::Bone::BoneCutter::Cut(*fixture.bone, *fixture.slab, {});
        benchmark::DoNotOptimize(cut.removed.volume);
    }
    state.counters["triangles"] = static_cast<double>(fixture.bone->hybrid->GetTriangleCount());
}

void BM_OpenWedge(benchmark::State& state) {
    const Fixture& fixture = TheFixture(static_cast<std::size_t>(state.range(0)));
    double gap = 0.0;
    for (auto _ : state) {
        const Kol::Bone::CorrectedBone opened = Kol::Bone::Correction::OpenWedge(*fixture.bone, fixture.cut, {8.0, {}, {}});
        gap = opened.gap.volume;
        benchmark::DoNotOptimize(opened.corrected.volume);
    }
    state.counters["triangles"] = static_cast<double>(fixture.bone->hybrid->GetTriangleCount());
    state.counters["gap_mm3"] = gap;
}

// The argument is the segment count. Both lines use the same two values, so opening and cutting
// are compared on the same bones.
BENCHMARK(BM_CutHingePlan)->Arg(34)->Arg(340)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWedge)->Arg(34)->Arg(340)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
