// Writing the 3-D view's page of a closed bone-like surface (welding, base64 of the arrays,
// three.js and the page's script around them), timed interleaved with encoding the same mesh as a
// binary STL in memory, the yardstick; the page's size against the STL's as a counter.

#include "support/Meshes.h"
#include <CaseView.h>
#include <FormatCodecs.h>
#include <MeshOutput.h>

#include <QBuffer>
#include <QByteArray>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

const MStlBase& Bone(std::size_t triangles) {
    static std::map<std::size_t, std::unique_ptr<MStlBase>> bones;
    auto& bone = bones[triangles];
    if (!bone) {
        bone = KolTest::MakeClosedSphere(triangles);
    }
    return *bone;
}

QByteArray Stl(const MStlBase& mesh) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Kol::MeshIO::MeshOutput out(buffer);
    Kol::MeshIO::WriteStl(out, MStlHybrid::Soup(*mesh.hybrid).Data());
    out.Finish();
    return bytes;
}

void BM_ViewPage(benchmark::State& state) {
    const MStlBase& bone = Bone(static_cast<std::size_t>(state.range(0)));
    Kol::View::CaseScene scene;
    scene.pieces = {{QStringLiteral("bone"), &bone, std::nullopt, QColor(236, 226, 198),
                     Kol::View::ScenePiece::Look::Opaque}};
    scene.views = Kol::View::CaseView::StandardViews({});
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray page = Kol::View::CaseView::Page(scene);
        size = page.size();
        benchmark::DoNotOptimize(page.constData());
    }
    state.counters["triangles"] = static_cast<double>(bone.hybrid->GetTriangleCount());
    state.counters["page_vs_stl_size"] = static_cast<double>(size) / static_cast<double>(Stl(bone).size());
}

void BM_ViewPage_x_stl(benchmark::State& state) {
    const MStlBase& bone = Bone(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const QByteArray stl = Stl(bone);
        benchmark::DoNotOptimize(stl.constData());
    }
}

BENCHMARK(BM_ViewPage)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewPage_x_stl)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
