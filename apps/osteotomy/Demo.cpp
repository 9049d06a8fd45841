#include "Demo.h"

#include "BoneCutting.h"
#include "CorrectionFiles.h"
#include "CutFiles.h"
#include "NotificationTally.h"
#include "OsteotomyReport.h"
#include "PictureFile.h"
#include "PlanFile.h"
#include "UsageError.h"

#include <BoneCutter.h>
#include <Correction.h>
#include <CutRenderer.h>
#include <MeshFile.h>
#include <NumberText.h>
#include <OsteotomyComparison.h>
#include <PlanarPlanner.h>
#include <SyntheticBone.h>
#include <UIOsteotomy_AsFriend.h>

#include <QDir>
#include <QFileInfo>

namespace Kol::Tool {

namespace {

using Bone::BoneCutter;
using Bone::CapsuleShape;
using Bone::SyntheticBone;
using DataModel::HandlerMap;
using DataModel::UIOsteotomy;
using MeshIO::MeshFile;
using Planning::PlanarPlanner;
using Render::CutRenderer;
using Render::View;

// A planar cut across a bone, slightly tilted; H4 makes the outline concave.
HandlerMap DemoHandlers() {
    return {{L"H1", {-20.0, -12.0, 40.0}},
            {L"H2", {18.0, -14.0, 42.5}},
            {L"H3", {22.0, 10.0, 45.0}},
            {L"H4", {2.0, 2.0, 43.0}},
            {L"H5", {-18.0, 14.0, 41.5}}};
}

constexpr double kThickness = 2.0;

// A long bone under the cut: a capsule along z whose shaft the slab crosses whole.
CapsuleShape DemoBone() {
    CapsuleShape shape;
    shape.centerX = 9.0;
    shape.centerY = -5.0;
    shape.bottomZ = 10.0;
    shape.topZ = 80.0;
    shape.radius = 7.0;
    shape.segments = 64;
    shape.shaftRings = 35;
    shape.capRings = 8;
    return shape;
}

// A hinge cut for an opening wedge: a square slab, slightly tilted, across the bone's shaft but for
// a bridge of 3 mm at its far side.
HandlerMap HingeHandlers() {
    return {{L"A", {-10.0, -16.5, 44.0}}, {L"B", {13.0, -16.5, 45.2}}, {L"C", {13.0, 6.5, 45.2}},
            {L"D", {-10.0, 6.5, 44.0}}};
}

constexpr double kHingeThickness = 1.5;
constexpr double kOpeningDegrees = 8.0;

std::size_t Triangles(const UIOsteotomy& osteotomy) {
    return UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetTriangleCount();
}

QString Shown(const UIOsteotomy& osteotomy) {
    return osteotomy.GetStlRepresentation().stl != nullptr ? QStringLiteral("mesh shown")
                                                           : QStringLiteral("mesh withdrawn");
}

class StepPrinter {
public:
    StepPrinter(QTextStream& out, NotificationTally& tally)
        : out(out)
        , tally(tally) {}

    void operator()(const QString& step, const QString& what) {
        const NotificationTally::Counts counts = tally.Take();
        out << QStringLiteral("%1. %2 %3").arg(++number, 2).arg(step, -9).arg(what, -78)
            << QStringLiteral(" [sync %1, async %2]").arg(counts.sync).arg(counts.async) << "\n";
        out.flush();
    }

private:
    QTextStream& out;
    NotificationTally& tally;
    int number = 0;
};

} // namespace

QStringList Demo::Files() {
    return {QStringLiteral("plan.xml"),
            QStringLiteral("cut.stl"),
            QStringLiteral("cut.png"),
            QStringLiteral("bone.stl"),
            QStringLiteral("cut-bone/fragment-1.stl"),
            QStringLiteral("cut-bone/fragment-2.stl"),
            QStringLiteral("cut-bone/removed.stl"),
            QStringLiteral("cut-bone.png"),
            QStringLiteral("hinge.xml"),
            QStringLiteral("open-wedge/corrected.stl"),
            QStringLiteral("open-wedge/fixed.stl"),
            QStringLiteral("open-wedge/moved.stl"),
            QStringLiteral("open-wedge/gap.stl"),
            QStringLiteral("open-wedge.png")};
}

void Demo::Run(const QString& directory, QTextStream& out, bool force) {
    const QDir dir(directory);
    if (!force) {
        for (const QString& name : Files()) {
            const QFileInfo file(dir.filePath(name));
            if (file.exists() || file.isSymLink()) {
                throw InputError(
                    QStringLiteral("%1: the file exists; --force lets the demo replace its files")
                        .arg(file.filePath()));
            }
        }
    }
    if (!QDir().mkpath(directory)) {
        throw InputError(QStringLiteral("%1: the directory cannot be created").arg(directory));
    }
    NotificationTally tally;
    StepPrinter step(out, tally);
    out << "osteotomy demo: files in " << QDir::cleanPath(directory) << "/\n"
        << "[sync N, async M]: deliveries of GeometryChanged, ObjectChanged and BaseNotification that the "
           "step "
           "caused on the synchronous center and, through the queued jobs, on the asynchronous one\n";

    HandlerMap handlers = DemoHandlers();
    auto mesh = PlanarPlanner::Plan(handlers, kThickness);
    UIOsteotomy osteotomy(PlanarPlanner::TypeName, std::move(handlers), std::move(mesh), kThickness);
    step(QStringLiteral("create"),
         QStringLiteral("Planar, 5 handlers (concave outline), %1 mm, %2 triangles, valid %3")
             .arg(Common::NumberText::Number(kThickness))
             .arg(Triangles(osteotomy))
             .arg(osteotomy.IsValid() ? QStringLiteral("yes") : QStringLiteral("no")));

    const MMVector<double, 3> dragged{27.0, 15.0, 46.0};
    osteotomy.SetHandlerPosition(L"H3", dragged);
    step(QStringLiteral("drag"),
         QStringLiteral("H3 to %1: pending, %2, committed H3 still %3")
             .arg(Common::NumberText::Point(dragged), Shown(osteotomy),
                  Common::NumberText::Point(osteotomy.GetHandlerCoordinates().at(L"H3"))));

    HandlerMap recomputed = osteotomy.GetHandlerCoordinates();
    recomputed[L"H3"] = dragged;
    mesh = PlanarPlanner::Plan(recomputed, kThickness);
    osteotomy.ReInit(std::move(recomputed), std::move(mesh), kThickness);
    step(QStringLiteral("commit"),
         QStringLiteral("planar tool recomputed %1 triangles; ReInit: clean %2, %3")
             .arg(Triangles(osteotomy))
             .arg(osteotomy.IsClean() ? QStringLiteral("yes") : QStringLiteral("no"), Shown(osteotomy)));

    DataModel::UIOsteotomySnapshot snapshot = UIOsteotomy::AsFriend::MakeSnapshot(osteotomy);
    step(QStringLiteral("snapshot"),
         QStringLiteral("taken of the committed state (%1 mm, H3 at %2)")
             .arg(Common::NumberText::Number(osteotomy.GetThickness()),
                  Common::NumberText::Point(osteotomy.GetHandlerCoordinates().at(L"H3"))));

    osteotomy.SetThickness(5.0);
    step(QStringLiteral("edit"),
         QStringLiteral("thickness 5 mm requested: pending, %1").arg(Shown(osteotomy)));

    UIOsteotomy::AsFriend::ApplySnapshot(osteotomy, std::move(snapshot));
    step(QStringLiteral("restore"),
         QStringLiteral("snapshot applied: %1 mm, clean %2, %3; restoring announces nothing")
             .arg(Common::NumberText::Number(osteotomy.GetThickness()),
                  osteotomy.IsClean() ? QStringLiteral("yes") : QStringLiteral("no"), Shown(osteotomy)));

    const QString planPath = dir.filePath(QStringLiteral("plan.xml"));
    PlanFile plan;
    plan.Add(std::unique_ptr<UIOsteotomy>(osteotomy.Clone()));
    plan.Save(planPath);
    step(QStringLiteral("save"),
         QStringLiteral("%1 (%2 bytes)").arg(planPath).arg(QFileInfo(planPath).size()));

    const PlanFile loaded = PlanFile::Load(planPath);
    const auto osteotomies = loaded.Osteotomies();
    if (osteotomies.size() != 1) {
        throw std::runtime_error(planPath.toStdString() + ": the reloaded plan does not hold one osteotomy");
    }
    const std::string difference = Common::OsteotomyComparison::Difference(osteotomy, *osteotomies.front());
    if (!difference.empty()) {
        throw std::runtime_error(planPath.toStdString() +
                                 ": the reloaded osteotomy differs from the saved one: " + difference);
    }
    step(QStringLiteral("load"), QStringLiteral("%1: equal to the saved one, all %2 triangles bit for bit")
                                     .arg(QFileInfo(planPath).fileName())
                                     .arg(Triangles(*osteotomies.front())));

    const QString meshPath = dir.filePath(QStringLiteral("cut.stl"));
    const MStlBase& cut = *UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl();
    MeshFile::Write(meshPath, cut);
    const bool same = MeshFile::Read(meshPath)->hybrid->IsBitwiseEqual(*cut.hybrid);
    step(QStringLiteral("export"),
         QStringLiteral("%1: binary STL, %2 triangles, read back %3")
             .arg(meshPath)
             .arg(cut.hybrid->GetTriangleCount())
             .arg(same ? QStringLiteral("bit for bit equal") : QStringLiteral("DIFFERENT")));

    const QString picturePath = dir.filePath(QStringLiteral("cut.png"));
    const QSize size(800, 600);
    PictureFile::SavePng(
        CutRenderer::Render({{&osteotomy, 0}}, {View::Oblique}, size,
                            QStringLiteral("osteotomy demo: Planar cut, %1 mm, handlers H1 to H5\n%2")
                                .arg(Common::NumberText::Number(osteotomy.GetThickness()),
                                     OsteotomyReport::Plane(osteotomy))),
        picturePath);
    step(QStringLiteral("render"),
         QStringLiteral("%1: %2x%3, oblique view").arg(picturePath).arg(size.width()).arg(size.height()));

    const QString bonePath = dir.filePath(QStringLiteral("bone.stl"));
    const std::unique_ptr<MStlBase> bone = SyntheticBone::Capsule(DemoBone());
    MeshFile::Write(bonePath, *bone);
    const Bone::BoneCut boneCut =
        BoneCutter::Cut(*MeshFile::Read(bonePath), cut, osteotomy.GetCoordinateSystem());
    const QString cutDirectory = dir.filePath(QStringLiteral("cut-bone"));
    CutFiles(cutDirectory).Write(boneCut);
    step(QStringLiteral("cut bone"),
         BoneCutting::Caption(bonePath, boneCut) + QStringLiteral(" -> ") + cutDirectory);

    const QString bonePicturePath = dir.filePath(QStringLiteral("cut-bone.png"));
    PictureFile::SavePng(
        CutRenderer::Render({{&osteotomy, 0}}, {View::Oblique}, size,
                            QStringLiteral("osteotomy demo: the Planar cut applied to a long bone\n%1")
                                .arg(BoneCutting::Caption(bonePath, boneCut)),
                            BoneCutting::Pieces(boneCut)),
        bonePicturePath);
    step(QStringLiteral("draw cut"),
         QStringLiteral("%1: fragments in distinct colours with the cut").arg(bonePicturePath));

    // The hinge cut opened as a wedge, drawn with the moved part and the gap in their own colours.
    HandlerMap hingeHandlers = HingeHandlers();
    auto hingeMesh = PlanarPlanner::Plan(hingeHandlers, kHingeThickness);
    const auto hingePlane = PlanarPlanner::FitPlane(hingeHandlers);
    PlanFile hingePlan;
    hingePlan.Add(std::make_unique<UIOsteotomy>(PlanarPlanner::TypeName, std::move(hingeHandlers),
                                                std::move(hingeMesh), kHingeThickness));
    const QString hingePath = dir.filePath(QStringLiteral("hinge.xml"));
    hingePlan.Save(hingePath);
    const UIOsteotomy& hinge = *hingePlan.Osteotomies().front();
    Bone::PlannedCut planned;
    planned.solid = UIOsteotomy::AsFriend::GetUIStl(hinge).GetStl();
    planned.plane = {hingePlane.centroid, hingePlane.normal};
    planned.thickness = kHingeThickness;
    const Bone::CorrectedBone opened =
        Bone::Correction::OpenWedge(*MeshFile::Read(bonePath), planned, {kOpeningDegrees, {}, {}});
    const QString wedgeDirectory = dir.filePath(QStringLiteral("open-wedge"));
    const CorrectionFiles wedgeFiles(wedgeDirectory);
    wedgeFiles.Write(opened, false);
    const QString wedgePicturePath = dir.filePath(QStringLiteral("open-wedge.png"));
    PictureFile::SavePng(
        CutRenderer::Render({}, {View::Coronal}, size,
                            QStringLiteral("osteotomy demo: the hinge cut opened by %1 degrees\nthe part that stays, "
                                           "the moved part and the gap")
                                .arg(Common::NumberText::Number(kOpeningDegrees)),
                            wedgeFiles.Read().pieces),
        wedgePicturePath);
    step(QStringLiteral("opening"),
         QStringLiteral("hinge.xml opened %1 degrees: gap %2, %3 mm high -> open-wedge/, open-wedge.png")
             .arg(Common::NumberText::Number(kOpeningDegrees), BoneCutting::Volume(opened.gap.volume),
                  Common::NumberText::Fixed(opened.gapHeight, 2)));
}

} // namespace Kol::Tool
