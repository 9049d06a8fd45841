// The osteotomy tool: sets up the host, starts the library and shows an osteotomy of its own.

#include "Kol.DataModel/Library/Kol.DataModel.h"
#include "Kol.DataModel/UIOsteotomy.h"
#include "host/logging/LoggingManager.h"
#include "host/object/UIStl.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

// A closed tetrahedron, enough for the cut's display mesh.
std::unique_ptr<MStlBase> MakeTetrahedron() {
    auto mesh = std::make_unique<MStlBase>();
    const MStlHybrid::Vertex a(0.f, 0.f, 0.f), b(10.f, 0.f, 0.f), c(0.f, 10.f, 0.f), d(0.f, 0.f, 10.f);
    mesh->hybrid->AddTriangle(a, c, b);
    mesh->hybrid->AddTriangle(a, b, d);
    mesh->hybrid->AddTriangle(a, d, c);
    mesh->hybrid->AddTriangle(b, c, d);
    return mesh;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    Tavmir::RegisterUIStlCreator();
    auto& logging = Tavmir::LoggingManager::Instance();
    logging.AddSink(Tavmir::MakeStderrSink());
    logging.EnableLevel(Tavmir::Logger::Level(0), true);
    logging.EnableLevel(Tavmir::Logger::Level(5), true);
    Kol::DataModel::Init();

    Kol::DataModel::HandlerMap handlers{{L"Anterior", {0.0, 0.0, 12.0}},
                                        {L"Lateral", {11.0, 0.0, 0.0}},
                                        {L"Medial", {0.0, 10.0, 0.0}}};
    const Kol::DataModel::UIOsteotomy osteotomy(L"Planar", std::move(handlers), MakeTetrahedron(), 1.5);

    std::printf("type: %ls\n", osteotomy.GetType().c_str());
    for (const auto& [name, p] : osteotomy.GetHandlerCoordinates()) {
        std::printf("handler %ls: %g %g %g\n", name.c_str(), p.x(), p.y(), p.z());
    }
    std::printf("thickness: %g mm\n", osteotomy.GetThickness());
    std::printf("valid: %s\n", osteotomy.IsValid() ? "yes" : "no");
    BoundingBox3d box;
    osteotomy.GetBoundingBox(box);
    std::printf("bounding box: (%g %g %g) .. (%g %g %g)\n", box.min.x(), box.min.y(), box.min.z(), box.max.x(),
                box.max.y(), box.max.z());
    return 0;
}
