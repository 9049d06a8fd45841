// Snapshots of an osteotomy whose mesh is a closed surface: time against a fresh allocation and
// memcpy of the mesh's standard-form bytes, and the heap a held snapshot takes against them.
// MakeSnapshot of an unchanged mesh copies the mesh's kept encoding; the first MakeSnapshot after
// a ReInit with a new mesh welds and encodes the mesh.
//
// Each timer holds what a host pays for the call and nothing else: the yardstick's allocation and
// copy without its release, MakeSnapshot without dropping the snapshot (a host keeps it), and
// ApplySnapshot with the release of the mesh it replaces (a host pays that in the call). Every
// array is new to each timed call, as it is to a host's first snapshot of a new mesh: the
// yardstick's and the soup's are too large for the allocator to keep between calls.

#include "support/AllocationHooks.h"
#include "support/Meshes.h"
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>
#include <UIStl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using Kol::DataModel::UIOsteotomy;
using Kol::DataModel::UIOsteotomySnapshot;
using Clock = std::chrono::steady_clock;

std::unique_ptr<UIOsteotomy> MakeOsteotomy(std::size_t triangles) {
    Tavmir::RegisterUIStlCreator();
    Kol::DataModel::HandlerMap handlers{{L"Start", {0.0, 0.0, 25.0}}, {L"End", {0.0, 0.0, -25.0}}};
    auto osteotomy = std::make_unique<UIOsteotomy>(L"Planar", std::move(handlers),
                                                   KolTest::MakeClosedSphere(triangles), 1.5);
    osteotomy->SetThickness(2.0);
    return osteotomy;
}

const std::vector<float>& StandardData(const UIOsteotomy& osteotomy) {
    return UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetStandardData();
}

// The yardstick: a fresh allocation and a memcpy of the standard-form bytes (freed untimed).
double TimeAllocAndCopy(const std::vector<float>& soup) {
    const auto start = Clock::now();
    std::unique_ptr<float[]> copy(new float[soup.size()]);
    std::memcpy(copy.get(), soup.data(), soup.size() * sizeof(float));
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    copy.reset();
    return seconds;
}

void SetCommonCounters(benchmark::State& state, const UIOsteotomy& osteotomy, double yardstick) {
    const std::size_t triangles = StandardData(osteotomy).size() / 9;
    state.SetComplexityN(static_cast<benchmark::IterationCount>(triangles));
    state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(triangles));
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["memcpy_s"] = yardstick / static_cast<double>(state.iterations());
}

// A snapshot taken (and dropped untimed).
double TimeMakeSnapshot(const UIOsteotomy& osteotomy) {
    const auto start = Clock::now();
    UIOsteotomySnapshot snapshot = UIOsteotomy::AsFriend::MakeSnapshot(osteotomy);
    benchmark::DoNotOptimize(&snapshot);
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Interleaves the snapshot with the yardstick, so that both see the same machine state. With
// new_mesh, each snapshot follows a ReInit with a new mesh (the same triangles in a soup never
// encoded before); otherwise the mesh is unchanged from one snapshot to the next.
void BM_MakeSnapshot(benchmark::State& state) {
    const auto osteotomy = MakeOsteotomy(static_cast<std::size_t>(state.range(0)));
    const bool newMesh = state.range(1) != 0;
    const std::vector<float> soup = StandardData(*osteotomy);
    double snapshotSeconds = 0.0, yardstick = 0.0;
    for (auto _ : state) {
        if (newMesh) { // not timed: only the manual times count
            auto mesh = std::make_unique<MStlBase>();
            mesh->hybrid->SetStandardData(soup);
            osteotomy->ReInit({{L"Start", {0.0, 0.0, 25.0}}, {L"End", {0.0, 0.0, -25.0}}}, std::move(mesh),
                              2.0);
        }
        yardstick += TimeAllocAndCopy(soup);
        const double seconds = TimeMakeSnapshot(*osteotomy);
        snapshotSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    SetCommonCounters(state, *osteotomy, yardstick);
    state.counters["x_alloc_memcpy"] = snapshotSeconds / yardstick;

    // The heap a held snapshot takes, everything of its record included.
    const std::size_t before = KolTest::AllocationHooks::LiveBytes();
    UIOsteotomySnapshot held = UIOsteotomy::AsFriend::MakeSnapshot(*osteotomy);
    const std::size_t heldBytes = KolTest::AllocationHooks::LiveBytes() - before;
    const double standardBytes = static_cast<double>(soup.size() * sizeof(float));
    state.counters["held_bytes"] = static_cast<double>(heldBytes);
    state.counters["standard_bytes"] = standardBytes;
    state.counters["held_vs_standard"] = static_cast<double>(heldBytes) / standardBytes;
}

// The snapshot put back on an osteotomy whose mesh has the same size (an undo point restored after
// an edit: the decoding reuses the mesh's room), or, with small_target, on one whose mesh is a
// tetrahedron (new room for the whole soup).
void BM_ApplySnapshot(benchmark::State& state) {
    const auto source = MakeOsteotomy(static_cast<std::size_t>(state.range(0)));
    const auto target = MakeOsteotomy(static_cast<std::size_t>(state.range(0)));
    const bool smallTarget = state.range(1) != 0;
    const std::vector<float> soup = StandardData(*source);
    double applySeconds = 0.0, yardstick = 0.0;
    for (auto _ : state) {
        if (smallTarget) { // not timed
            target->ReInit({{L"Start", {0.0, 0.0, 25.0}}}, KolTest::MakeTetrahedron(), 2.0);
        }
        UIOsteotomySnapshot snapshot = UIOsteotomy::AsFriend::MakeSnapshot(*source);
        yardstick += TimeAllocAndCopy(soup);
        const auto start = Clock::now();
        UIOsteotomy::AsFriend::ApplySnapshot(*target, std::move(snapshot));
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        applySeconds += seconds;
        state.SetIterationTime(seconds);
    }
    SetCommonCounters(state, *target, yardstick);
    state.counters["x_alloc_memcpy"] = applySeconds / yardstick;
}

void BM_AllocAndCopyStandardForm(benchmark::State& state) {
    const auto osteotomy = MakeOsteotomy(static_cast<std::size_t>(state.range(0)));
    const std::vector<float>& soup = StandardData(*osteotomy);
    double yardstick = 0.0;
    for (auto _ : state) {
        const double seconds = TimeAllocAndCopy(soup);
        yardstick += seconds;
        state.SetIterationTime(seconds);
    }
    SetCommonCounters(state, *osteotomy, yardstick);
}

void Sizes(benchmark::internal::Benchmark* bench) {
    bench->RangeMultiplier(10)->Range(10'000, 1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
    bench->Complexity(benchmark::oN);
}

// Sizes, each with the second argument (named name) 0 and 1.
template <const char* name> void SizesAndFlag(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"triangles", name});
    for (const long triangles : {10'000L, 100'000L, 1'000'000L}) {
        bench->Args({triangles, 0})->Args({triangles, 1});
    }
    bench->UseManualTime()->Unit(benchmark::kMillisecond);
}

constexpr char NewMesh[] = "new_mesh";
constexpr char SmallTarget[] = "small_target";

BENCHMARK(BM_MakeSnapshot)->Apply(SizesAndFlag<NewMesh>);
BENCHMARK(BM_ApplySnapshot)->Apply(SizesAndFlag<SmallTarget>);
BENCHMARK(BM_AllocAndCopyStandardForm)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
