// `osteotomy show` and `render` on plans of many osteotomies, side by side with loading the same
// plan: showing every osteotomy, or one chosen with --index, must stay a small multiple of the load,
// at any count, and drawing them all linear (the complexity lines give the fitted order).

#include "CutRenderer.h"
#include "OsteotomyReport.h"
#include <PlanFile.h>
#include "PlanReport.h"
#include "PlanarPlanner.h"
#include <UIStl.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

using Kol::Plans::PlanFile;
using Kol::Tool::PlanReport;

QTemporaryDir& Directory() {
    static QTemporaryDir dir;
    return dir;
}

// A plan of count small planar cuts (four handlers, twelve triangles each), saved once per count.
QString PlanWith(std::size_t count) {
    static std::map<std::size_t, QString> saved;
    QString& path = saved[count];
    if (path.isEmpty()) {
        PlanFile plan;
        for (std::size_t i = 0; i < count; ++i) {
            const double x = static_cast<double>(i % 1000) * 30.0, y = static_cast<double>(i / 1000) * 30.0;
            Kol::DataModel::HandlerMap handlers{{L"A", {x, y, 10.0}},
                                                {L"B", {x + 20.0, y, 10.0}},
                                                {L"C", {x + 20.0, y + 20.0, 10.5}},
                                                {L"D", {x, y + 20.0, 10.0}}};
            auto mesh = Kol::Planning::PlanarPlanner::Plan(handlers, 1.5);
            plan.Add(std::make_unique<Kol::DataModel::UIOsteotomy>(L"Planar", std::move(handlers),
                                                                   std::move(mesh), 1.5));
        }
        path = Directory().filePath(QStringLiteral("plan-%1.xml").arg(count));
        plan.Save(path);
    }
    return path;
}

// Loads the plan of state.range(0) osteotomies and hands it to show (which does nothing for the
// load alone), as the command does, once per iteration.
template <typename Show> void LoadAndShow(benchmark::State& state, Show show) {
    const QString path = PlanWith(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const PlanFile plan = PlanFile::Load(path);
        auto shown = show(plan, path);
        benchmark::DoNotOptimize(shown);
    }
    state.SetComplexityN(state.range(0));
}

void BM_LoadPlan(benchmark::State& state) {
    LoadAndShow(state, [](const PlanFile& plan, const QString&) { return plan.ObjectCount(); });
}

void BM_LoadAndShowText(benchmark::State& state) {
    LoadAndShow(state, [](const PlanFile& plan, const QString& path) {
        return PlanReport::Text(plan, path, std::nullopt);
    });
}

void BM_LoadAndShowJson(benchmark::State& state) {
    LoadAndShow(state, [](const PlanFile& plan, const QString& path) {
        return PlanReport::Json(plan, path, std::nullopt);
    });
}

// --index N of the last osteotomy.
void BM_LoadAndShowLast(benchmark::State& state) {
    const auto last = static_cast<std::size_t>(state.range(0) - 1);
    LoadAndShow(state, [last](const PlanFile& plan, const QString& path) {
        return PlanReport::Text(plan, path, last);
    });
}

// The yardstick of the fault mended: finding each osteotomy's index by a scan of the whole plan,
// as show once did, is quadratic.
void BM_LoadAndShowTextScanPerOsteotomy(benchmark::State& state) {
    LoadAndShow(state, [](const PlanFile& plan, const QString&) {
        QString text;
        for (const Kol::DataModel::UIOsteotomy* osteotomy : plan.Osteotomies()) {
            const auto all = plan.Osteotomies();
            const auto index =
                static_cast<std::size_t>(std::find(all.begin(), all.end(), osteotomy) - all.begin());
            text += Kol::Tool::OsteotomyReport::Text(*osteotomy, index);
        }
        return text;
    });
}

// render of every osteotomy of the plan, oblique, 800x600: drawn faces, markers and legend.
void BM_LoadAndRenderAll(benchmark::State& state) {
    LoadAndShow(state, [](const PlanFile& plan, const QString& path) {
        std::vector<Kol::Render::CutRenderer::Item> items;
        const auto all = plan.Osteotomies();
        for (std::size_t i = 0; i < all.size(); ++i) {
            items.push_back({all[i], i});
        }
        return Kol::Render::CutRenderer::Render(items, {Kol::Render::View::Oblique}, QSize(800, 600), path);
    });
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BM_LoadPlan)->Apply(Sizes);
BENCHMARK(BM_LoadAndShowText)->Apply(Sizes);
BENCHMARK(BM_LoadAndShowJson)->Apply(Sizes);
BENCHMARK(BM_LoadAndShowLast)->Apply(Sizes);
BENCHMARK(BM_LoadAndRenderAll)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LoadAndShowTextScanPerOsteotomy)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

} // namespace

int main(int argc, char** argv) {
    // Pictures are drawn off screen; fonts need a QGuiApplication, not a display.
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Tavmir::RegisterUIStlCreator();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
