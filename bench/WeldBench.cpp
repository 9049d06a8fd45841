// The exact weld of the host mesh against meshoptimizer's, side by side on the same soup: the
// weld with its welded vertex array, against meshopt_generateVertexRemap followed by
// meshopt_remapVertexBuffer (what gives the same two arrays). Closed spheres, once in the order
// they are built and once with their triangles shuffled (no locality for either hash table).

#include "support/Meshes.h"
#include <MExactWeld.h>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> Soup(std::size_t triangles, bool shuffled) {
    std::vector<float> soup = KolTest::MakeClosedSphere(triangles)->hybrid->GetStandardData();
    if (shuffled) {
        const std::size_t count = soup.size() / 9;
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
        std::vector<float> mixed(soup.size());
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&mixed[9 * i], &soup[9 * order[i]], 9 * sizeof(float));
        }
        soup.swap(mixed);
    }
    return soup;
}

double TimeMeshopt(const std::vector<float>& soup) {
    const std::size_t corners = soup.size() / 3;
    const auto start = Clock::now();
    std::unique_ptr<unsigned int[]> remap(new unsigned int[corners]);
    const std::size_t unique =
        meshopt_generateVertexRemap(remap.get(), nullptr, corners, soup.data(), corners, 3 * sizeof(float));
    std::unique_ptr<float[]> vertices(new float[3 * unique]);
    meshopt_remapVertexBuffer(vertices.get(), soup.data(), corners, 3 * sizeof(float), remap.get());
    benchmark::DoNotOptimize(vertices.get());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double TimeExactWeld(const std::vector<float>& soup) {
    const std::size_t corners = soup.size() / 3;
    const auto start = Clock::now();
    std::unique_ptr<std::uint32_t[]> indices(new std::uint32_t[corners]);
    MExactWeld weld(corners);
    weld.Add(soup.data(), corners, indices.get());
    benchmark::DoNotOptimize(weld.GetVertices());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times the exact weld, interleaved with meshoptimizer's on the same soup.
void BM_ExactWeld(benchmark::State& state) {
    const std::vector<float> soup = Soup(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    double weldSeconds = 0.0, meshoptSeconds = 0.0;
    for (auto _ : state) {
        meshoptSeconds += TimeMeshopt(soup);
        const double seconds = TimeExactWeld(soup);
        weldSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["triangles"] = static_cast<double>(soup.size() / 9);
    state.counters["meshopt_s"] = meshoptSeconds / static_cast<double>(state.iterations());
    state.counters["x_meshopt"] = weldSeconds / meshoptSeconds;
}

void Sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"triangles", "shuffled"});
    for (const long triangles : {100'000L, 1'000'000L}) {
        for (const long shuffled : {0L, 1L}) {
            bench->Args({triangles, shuffled});
        }
    }
    bench->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ExactWeld)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();
