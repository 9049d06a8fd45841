// Saving and loading an osteotomy through the project file, side by side with writing and reading
// the same mesh as a binary STL file, plainly and durably (temporary file, flushed to disk, renamed
// into place). The closing lines give the ratios, the minor page faults per operation (first
// touches of fresh memory) and a load's peak memory measured in a fresh process against the
// standard form's bytes (36 per triangle).
//
// persistence_bench --peak-of=<file>: loads the file and prints the growth of the peak resident
// memory (Linux; used by the benchmark itself).

#include "support/Meshes.h"
#include <Base64.h>
#include <BaseObject.h>
#include <ProjectFile.h>
#include <UIOsteotomy.h>
#include <UIStl.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

namespace {

// Counters of this process from /proc (Linux); 0 where there is none.
std::uint64_t MinorFaults() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // Field 10, counted after the parenthesised command name.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 7 ? fields[7].toULongLong() : 0;
}

std::uint64_t StatusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').front().toULongLong();
        }
    }
    return 0;
}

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

// Minor page faults per iteration, as a counter.
class FaultCounter {
public:
    explicit FaultCounter(benchmark::State& state)
        : state(state)
        , start(MinorFaults()) {}
    ~FaultCounter() {
        state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - start),
                                                      benchmark::Counter::kAvgIterations);
    }
    FaultCounter(const FaultCounter&) = delete;
    FaultCounter& operator=(const FaultCounter&) = delete;

private:
    benchmark::State& state;
    std::uint64_t start;
};

void BM_ProjectFile_SaveLoad(benchmark::State& state) {
    const auto& osteotomy = Osteotomy(static_cast<std::size_t>(state.range(0)));
    const QString path = Directory().filePath(QStringLiteral("bench.kolproj"));
    {
        const FaultCounter faults(state);
        for (auto _ : state) {
            Tavmir::SAX::SaveProjectFile(path, {&osteotomy});
            auto objects = Tavmir::SAX::LoadProjectFile(path);
            benchmark::DoNotOptimize(objects.data());
        }
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}

// The two halves apart, for where the time goes.
void BM_ProjectFile_Save(benchmark::State& state) {
    const auto& osteotomy = Osteotomy(static_cast<std::size_t>(state.range(0)));
    const QString path = Directory().filePath(QStringLiteral("save.kolproj"));
    const FaultCounter faults(state);
    for (auto _ : state) {
        Tavmir::SAX::SaveProjectFile(path, {&osteotomy});
    }
}

void BM_ProjectFile_Load(benchmark::State& state) {
    const auto& osteotomy = Osteotomy(static_cast<std::size_t>(state.range(0)));
    const QString path = Directory().filePath(QStringLiteral("load.kolproj"));
    Tavmir::SAX::SaveProjectFile(path, {&osteotomy});
    const FaultCounter faults(state);
    for (auto _ : state) {
        auto objects = Tavmir::SAX::LoadProjectFile(path);
        benchmark::DoNotOptimize(objects.data());
    }
}

// File is QFile for a plain write, QSaveFile for an atomic and durable one as the project file's.
template <class File> void BM_BinaryStl_WriteRead(benchmark::State& state) {
    const MStlBase& mesh = MeshOf(static_cast<std::size_t>(state.range(0)));
    const QString path = Directory().filePath(QStringLiteral("bench.stl"));
    {
        const FaultCounter faults(state);
        for (auto _ : state) {
            WriteBinaryStl<File>(path, mesh);
            auto read = ReadBinaryStl(path);
            benchmark::DoNotOptimize(read.get());
        }
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}

// Encoding and decoding the arrays of a mesh of that many triangles (half as many vertices), on
// the portable path (0) or the vectorised one where the processor has it (1).
void BM_Base64_EncodeDecode(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 18;
    Tavmir::SAX::Base64::UsePortablePath(state.range(1) == 0);
    std::vector<unsigned char> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    }
    std::vector<char> text(Tavmir::SAX::Base64::EncodedSize(bytes));
    std::vector<unsigned char> back(Tavmir::SAX::Base64::Decoder::MaxDecoded(text.size()));
    for (auto _ : state) {
        Tavmir::SAX::Base64::Encode(data.data(), bytes, text.data());
        Tavmir::SAX::Base64::Decoder decoder(bytes);
        std::size_t produced = 0;
        if (!decoder.Feed(text.data(), text.size(), back.data(), produced) || !decoder.Finish()) {
            state.SkipWithError("decoding failed");
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.counters["vectorised"] = Tavmir::SAX::Base64::Vectorised() ? 1 : 0;
    Tavmir::SAX::Base64::UsePortablePath(false);
}

// Writing the standard form's bytes of that many triangles into fresh memory (every page touched
// for the first time, as a load's soup is) and into memory already touched: the difference is the
// cost of the first-touch page faults.
void BM_FreshMemory_Fill(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 36;
    const FaultCounter faults(state);
    for (auto _ : state) {
        const std::unique_ptr<char[]> fresh(new char[bytes]);
        std::memset(fresh.get(), 1, bytes);
        benchmark::DoNotOptimize(fresh.get());
    }
}

void BM_TouchedMemory_Fill(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 36;
    const std::unique_ptr<char[]> kept(new char[bytes]);
    std::memset(kept.get(), 0, bytes);
    const FaultCounter faults(state);
    for (auto _ : state) {
        std::memset(kept.get(), 1, bytes);
        benchmark::DoNotOptimize(kept.get());
    }
}

BENCHMARK(BM_FreshMemory_Fill)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TouchedMemory_Fill)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Base64_EncodeDecode)
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProjectFile_SaveLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectFile_Save)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProjectFile_Load)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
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
            const auto faults = run.counters.find("faults");
            row.faults = faults == run.counters.end() ? 0.0 : double(faults->second);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        PrintHostilePeaks();
        for (const auto& [args, row] : results) {
            const auto project = row.find("BM_ProjectFile_SaveLoad");
            const auto plain = row.find("BM_BinaryStl_WriteRead<QFile>");
            const auto atomic = row.find("BM_BinaryStl_WriteRead<QSaveFile>");
            if (project == row.end() || plain == row.end() || atomic == row.end()) {
                continue;
            }
            std::printf(
                "%s triangles: project save+load / STL write+read = %.2fx time (%.2fx against the "
                "durable STL: temporary file, flushed to disk, renamed), %.2fx file size (%.0f vs %.0f "
                "bytes); minor page faults per save+load %.0f, per plain STL %.0f, per durable STL %.0f\n",
                args.c_str(), project->second.time / plain->second.time,
                project->second.time / atomic->second.time, project->second.bytes / plain->second.bytes,
                project->second.bytes, plain->second.bytes, project->second.faults, plain->second.faults,
                atomic->second.faults);
            const auto save = row.find("BM_ProjectFile_Save");
            const auto load = row.find("BM_ProjectFile_Load");
            if (save != row.end() && load != row.end()) {
                std::printf("%s triangles: save %.2fx, load %.2fx of the durable STL write+read; faults per "
                            "save %.0f, "
                            "per load %.0f\n",
                            args.c_str(), save->second.time / atomic->second.time,
                            load->second.time / atomic->second.time, save->second.faults,
                            load->second.faults);
            }
            PrintPeak(args);
        }
    }

private:
    // A load in a fresh process: its peak resident memory against the standard form's bytes.
    // The growth of a fresh process's peak memory while it loads the file, in bytes; negative when
    // the probe failed.
    static double PeakOfLoad(const QString& path) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peak-of=") + path});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            return -1.0;
        }
        return child.readAllStandardOutput().trimmed().toDouble() * 1024.0;
    }

    static void PrintPeak(const std::string& args) {
        const std::size_t triangles = std::stoul(args);
        const QString path = Directory().filePath(QStringLiteral("peak.kolproj"));
        Tavmir::SAX::SaveProjectFile(path, {&Osteotomy(triangles)});
        const double grown = PeakOfLoad(path);
        if (grown < 0) {
            std::printf("%s triangles: the peak-memory probe failed\n", args.c_str());
            return;
        }
        const double standard = 36.0 * static_cast<double>(triangles);
        std::printf("%s triangles: a load's peak memory in a fresh process %.2fx the standard form's bytes "
                    "(%.1f MiB for %.1f MiB)\n",
                    args.c_str(), grown / standard, grown / 1048576.0, standard / 1048576.0);
    }

    // Hostile plans: the peak of their load against four times the file plus 64 MiB.
    static void PrintHostilePeaks() {
        const std::pair<const char*, std::string> bodies[] = {
            {"six names of 8 MB each", "<Osteotomy><Type>" + std::string(8000000, 'a') + "</Type><Label>" +
                                           std::string(8000000, 'b') + "</Label><Handlers>" +
                                           [] {
                                               std::string handlers;
                                               for (char name = 'A'; name < 'E'; ++name) {
                                                   handlers +=
                                                       "<Handler><Name>" + std::string(8000000, name) +
                                                       "</Name><Coordinate>1 2 3</Coordinate></Handler>";
                                               }
                                               return handlers;
                                           }() +
                                           "</Handlers></Osteotomy>"},
            {"8 MB of empty elements",
             [] {
                 std::string empty = "<Osteotomy>";
                 for (int i = 0; i < 2000000; ++i) {
                     empty += "<a/>";
                 }
                 return empty + "</Osteotomy>";
             }()},
            // Each is a whole osteotomy with its UI mesh: the objects' own memory, not the reader's.
            {"100k empty osteotomies", [] {
                 std::string empty;
                 for (int i = 0; i < 100000; ++i) {
                     empty += "<Osteotomy/>\n";
                 }
                 return empty;
             }()}};
        for (const auto& [name, body] : bodies) {
            const std::string text =
                "<?xml version=\"1.0\"?>\n<KolProject formatVersion=\"1\">" + body + "</KolProject>\n";
            const QString path = Directory().filePath(QStringLiteral("hostile.kolproj"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(text.data(), static_cast<qint64>(text.size())) !=
                    static_cast<qint64>(text.size())) {
                continue;
            }
            file.close();
            const double grown = PeakOfLoad(path);
            const double bound = 4.0 * static_cast<double>(text.size()) + 64.0 * 1048576.0;
            std::printf(
                "hostile plan, %s (%.1f MB): a load's peak memory %.1f MiB, %.2f of four times the file "
                "plus 64 MiB\n",
                name, static_cast<double>(text.size()) / 1e6, grown / 1048576.0, grown / bound);
        }
    }

    struct Row {
        double time = 0.0;
        double bytes = 0.0;
        double faults = 0.0;
        bool fromMedian = false;
    };
    std::map<std::string, std::map<std::string, Row>> results;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Tavmir::RegisterUIStlCreator();
    if (argc == 2 && std::strncmp(argv[1], "--peak-of=", 10) == 0) {
        // The growth of the peak over what the process held before the load, in KiB.
        const std::uint64_t before = StatusKiB("VmRSS:");
        const auto objects = Tavmir::SAX::LoadProjectFile(QString::fromLocal8Bit(argv[1] + 10));
        benchmark::DoNotOptimize(objects.data());
        std::printf("%llu\n", static_cast<unsigned long long>(StatusKiB("VmHWM:") - before));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
