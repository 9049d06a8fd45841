// Importing mesh files of a 1M-triangle closed surface (a binary STL, and a binary PLY of the same
// mesh with shared vertices as other programs write it), timed interleaved with reading the same
// file's bytes into memory, the yardstick.

#include "support/Meshes.h"
#include <MeshFile.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Append(QByteArray& out, const void* data, std::size_t size) {
    out.append(static_cast<const char*>(data), static_cast<int>(size));
}

// A binary PLY of the soup, its exactly equal vertices shared.
QByteArray WeldedPly(const std::vector<float>& soup) {
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> buckets;
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    for (std::size_t i = 0; i < soup.size(); i += 3) {
        std::uint32_t bits[3];
        std::memcpy(bits, &soup[i], sizeof bits);
        const std::uint64_t key =
            (std::uint64_t{bits[0]} * 0x9E3779B97F4A7C15ull) ^ (std::uint64_t{bits[1]} << 21) ^ bits[2];
        std::uint32_t index = static_cast<std::uint32_t>(vertices.size() / 3);
        bool found = false;
        for (const std::uint32_t candidate : buckets[key]) {
            if (std::memcmp(&vertices[3 * candidate], &soup[i], 12) == 0) {
                index = candidate;
                found = true;
                break;
            }
        }
        if (!found) {
            buckets[key].push_back(index);
            vertices.insert(vertices.end(), &soup[i], &soup[i] + 3);
        }
        indices.push_back(index);
    }
    QByteArray out = QByteArray("ply\nformat binary_little_endian 1.0\nelement vertex ") +
                     QByteArray::number(static_cast<qulonglong>(vertices.size() / 3)) +
                     "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                     QByteArray::number(static_cast<qulonglong>(indices.size() / 3)) +
                     "\nproperty list uchar int vertex_indices\nend_header\n";
    Append(out, vertices.data(), vertices.size() * sizeof(float)); // little-endian machines only
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const unsigned char three = 3;
        Append(out, &three, 1);
        Append(out, &indices[t], 12);
    }
    return out;
}

struct Files {
    Files() {
        const auto mesh = KolTest::MakeClosedSphere(1'000'000);
        stl = dir.filePath(QStringLiteral("sphere.stl"));
        ply = dir.filePath(QStringLiteral("sphere.ply"));
        triangles = mesh->hybrid->GetTriangleCount();
        Kol::MeshIO::MeshFile::Write(stl, *mesh);
        QFile file(ply);
        if (!file.open(QIODevice::WriteOnly) || file.write(WeldedPly(mesh->hybrid->GetStandardData())) < 0) {
            std::abort();
        }
    }
    QTemporaryDir dir;
    QString stl, ply;
    std::size_t triangles = 0;
};

const Files& TheFiles() {
    static const Files files;
    return files;
}

// Reads the file's bytes into `buffer`, or into fresh memory when it is null.
double ReadBytes(const QString& path, char* buffer) {
    const auto start = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    const auto size = file.size();
    std::unique_ptr<char[]> fresh(buffer == nullptr ? new char[static_cast<std::size_t>(size)] : nullptr);
    if (file.read(buffer != nullptr ? buffer : fresh.get(), size) != size) {
        std::abort();
    }
    benchmark::DoNotOptimize(buffer != nullptr ? buffer : fresh.get());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A zeroed soup of that many triangles, freed again: the least that producing the mesh costs.
double AllocateSoup(std::size_t triangles) {
    const auto start = Clock::now();
    {
        std::vector<float> soup(9 * triangles);
        benchmark::DoNotOptimize(soup.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Yardsticks: the bytes read into fresh memory (what reading a file costs a program), into a
// buffer that is already there (the copy alone, without first touching new pages), and those bytes
// plus a fresh soup of the mesh's size (the least an import does: read the input, fill the result).
void Import(benchmark::State& state, const QString& path) {
    double importSeconds = 0.0, freshSeconds = 0.0, reusedSeconds = 0.0, soupSeconds = 0.0;
    const std::unique_ptr<char[]> reused(new char[static_cast<std::size_t>(QFile(path).size())]);
    std::memset(reused.get(), 0, static_cast<std::size_t>(QFile(path).size()));
    for (auto _ : state) {
        freshSeconds += ReadBytes(path, nullptr);
        reusedSeconds += ReadBytes(path, reused.get());
        soupSeconds += AllocateSoup(TheFiles().triangles);
        const auto start = Clock::now();
        const auto mesh = Kol::MeshIO::MeshFile::Read(path);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(mesh.get());
        importSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["triangles"] = static_cast<double>(TheFiles().triangles);
    state.counters["file_bytes"] = static_cast<double>(QFile(path).size());
    state.counters["read_fresh_s"] = freshSeconds / iterations;
    state.counters["read_reused_s"] = reusedSeconds / iterations;
    state.counters["x_read_fresh"] = importSeconds / freshSeconds;
    state.counters["x_read_reused"] = importSeconds / reusedSeconds;
    state.counters["soup_s"] = soupSeconds / iterations;
    state.counters["x_read_fresh_and_soup"] = importSeconds / (freshSeconds + soupSeconds);
}

void BM_ImportBinaryStl(benchmark::State& state) {
    Import(state, TheFiles().stl);
}
void BM_ImportBinaryPly(benchmark::State& state) {
    Import(state, TheFiles().ply);
}

BENCHMARK(BM_ImportBinaryStl)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportBinaryPly)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
