// The planar planning tool on n handlers round a circle (convex) and on a star (concave, where ear
// clipping searches longest), against appending the same number of triangles to a fresh mesh.

#include "PlanarPlanner.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Kol::DataModel::HandlerMap;
using Kol::Planning::PlanarPlanner;

// Names keep the polygon's order: "H0000", "H0001", ...
HandlerMap Outline(std::size_t count, bool star) {
    HandlerMap handlers;
    const double pi = std::acos(-1.0);
    for (std::size_t i = 0; i < count; ++i) {
        const double angle = 2.0 * pi * static_cast<double>(i) / static_cast<double>(count);
        const double radius = star && i % 2 == 1 ? 12.0 : 25.0;
        std::wstring name = std::to_wstring(i);
        name.insert(0, 4 - std::min<std::size_t>(4, name.size()), L'0');
        handlers.emplace(L"H" + name, MMVector<double, 3>{radius * std::cos(angle), radius * std::sin(angle),
                                                          0.1 * std::sin(3 * angle)});
    }
    return handlers;
}

void Plan(benchmark::State& state, bool star) {
    const HandlerMap handlers = Outline(static_cast<std::size_t>(state.range(0)), star);
    for (auto _ : state) {
        auto mesh = PlanarPlanner::Plan(handlers, 2.0);
        benchmark::DoNotOptimize(mesh);
    }
    state.SetComplexityN(state.range(0));
}

void BM_PlanConvex(benchmark::State& state) {
    Plan(state, false);
}
void BM_PlanStar(benchmark::State& state) {
    Plan(state, true);
}

// The yardstick: the planner's output triangles appended to a fresh mesh one by one.
void BM_AppendSameTriangles(benchmark::State& state) {
    const auto planned = PlanarPlanner::Plan(Outline(static_cast<std::size_t>(state.range(0)), false), 2.0);
    std::vector<MStlHybrid::Triangle> triangles;
    for (std::size_t t = 0; t < planned->hybrid->GetTriangleCount(); ++t) {
        triangles.push_back(planned->hybrid->GetTriangle(t));
    }
    for (auto _ : state) {
        auto mesh = std::make_unique<MStlBase>();
        mesh->hybrid->Reserve(triangles.size());
        for (const auto& [a, b, c] : triangles) {
            mesh->hybrid->AddTriangle(a, b, c);
        }
        benchmark::DoNotOptimize(mesh);
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_PlanConvex)->RangeMultiplier(4)->Range(4, 1024)->Complexity();
BENCHMARK(BM_PlanStar)->RangeMultiplier(4)->Range(4, 1024)->Complexity();
BENCHMARK(BM_AppendSameTriangles)->RangeMultiplier(4)->Range(4, 1024)->Complexity();

BENCHMARK_MAIN();
