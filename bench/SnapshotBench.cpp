// Snapshots of an osteotomy whose mesh is a closed surface: time against a fresh allocation and
// memcpy of the mesh's standard-form bytes, and the heap a held snapshot takes against them.
// MakeSnapshot of an unchanged mesh copies the mesh's kept encoding; the first MakeSnapshot after
// a ReInit with a new mesh welds and encodes the mesh.
//
// Each timer holds what a host pays for the call and nothing else: the yardstick's allocation and
// copy without its release, MakeSnapshot without dropping the snapshot (a host keeps it), and
// ApplySnapshot with the release of the mesh it replaces and of the spent snapshot. In the loops
// the allocator hands each call the pages that the call before it released, so a call's own
// arrays (the weld's, the codecs' blocks) are already touched there (see the faults counters);
// BM_FreshProcess runs each call once in a fresh process, where they are new, as they are to a
// host's first snapshot of a new mesh.
//
// snapshot_bench --fresh=<call>,<triangles>: runs that call once (used by the benchmark itself).

#include "support/AllocationHooks.h"
#include "support/Meshes.h"
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>
#include <UIStl.h>

#include <QCoreApplication>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// The process's minor page faults (first touches of fresh pages) from /proc (Linux); 0 elsewhere.
std::uint64_t MinorFaults() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The tenth field, the eighth after the parenthesised command name.
    std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 1)));
    std::string field;
    std::uint64_t faults = 0;
    for (int i = 0; i < 8 && fields >> field; ++i) {
        faults = i == 7 ? std::strtoull(field.c_str(), nullptr, 10) : 0;
    }
    return faults;
}

// The wall time of one call, and the page faults it took (both counted outside the clock).
struct Timed {
    double seconds = 0.0;
    std::uint64_t faults = 0;
};

template <class Call> Timed Time(Call&& call) {
    const std::uint64_t faults = MinorFaults();
    const auto start = Clock::now();
    call();
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, MinorFaults() - faults};
}

// Sums of the timed calls and of the yardsticks beside them, as counters.
struct Totals {
    Timed call, yardstick;
    void Add(const Timed& c, const Timed& y) {
        call.seconds += c.seconds, call.faults += c.faults;
        yardstick.seconds += y.seconds, yardstick.faults += y.faults;
    }
    void Report(benchmark::State& state) const {
        const auto n = static_cast<double>(state.iterations());
        state.counters["memcpy_s"] = yardstick.seconds / n;
        state.counters["x_alloc_memcpy"] = call.seconds / yardstick.seconds;
        state.counters["faults"] = static_cast<double>(call.faults) / n;
        state.counters["memcpy_faults"] = static_cast<double>(yardstick.faults) / n;
    }
};

const std::vector<float>& StandardData(const UIOsteotomy& osteotomy) {
    return UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetStandardData();
}

// The yardstick: a fresh allocation and a memcpy of the standard-form bytes (freed untimed).
Timed TimeAllocAndCopy(const std::vector<float>& soup) {
    std::unique_ptr<float[]> copy;
    return Time([&] {
        copy.reset(new float[soup.size()]);
        std::memcpy(copy.get(), soup.data(), soup.size() * sizeof(float));
        benchmark::DoNotOptimize(copy.get());
    });
}

void SetCommonCounters(benchmark::State& state, const UIOsteotomy& osteotomy) {
    const std::size_t triangles = StandardData(osteotomy).size() / 9;
    state.SetComplexityN(static_cast<benchmark::IterationCount>(triangles));
    state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(triangles));
    state.counters["triangles"] = static_cast<double>(triangles);
}

// A snapshot taken (and dropped untimed).
Timed TimeMakeSnapshot(const UIOsteotomy& osteotomy) {
    UIOsteotomySnapshot snapshot;
    return Time([&] {
        snapshot = UIOsteotomy::AsFriend::MakeSnapshot(osteotomy);
        benchmark::DoNotOptimize(&snapshot);
    });
}

// Interleaves the snapshot with the yardstick, so that both see the same machine state. With
// new_mesh, each snapshot follows a ReInit with a new mesh (the same triangles in a soup never
// encoded before); otherwise the mesh is unchanged from one snapshot to the next.
void BM_MakeSnapshot(benchmark::State& state) {
    const auto osteotomy = MakeOsteotomy(static_cast<std::size_t>(state.range(0)));
    const bool newMesh = state.range(1) != 0;
    const std::vector<float> soup = StandardData(*osteotomy);
    Totals totals;
    for (auto _ : state) {
        if (newMesh) { // not timed: only the manual times count
            auto mesh = std::make_unique<MStlBase>();
            mesh->hybrid->SetStandardData(soup);
            osteotomy->ReInit({{L"Start", {0.0, 0.0, 25.0}}, {L"End", {0.0, 0.0, -25.0}}}, std::move(mesh),
                              2.0);
        }
        const Timed yardstick = TimeAllocAndCopy(soup);
        const Timed snapshot = TimeMakeSnapshot(*osteotomy);
        totals.Add(snapshot, yardstick);
        state.SetIterationTime(snapshot.seconds);
    }
    SetCommonCounters(state, *osteotomy);
    totals.Report(state);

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
    Totals totals;
    for (auto _ : state) {
        if (smallTarget) { // not timed
            target->ReInit({{L"Start", {0.0, 0.0, 25.0}}}, KolTest::MakeTetrahedron(), 2.0);
        }
        UIOsteotomySnapshot snapshot = UIOsteotomy::AsFriend::MakeSnapshot(*source);
        const Timed yardstick = TimeAllocAndCopy(soup);
        // The consumed snapshot is dropped inside the timer: a host drops it right after.
        const Timed apply = Time([&] {
            UIOsteotomy::AsFriend::ApplySnapshot(*target, std::move(snapshot));
            snapshot = UIOsteotomySnapshot();
        });
        totals.Add(apply, yardstick);
        state.SetIterationTime(apply.seconds);
    }
    SetCommonCounters(state, *target);
    totals.Report(state);
}

void BM_AllocAndCopyStandardForm(benchmark::State& state) {
    const auto osteotomy = MakeOsteotomy(static_cast<std::size_t>(state.range(0)));
    const std::vector<float>& soup = StandardData(*osteotomy);
    Totals totals;
    for (auto _ : state) {
        const Timed yardstick = TimeAllocAndCopy(soup);
        totals.Add(yardstick, yardstick);
        state.SetIterationTime(yardstick.seconds);
    }
    SetCommonCounters(state, *osteotomy);
    totals.Report(state);
}

// --- a host's first call, in a fresh process -------------------------------------------------------

// 0: the first MakeSnapshot after a ReInit with a new mesh; 1: ApplySnapshot onto an osteotomy
// whose mesh has the same size; 2: onto one whose mesh is a tetrahedron.
constexpr int FreshCalls = 3;

// The child's part: one call on a fresh heap; prints its and the yardstick's seconds and faults.
int RunFreshCall(int call, std::size_t triangles) {
    const auto osteotomy = MakeOsteotomy(triangles);
    const auto target = MakeOsteotomy(triangles);
    if (call == 2) {
        target->ReInit({{L"Start", {0.0, 0.0, 25.0}}}, KolTest::MakeTetrahedron(), 2.0);
    }
    const std::vector<float> soup = StandardData(*osteotomy);
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(soup);
    osteotomy->ReInit({{L"Start", {0.0, 0.0, 25.0}}, {L"End", {0.0, 0.0, -25.0}}}, std::move(mesh), 2.0);
    Timed timed, yardstick;
    if (call == 0) {
        yardstick = TimeAllocAndCopy(soup);
        timed = TimeMakeSnapshot(*osteotomy);
    } else {
        UIOsteotomySnapshot snapshot = UIOsteotomy::AsFriend::MakeSnapshot(*osteotomy);
        // The pages that taking the snapshot released, taken up (and kept), so that the call's arrays
        // are new, as after a host's other work between an undo point and its use.
        std::vector<std::unique_ptr<char[]>> soaked;
        for (int i = 0; i < 512; ++i) {
            soaked.emplace_back(new char[std::size_t{64} << 10]);
            std::memset(soaked.back().get(), 1, std::size_t{64} << 10);
        }
        yardstick = TimeAllocAndCopy(soup);
        timed = Time([&] {
            UIOsteotomy::AsFriend::ApplySnapshot(*target, std::move(snapshot));
            snapshot = UIOsteotomySnapshot();
        });
    }
    std::printf("%.9f %llu %.9f %llu\n", timed.seconds, static_cast<unsigned long long>(timed.faults),
                yardstick.seconds, static_cast<unsigned long long>(yardstick.faults));
    return 0;
}

// One child process per iteration; the ratio is the median of the iterations' ratios.
void BM_FreshProcess(benchmark::State& state) {
    const QString argument = QStringLiteral("--fresh=%1,%2").arg(state.range(0)).arg(state.range(1));
    Totals totals;
    std::vector<double> ratios;
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {argument});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        std::istringstream out(child.readAllStandardOutput().toStdString());
        Timed call, yardstick;
        out >> call.seconds >> call.faults >> yardstick.seconds >> yardstick.faults;
        totals.Add(call, yardstick);
        ratios.push_back(call.seconds / yardstick.seconds);
        state.SetIterationTime(call.seconds);
    }
    totals.Report(state);
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2),
                     ratios.end());
    state.counters["x_alloc_memcpy"] = ratios[ratios.size() / 2];
    state.counters["triangles"] = static_cast<double>(state.range(1));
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
BENCHMARK(BM_FreshProcess)
    ->ArgNames({"call", "triangles"})
    ->ArgsProduct({{0, 1, 2}, {1'000'000}})
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strncmp(argv[1], "--fresh=", 8) == 0) {
        const std::string arguments = argv[1] + 8;
        const std::size_t comma = arguments.find(',');
        const int call = std::atoi(arguments.substr(0, comma).c_str());
        if (comma == std::string::npos || call < 0 || call >= FreshCalls) {
            return 2;
        }
        return RunFreshCall(call, std::strtoull(arguments.c_str() + comma + 1, nullptr, 10));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
