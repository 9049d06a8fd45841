// One pending edit of an osteotomy with its announcement, against a Qt signal of the same fan-out
// as the yardstick. Prints the ratios at the end; "allocs" is allocations per iteration.

#include "support/AllocationHooks.h"
#include "support/Meshes.h"
#include <ObjectInterfaces.h>
#include <UIOsteotomy.h>
#include <UIStl.h>

#include <QCoreApplication>
#include <QObject>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Kol::DataModel::UIOsteotomy;

// The body of Changed() is generated by moc, which is why EditBench.moc is included at the end of
// the file.
class Emitter : public QObject {
    Q_OBJECT

signals:
    void Changed();
};

class Receiver : public QObject {
    Q_OBJECT

public:
    long heard = 0;

public slots:
    void OnChanged() { ++heard; }
};

// Divides the count by the iterations. Callers create the counter after their setup, right before
// the loop, and report before they clean up, so that neither is counted.
void ReportAllocations(benchmark::State& state, const KolTest::AllocationCounter& counter) {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(counter.Count()), benchmark::Counter::kAvgIterations);
}

// Moves the single handler once before returning, so the first timed edit already meets a pending
// handler and does not pay for starting the pending state.
std::unique_ptr<UIOsteotomy> MakePendingOsteotomy(const std::wstring& name) {
    auto osteotomy = std::make_unique<UIOsteotomy>(
        L"Planar", Kol::DataModel::HandlerMap{{name, {0.0, 0.0, 0.0}}}, KolTest::MakeTetrahedron(), 1.0);
    osteotomy->SetHandlerPosition(name, {1.0, 1.0, 1.0});
    return osteotomy;
}

// The default centers are shared by the whole process, so observers or jobs left by one benchmark
// would be paid for by the next. The observers also capture a local counter by reference and must
// be gone before the benchmark function returns.
void ClearCenters() {
    Jask::NotificationCenterSync::GetDefaultCenter().RemoveAllObservers();
    Jask::NotificationCenterAsync::GetDefaultCenter().RemoveAllObservers();
    Jask::NotificationCenterAsync::GetDefaultCenter().DiscardQueuedJobs();
}

// An edit of the pending handler with range(0) synchronous observers of GeometryChanged.
void BM_Edit_SyncObservers(benchmark::State& state) {
    ClearCenters();
    const std::wstring name = L"H";
    const std::unique_ptr<UIOsteotomy> osteotomy = MakePendingOsteotomy(name);
    long heard = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        Jask::NotificationCenterSync::GetDefaultCenter().AddObserver<Orba::IObject::GeometryChanged>(
            osteotomy.get(), [&heard](const auto&) { ++heard; });
    }
    MMVector<double, 3> position{2.0, 2.0, 2.0};
    const KolTest::AllocationCounter counter;
    for (auto _ : state) {
        osteotomy->SetHandlerPosition(name, position);
        benchmark::DoNotOptimize(heard);
    }
    ReportAllocations(state, counter);
    ClearCenters();
}
// The arguments become part of the run names, as in BM_Edit_SyncObservers/0, which main looks up
// for the ratios.
BENCHMARK(BM_Edit_SyncObservers)->Arg(0)->Arg(1);

// An edit of the pending handler with range(0) asynchronous observers of GeometryChanged, and the
// run of the job it queues.
void BM_Edit_AsyncObserversAndJob(benchmark::State& state) {
    ClearCenters();
    const std::wstring name = L"H";
    const std::unique_ptr<UIOsteotomy> osteotomy = MakePendingOsteotomy(name);
    Jask::NotificationCenterAsync& async = Jask::NotificationCenterAsync::GetDefaultCenter();
    long heard = 0;
    for (int64_t i = 0; i < state.range(0); ++i) {
        async.AddObserver<Orba::IObject::GeometryChanged>(osteotomy.get(),
                                                          [&heard](const auto&) { ++heard; });
    }
    MMVector<double, 3> position{2.0, 2.0, 2.0};
    const KolTest::AllocationCounter counter;
    for (auto _ : state) {
        osteotomy->SetHandlerPosition(name, position);
        // Run inside the timed loop, so the cost of delivery is included and jobs do not pile up
        // from one iteration to the next.
        async.RunQueuedJobs();
        benchmark::DoNotOptimize(heard);
    }
    ReportAllocations(state, counter);
    ClearCenters();
}
BENCHMARK(BM_Edit_AsyncObserversAndJob)->Arg(1);

// A Qt signal emitted to range(0) directly connected slots.
void BM_QtSignal_Direct(benchmark::State& state) {
    Emitter emitter;
    Receiver receiver;
    for (int64_t i = 0; i < state.range(0); ++i) {
        // Connecting the same pair again adds another connection, so the slot runs range(0) times
        // per emission; with 0 the signal has no listener.
        QObject::connect(&emitter, &Emitter::Changed, &receiver, &Receiver::OnChanged, Qt::DirectConnection);
    }
    const KolTest::AllocationCounter counter;
    for (auto _ : state) {
        emit emitter.Changed();
        benchmark::DoNotOptimize(receiver.heard);
    }
    ReportAllocations(state, counter);
}
BENCHMARK(BM_QtSignal_Direct)->Arg(0)->Arg(1);

// A Qt signal emitted to range(0) queued connections, and the event processing that calls them.
void BM_QtSignal_QueuedAndProcessed(benchmark::State& state) {
    Emitter emitter;
    Receiver receiver;
    for (int64_t i = 0; i < state.range(0); ++i) {
        QObject::connect(&emitter, &Emitter::Changed, &receiver, &Receiver::OnChanged, Qt::QueuedConnection);
    }
    const KolTest::AllocationCounter counter;
    for (auto _ : state) {
        emit emitter.Changed();
        // A queued connection only posts an event at the emission. This call delivers it without
        // an event loop, as RunQueuedJobs does for the asynchronous center.
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(receiver.heard);
    }
    ReportAllocations(state, counter);
}
BENCHMARK(BM_QtSignal_QueuedAndProcessed)->Arg(1);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(OO_Tabular) {}

    // Stores times under the run name, which has no aggregate suffix. The library reports the
    // single repetitions before their aggregates, so the median overwrites them. A run with an
    // error leaves no entry.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type == Run::RT_Iteration || median) && !run.error_occurred) {
                times[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints nothing if either benchmark has no stored time, for example when a filter left it
    // out, or if the yardstick's time is zero. A measured 50 against a yardstick of 20 prints
    // 2.50. Both times must be in the same unit, which holds while no benchmark here sets its own.
    void PrintRatio(const char* label, const std::string& measured, const std::string& yardstick) const {
        const auto a = times.find(measured);
        const auto b = times.find(yardstick);
        if (a != times.end() && b != times.end() && b->second > 0) {
            std::printf("%-52s %6.2f  (%s / %s)\n", label, a->second / b->second, measured.c_str(),
                        yardstick.c_str());
        }
    }

private:
    std::map<std::string, double> times;
};

} // namespace

// The application object comes first because the queued signals need it for their events. The
// ratios can only be printed after the run has filled the reporter, and the names passed to
// PrintRatio must match function and argument exactly, or the line is silently dropped.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Tavmir::RegisterUIStlCreator();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (time per edit / time per Qt emission, same fan-out):\n");
    reporter.PrintRatio("edit, no observer : direct signal, no slot", "BM_Edit_SyncObservers/0",
                        "BM_QtSignal_Direct/0");
    reporter.PrintRatio("edit, no observer : direct signal, one slot", "BM_Edit_SyncObservers/0",
                        "BM_QtSignal_Direct/1");
    reporter.PrintRatio("edit, one sync observer : direct signal, one slot", "BM_Edit_SyncObservers/1",
                        "BM_QtSignal_Direct/1");
    reporter.PrintRatio("edit + job, one async observer : queued signal", "BM_Edit_AsyncObserversAndJob/1",
                        "BM_QtSignal_QueuedAndProcessed/1");
    benchmark::Shutdown();
    return 0;
}

#include "EditBench.moc"
