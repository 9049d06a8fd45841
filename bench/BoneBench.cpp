// Planning on a bone of about a million triangles, each command's work timed interleaved with
// reading the bone file's bytes into fresh memory, the yardstick: `bone` (read, shells, exact
// crossing tests; and without the crossing tests), `section` (read, the section; with the shells
// found first as --at-length needs them) and `create --bone --plane` (read, section, the covering
// outline, the planar cut, the plan saved).

#include "BoneSection.h"
#include "BoneShells.h"
#include "MeshFile.h"
#include "PlanFile.h"
#include "PlanarPlanner.h"
#include "SectionCover.h"
#include "SyntheticBone.h"
#include <UIStl.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using Kol::Bone::BoneSection;
using Kol::Bone::BoneShells;
using Kol::Bone::Plane;

// A femur-sized capsule of nearly equilateral triangles, 28 mm across and 428 mm long: 1.17M
// triangles (as the cut benchmark's).
Kol::Bone::CapsuleShape Shape() {
    Kol::Bone::CapsuleShape shape;
    shape.radius = 14.0;
    shape.topZ = 400.0;
    shape.segments = 340;
    const double edge = 2.0 * 3.14159265358979 * shape.radius / static_cast<double>(shape.segments);
    shape.capRings = static_cast<std::size_t>(3.14159265358979 / 2.0 * shape.radius / edge) + 1;
    shape.shaftRings = static_cast<std::size_t>(400.0 / edge) + 1;
    return shape;
}

struct Files {
    Files() {
        const auto bone = Kol::Bone::SyntheticBone::Capsule(Shape());
        triangles = bone->hybrid->GetTriangleCount();
        stl = dir.filePath(QStringLiteral("bone.stl"));
        plan = dir.filePath(QStringLiteral("plan.xml"));
        Kol::MeshIO::MeshFile::Write(stl, *bone);
    }
    QTemporaryDir dir;
    QString stl, plan;
    std::size_t triangles = 0;
};

const Files& TheFiles() {
    static const Files files;
    return files;
}

double ReadBytes(const QString& path) {
    const auto start = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    const auto size = file.size();
    const std::unique_ptr<char[]> bytes(new char[static_cast<std::size_t>(size)]);
    if (file.read(bytes.get(), size) != size) {
        std::abort();
    }
    benchmark::DoNotOptimize(bytes.get());
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plane across the shaft, slightly tilted, as a planner takes one.
const Plane& CutPlane() {
    static const Plane plane = Plane::FromPointNormal({0.5, -0.3, 201.0}, {0.1, 0.05, 1.0});
    return plane;
}

void Against(benchmark::State& state, const std::function<void()>& work) {
    double workSeconds = 0.0, readSeconds = 0.0;
    for (auto _ : state) {
        readSeconds += ReadBytes(TheFiles().stl);
        const auto start = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        workSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["triangles"] = static_cast<double>(TheFiles().triangles);
    state.counters["read_s"] = readSeconds / static_cast<double>(state.iterations());
    state.counters["x_read"] = workSeconds / readSeconds;
}

void BM_Bone(benchmark::State& state) {
    Against(state, [] {
        const auto mesh = Kol::MeshIO::MeshFile::Read(TheFiles().stl);
        const BoneShells shells = BoneShells::Analyze(*mesh);
        benchmark::DoNotOptimize(shells.shells.front().volume);
    });
}

void BM_BoneWithoutCrossings(benchmark::State& state) {
    Against(state, [] {
        const auto mesh = Kol::MeshIO::MeshFile::Read(TheFiles().stl);
        const BoneShells shells = BoneShells::Analyze(*mesh, Kol::Bone::ShellOptions().Crossings(false));
        benchmark::DoNotOptimize(shells.shells.front().volume);
    });
}

// As `section --plane` does it: the shells are not needed to find the outlines.
void BM_Section(benchmark::State& state) {
    Against(state, [] {
        const auto mesh = Kol::MeshIO::MeshFile::Read(TheFiles().stl);
        const BoneSection section = BoneSection::Cut(*mesh, CutPlane());
        benchmark::DoNotOptimize(section.area);
    });
}

// As `section --at-length` or `--shell` do it: the shells found first (the axis, the shell's
// triangles).
void BM_SectionWithShells(benchmark::State& state) {
    Against(state, [] {
        const auto mesh = Kol::MeshIO::MeshFile::Read(TheFiles().stl);
        const BoneShells shells = BoneShells::Analyze(*mesh, Kol::Bone::ShellOptions().Crossings(false));
        const BoneSection section = BoneSection::Cut(*mesh, CutPlane(), &shells.shellOfTriangle);
        benchmark::DoNotOptimize(section.area);
    });
}

void BM_CreateFromBone(benchmark::State& state) {
    Against(state, [] {
        const auto mesh = Kol::MeshIO::MeshFile::Read(TheFiles().stl);
        const BoneSection section = BoneSection::Cut(*mesh, CutPlane());
        std::vector<Kol::Planning::PlanePoint> corners;
        for (const auto& p : section.ClosedCorners()) {
            corners.push_back({p[0], p[1]});
        }
        const Kol::Planning::CoverOutline outline = Kol::Planning::SectionCover::Cover(
            {section.plane.point, section.u, section.v, section.plane.normal}, corners, 5.0);
        auto cut = Kol::Planning::PlanarPlanner::Plan(outline.handlers, 1.0);
        Kol::Plans::PlanFile plan;
        plan.Add(std::make_unique<Kol::DataModel::UIOsteotomy>(L"Planar", Kol::DataModel::HandlerMap(outline.handlers),
                                                               std::move(cut), 1.0));
        plan.Save(TheFiles().plan);
    });
}

BENCHMARK(BM_Bone)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoneWithoutCrossings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Section)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SectionWithShells)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateFromBone)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Tavmir::RegisterUIStlCreator();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
