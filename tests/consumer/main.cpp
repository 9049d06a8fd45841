// A host application's use of the library: start it, make an osteotomy, edit and commit it, hear
// the change, save it in a project file and open that again. Exit 0 when everything behaved.

#include <Library/Kol.DataModel.h>
#include <NotificationCenter.h>
#include <ProjectFile.h>
#include <UIOsteotomy.h>
#include <UIStl.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<MStlBase> Triangle(float size) {
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->AddTriangle({0.f, 0.f, 0.f}, {size, 0.f, 0.f}, {0.f, size, 0.f});
    return mesh;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Tavmir::RegisterUIStlCreator(); // the host's UI mesh
    Kol::DataModel::Init();

    using Kol::DataModel::UIOsteotomy;
    UIOsteotomy osteotomy(L"Planar", {{L"A", {0, 0, 0}}, {L"B", {10, 0, 0}}, {L"C", {0, 10, 0}}},
                          Triangle(10.f), 1.5);
    int heard = 0;
    Jask::NotificationCenterSync::GetDefaultCenter().AddObserver<Orba::IObject::GeometryChanged>(
        &osteotomy, [&heard](const auto&) { ++heard; });

    osteotomy.SetHandlerPosition(L"C", {0, 12, 0}); // the user drags C: pending
    const bool withdrawn = osteotomy.GetStlRepresentation().stl == nullptr;
    osteotomy.ReInit({{L"A", {0, 0, 0}}, {L"B", {10, 0, 0}}, {L"C", {0, 12, 0}}}, Triangle(12.f),
                     1.5); // recomputed

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.xml"));
    Tavmir::SAX::SaveProjectFile(path, {&osteotomy});
    const auto loaded = Tavmir::SAX::LoadProjectFile(path);
    const auto* reopened = loaded.size() == 1 ? dynamic_cast<const UIOsteotomy*>(loaded[0].get()) : nullptr;

    const bool ok = withdrawn && osteotomy.IsClean() && osteotomy.IsValid() && heard == 2 &&
                    reopened != nullptr &&
                    reopened->GetHandlerCoordinates() == osteotomy.GetHandlerCoordinates();
    std::printf("consumer: %s (heard %d changes, C at y = %g, reopened from the project file: %s)\n",
                ok ? "ok" : "FAILED", heard, osteotomy.GetHandlerCoordinates().at(L"C").y(),
                reopened != nullptr ? "yes" : "no");
    return ok ? 0 : 1;
}
