// Saving and loading an osteotomy through the project file, side by side with writing and reading
// the same mesh as a binary STL file. The closing lines give the ratios of the two.

#include "support/Meshes.h"
#include <BaseObject.h>
#include <ProjectFile.h>
#include <UIOsteotomy.h>
#include <UIStl.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <type_traits>

namespace {

QTemporaryDir& Directory() {
    static QTemporaryDir dir;
    return dir;
}

// One osteotomy per size, made once outside the timed loops.
const Kol::DataModel::UIOsteotomy& Osteotomy(std::size_t triangles) {
    static std::map<std::size_t, std::unique_ptr<Kol::DataModel::UIOsteotomy>> made;
    auto& slot = made[triangles];
    if (!slot) {
        Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}, {L"B", {4.0, 5.0, 6.0}}};
        slot = std::make_unique<Kol::DataModel::UIOsteotomy>(L"Planar", std::move(handlers),
                                                             KolTest::MakeClosedSphere(triangles), 1.5);
    }
    return *slot;
}

const MStlBase& MeshOf(std::size_t triangles) {
    return *Osteotomy(triangles).GetStlRepresentation().stl;
}

// STL is little-endian, as is every machine this runs on.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);

void AppendFloat(char*& out, float value) {
    std::memcpy(out, &value, 4);
    out += 4;
}

// Binary STL: 80-byte header, triangle count, then per triangle its normal, three vertices and a
// 16-bit attribute.
template <class File> void WriteBinaryStl(const QString& path, const MStlBase& mesh) {
    const std::vector<float>& soup = mesh.hybrid->GetStandardData();
    const std::size_t triangles = soup.size() / 9;
    std::vector<char> bytes(84 + 50 * triangles, '\0');
    char* out = bytes.data() + 80;
    const auto count = static_cast<quint32>(triangles);
    std::memcpy(out, &count, 4);
    out += 4;
    for (std::size_t t = 0; t < triangles; ++t) {
        const float* v = soup.data() + 9 * t;
        const float ax = v[3] - v[0], ay = v[4] - v[1], az = v[5] - v[2];
        const float bx = v[6] - v[0], by = v[7] - v[1], bz = v[8] - v[2];
        float nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (length > 0.0f) {
            nx /= length, ny /= length, nz /= length;
        }
        AppendFloat(out, nx);
        AppendFloat(out, ny);
        AppendFloat(out, nz);
        for (int i = 0; i < 9; ++i) {
            AppendFloat(out, v[i]);
        }
        out += 2;
    }
    File file(path);
    const auto size = static_cast<qint64>(bytes.size());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), size) != size) {
        throw std::runtime_error("cannot write the STL file");
    }
    if constexpr (std::is_same_v<File, QSaveFile>) {
        if (!file.commit()) {
            throw std::runtime_error("cannot save the STL file");
        }
    }
}

std::unique_ptr<MStlBase> ReadBinaryStl(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read the STL file");
    }
    const QByteArray bytes = file.readAll();
    const char* in = bytes.constData() + 80;
    quint32 triangles = 0;
    std::memcpy(&triangles, in, 4);
    in += 4;
    if (static_cast<std::size_t>(bytes.size()) != 84 + 50 * std::size_t{triangles}) {
        throw std::runtime_error("truncated STL file");
    }
    std::vector<float> soup(std::size_t{triangles} * 9);
    for (std::size_t t = 0; t < triangles; ++t) {
        std::memcpy(soup.data() + 9 * t, in + 12, 36);
        in += 50;
    }
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(std::move(soup));
    return mesh;
}

void BM_ProjectFile_SaveLoad(benchmark::State& state) {
    const auto& osteotomy = Osteotomy(static_cast<std::size_t>(state.range(0)));
    const QString path = Directory().filePath(QStringLiteral("bench.kolproj"));
    for (auto _ : state) {
        Tavmir::SAX::SaveProjectFile(path, {&osteotomy});
        auto objects = Tavmir::SAX::LoadProjectFile(path);
        benchmark::DoNotOptimize(objects.data());
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}

// File is QFile for a plain write, QSaveFile for an atomic and durable one as the project file's.
template <class File> void BM_BinaryStl_WriteRead(benchmark::State& state) {
    const MStlBase& mesh = MeshOf(static_cast<std::size_t>(state.range(0)));
    const QString path = Directory().filePath(QStringLiteral("bench.stl"));
    for (auto _ : state) {
        WriteBinaryStl<File>(path, mesh);
        auto read = ReadBinaryStl(path);
        benchmark::DoNotOptimize(read.get());
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}

BENCHMARK(BM_ProjectFile_SaveLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_BinaryStl_WriteRead, QFile)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_BinaryStl_WriteRead, QSaveFile)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The console report, then per size: project-file time and size over the STL's, from this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median stands for the size; otherwise the one run does.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            auto& row = results[run.run_name.args][run.run_name.function_name];
            if (row.fromMedian && !median) {
                continue;
            }
            row.fromMedian = median;
            row.time = run.GetAdjustedRealTime();
            const auto bytes = run.counters.find("bytes");
            row.bytes = bytes == run.counters.end() ? 0.0 : double(bytes->second);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [args, row] : results) {
            const auto project = row.find("BM_ProjectFile_SaveLoad");
            const auto plain = row.find("BM_BinaryStl_WriteRead<QFile>");
            const auto atomic = row.find("BM_BinaryStl_WriteRead<QSaveFile>");
            if (project == row.end() || plain == row.end() || atomic == row.end()) {
                continue;
            }
            std::printf("%s triangles: project save+load / STL write+read = %.2fx time (%.2fx against an STL "
                        "saved through QSaveFile as well), %.2fx file size (%.0f vs %.0f bytes)\n",
                        args.c_str(), project->second.time / plain->second.time,
                        project->second.time / atomic->second.time,
                        project->second.bytes / plain->second.bytes, project->second.bytes,
                        plain->second.bytes);
        }
    }

private:
    struct Row {
        double time = 0.0;
        double bytes = 0.0;
        bool fromMedian = false;
    };
    std::map<std::string, std::map<std::string, Row>> results;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Tavmir::RegisterUIStlCreator();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
