/*
 * Walks one osteotomy through its life, from planning to a cut bone, and checks some results by
 * reading its own files back. Run checks the output names from Files first, then works through its
 * steps in a fixed order, since later ones use the osteotomy, plan, bone file and cut that earlier
 * ones left. It ends in BoneSteps, which reads the written bone again and plans a second cut from
 * the bone's section. Both report through one StepPrinter, which numbers the lines and adds the
 * notification counts from the shared tally. Failures leave as exceptions, so files of finished
 * steps stay on disk.
 */
#include "Demo.h"

#include "BoneCutting.h"
#include "BoneReport.h"
#include "CutFiles.h"
#include "NotificationTally.h"
#include "OsteotomyReport.h"
#include "OutputFile.h"
#include "PictureFile.h"
#include "PlanReport.h"
#include "UsageError.h"
#include "ViewPage.h"

#include <BoneCutter.h>
#include <BoneSection.h>
#include <BoneShells.h>
#include <CutRenderer.h>
#include <MeshFile.h>
#include <NumberText.h>
#include <OsteotomyComparison.h>
#include <PlanFile.h>
#include <PlanarPlanner.h>
#include <SectionCover.h>
#include <SectionRenderer.h>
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
using Plans::PlanFile;
using Render::CutRenderer;
using Render::View;

// A planar cut across a bone, slightly tilted; H4 makes the outline concave.
HandlerMap DemoHandlers() {
    // The edge from H3 to H5 would pass x = 2 at y = 12; H4 sits there at y = 2, so it pulls the
    // outline 10 mm inward. The heights run from 40 to 45, which gives the tilt.
    return {{L"H1", {-20.0, -12.0, 40.0}},
            {L"H2", {18.0, -14.0, 42.5}},
            {L"H3", {22.0, 10.0, 45.0}},
            {L"H4", {2.0, 2.0, 43.0}},
            {L"H5", {-18.0, 14.0, 41.5}}};
}

// Millimetres. The commit step passes the same value again, so only H3 changes there, and the
// later request for 5 mm is undone by the snapshot, which brings back 2.
constexpr double kThickness = 2.0;

// A long bone under the cut: a capsule along z whose shaft the slab crosses whole.
CapsuleShape DemoBone() {
    // Centre (9, -5) and radius 7 put the shaft at x from 2 to 16 and y from -12 to 2, inside the
    // outline of DemoHandlers both before and after H3 is dragged. Moving or widening the bone can
    // let the slab miss part of it, and then the two fragments named in Files would no longer come
    // out.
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

// Counts the triangles of the mesh the osteotomy holds, reached through AsFriend. The mesh is
// dereferenced without a test, so call this only on an osteotomy that has one, as after create,
// commit and load.
std::size_t Triangles(const UIOsteotomy& osteotomy) {
    return UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetTriangleCount();
}

// Tells whether the osteotomy currently offers a mesh for display: a null stl in its
// representation is reported as withdrawn. Run prints this after an edit and again after a commit
// or restore, so the change can be seen.
QString Shown(const UIOsteotomy& osteotomy) {
    return osteotomy.GetStlRepresentation().stl != nullptr ? QStringLiteral("mesh shown")
                                                           : QStringLiteral("mesh withdrawn");
}

// Prints one numbered line per finished step. It keeps references to the stream and the tally, so
// both must outlive it. Call it right after the work it names, because the counts it takes from
// the tally are shown as that step's own.
class StepPrinter {
public:
    StepPrinter(QTextStream& out, NotificationTally& tally)
        : out(out)
        , tally(tally) {}

    void operator()(const QString& step, const QString& what) {
        const NotificationTally::Counts counts = tally.Take();
        // The number is raised before printing, so the first line is 1. Negative widths pad on the
        // right: names to 9 characters, which just fits "draw cut" and "cut hinge", and
        // descriptions to 80. Longer text is not cut off, it only shifts the counts.
        out << QStringLiteral("%1. %2 %3").arg(++number, 2).arg(step, -9).arg(what, -80)
            << QStringLiteral(" [sync %1, async %2]").arg(counts.sync).arg(counts.async) << "\n";
        // Shows each line as soon as its step is done, and keeps it visible if a later step
        // throws.
        out.flush();
    }

private:
    QTextStream& out;
    NotificationTally& tally;
    int number = 0;
};

// Planning on the bone: what the bone is, its section halfway along, an opening-wedge cut planned
// from that section with a hinge, and the cut made.
template <typename Step> void BoneSteps(const QDir& dir, const QString& bonePath, Step& step) {
    using Common::NumberText;
    // The bone must already have been written to bonePath; Run does so in its "cut bone" step.
    const std::unique_ptr<MStlBase> bone = MeshFile::Read(bonePath);
    const Bone::BoneShells shells = Bone::BoneShells::Analyze(*bone);
    // A reference into shells, which therefore has to stay alive for as long as shell is used.
    const Bone::Shell& shell = shells.Main();
    step(QStringLiteral("bone"), QStringLiteral("%1: %2, %3, %4, %5 mm long along %6")
                                     .arg(QFileInfo(bonePath).fileName(),
                                          NumberText::Count(shells.shells.size(), QStringLiteral("shell"),
                                                            QStringLiteral("shells")),
                                          shells.IsSolid() ? QStringLiteral("solid") : QStringLiteral("not a solid"),
                                          BoneCutting::Volume(shell.volume), NumberText::Number(shell.length),
                                          NumberText::Point(shell.axes[0])));

    // 0.5 is the fraction of the shell's length at which the plane lies. The shell numbers per
    // triangle belong to this very mesh, so bone and shells must be passed as a pair.
    const Bone::BoneSection half = Bone::BoneSection::Cut(*bone, Bone::Plane::AtLength(shell, 0.5), &shells.shellOfTriangle);
    const QString sectionPath = dir.filePath(QStringLiteral("section.png"));
    PictureFile::Save(Render::SectionRenderer::Render(BoneReport::Picture(bonePath, half), QSize(800, 600)),
                      sectionPath);
    step(QStringLiteral("section"), QStringLiteral("halfway along: %1 -> %2").arg(BoneReport::SectionSummary(half), sectionPath));

    // Across the axis at 40% of its length, tilted 10 degrees, a hinge of 3 mm left toward +x.
    const Bone::Plane plane = Bone::Plane::AtLength(shell, 0.4, 10.0, MMVector<double, 3>{1, 0, 0});
    const Bone::BoneSection section = Bone::BoneSection::Cut(*bone, plane, &shells.shellOfTriangle);
    std::vector<Planning::PlanePoint> corners;
    // Bone and Planning each have their own point type for plane coordinates, so the corners are
    // copied over one by one.
    for (const Bone::PlanePoint& p : section.ClosedCorners()) {
        corners.push_back({p[0], p[1]});
    }
    const double hinge = 3.0, thickness = 1.0;
    // The corners are measured along section.u and section.v, so the frame given here has to be
    // that of the same section and plane; with another frame the handlers would land elsewhere in
    // space.
    const Planning::CoverOutline outline = Planning::SectionCover::Hinged(
        {plane.point, section.u, section.v, plane.normal}, corners, 5.0, hinge, MMVector<double, 3>{1, 0, 0});
    const QString hingePath = dir.filePath(QStringLiteral("hinge.xml"));
    PlanFile plan;
    // The handlers are copied, not moved, because PlanarPlanner::Plan reads the same map in this
    // call and the order in which arguments are evaluated is not fixed.
    plan.Add(std::make_unique<UIOsteotomy>(PlanarPlanner::TypeName, DataModel::HandlerMap(outline.handlers),
                                           PlanarPlanner::Plan(outline.handlers, thickness), thickness));
    plan.Save(hingePath);
    // The plan owns this osteotomy, so plan must live until the cut below is done.
    const UIOsteotomy& hinged = *plan.Osteotomies().front();
    // The percent sign after 40 stays as it is, since arg replaces only a percent sign followed by
    // a place number.
    step(QStringLiteral("plan"), QStringLiteral("%1: %2 handlers over the section at 40%, 10 deg tilt, %3 mm hinge on +x")
                                     .arg(QFileInfo(hingePath).fileName())
                                     .arg(hinged.GetHandlerCoordinates().size())
                                     .arg(NumberText::Number(*outline.hinge)));

    const Bone::BoneCut cut = BoneCutter::Cut(*bone, *UIOsteotomy::AsFriend::GetUIStl(hinged).GetStl(),
                                              hinged.GetCoordinateSystem());
    const QString cutDirectory = dir.filePath(QStringLiteral("cut-hinge"));
    CutFiles cutFiles(cutDirectory);
    cutFiles.Open({bonePath}, true); // the demo's own files were checked before its first step
    // The 0 is the index of the osteotomy in the plan just saved, which holds only this one.
    cutFiles.Write(cut, {hingePath, {0}, bonePath});
    // Files names a single fragment for this cut, in keeping with a hinge that holds the bone
    // together. If the geometry changes so that the bone separates, that list has to change too.
    step(QStringLiteral("cut hinge"), QStringLiteral("%1 %2, %3, %4 removed -> %5")
                                          .arg(cut.fragments.size())
                                          .arg(cut.fragments.size() == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"),
                                               cut.Separates() ? QStringLiteral("separated") : QStringLiteral("hinge kept"),
                                               BoneCutting::Volume(cut.removed.volume), cutDirectory));
}

} // namespace

// Run checks exactly these names before it writes, so a file added to a step must be added here as
// well, or it would escape the check made up front. The fragment names assume two pieces from the
// first cut and one from the hinged cut.
QStringList Demo::Files() {
    return {QStringLiteral("plan.xml"),
            QStringLiteral("cut.stl"),
            QStringLiteral("cut.png"),
            QStringLiteral("bone.stl"),
            QStringLiteral("cut-bone/fragment-1.stl"),
            QStringLiteral("cut-bone/fragment-2.stl"),
            QStringLiteral("cut-bone/removed.stl"),
            QStringLiteral("cut-bone/cut.json"),
            QStringLiteral("cut-bone.png"),
            QStringLiteral("cut-bone.html"),
            QStringLiteral("section.png"),
            QStringLiteral("hinge.xml"),
            QStringLiteral("cut-hinge/fragment-1.stl"),
            QStringLiteral("cut-hinge/removed.stl"),
            QStringLiteral("cut-hinge/cut.json")};
}

// All names are checked before the directory is made, so a refusal leaves nothing behind, not even
// an empty directory.
void Demo::Run(const QString& directory, QTextStream& out, bool force) {
    const QDir dir(directory);
    for (const QString& name : Files()) {
        const QString file = dir.filePath(name);
        try {
            OutputFile::Check(file, {}, force);
        } catch (const InputError&) {
            // Only a refusal because the file is there gets the demo's own message; other errors,
            // and those raised despite force, pass through unchanged. The isSymLink test is needed
            // because exists follows links and returns false for one whose target is gone.
            if (force || !(QFileInfo::exists(file) || QFileInfo(file).isSymLink())) {
                throw;
            }
            throw InputError(
                QStringLiteral("%1: the file exists; --force lets the demo replace its files").arg(file));
        }
    }
    if (!QDir().mkpath(directory)) {
        throw InputError(QStringLiteral("%1: the directory cannot be created").arg(directory));
    }
    // Created before the osteotomy, so that notifications are counted from its creation on.
    NotificationTally tally;
    StepPrinter step(out, tally);
    out << "osteotomy demo: files in " << QDir::cleanPath(directory) << "/\n"
        << "[sync N, async M]: deliveries of GeometryChanged, ObjectChanged and BaseNotification that the "
           "step "
           "caused on the synchronous center and, through the queued jobs, on the asynchronous one\n";

    HandlerMap handlers = DemoHandlers();
    // Plan must read the handlers before the next statement moves them into the osteotomy.
    auto mesh = PlanarPlanner::Plan(handlers, kThickness);
    UIOsteotomy osteotomy(PlanarPlanner::TypeName, std::move(handlers), std::move(mesh), kThickness);
    step(QStringLiteral("create"),
         QStringLiteral("Planar, 5 handlers (concave outline), %1 mm, %2 triangles, valid %3")
             .arg(Common::NumberText::Number(kThickness))
             .arg(Triangles(osteotomy))
             .arg(osteotomy.IsValid() ? QStringLiteral("yes") : QStringLiteral("no")));

    const MMVector<double, 3> dragged{27.0, 15.0, 46.0};
    // Only a request: the committed H3 remains at (22, 10, 45), which the step line prints beside
    // the new position.
    osteotomy.SetHandlerPosition(L"H3", dragged);
    step(QStringLiteral("drag"),
         QStringLiteral("H3 to %1: pending, %2, committed H3 still %3")
             .arg(Common::NumberText::Point(dragged), Shown(osteotomy),
                  Common::NumberText::Point(osteotomy.GetHandlerCoordinates().at(L"H3"))));

    // Starts from the committed map, which still has the old H3, and puts the dragged point in.
    // ReInit then takes handlers and mesh together, so the two always match.
    HandlerMap recomputed = osteotomy.GetHandlerCoordinates();
    recomputed[L"H3"] = dragged;
    mesh = PlanarPlanner::Plan(recomputed, kThickness);
    osteotomy.ReInit(std::move(recomputed), std::move(mesh), kThickness);
    step(QStringLiteral("commit"),
         QStringLiteral("planar tool recomputed %1 triangles; ReInit: clean %2, %3")
             .arg(Triangles(osteotomy))
             .arg(osteotomy.IsClean() ? QStringLiteral("yes") : QStringLiteral("no"), Shown(osteotomy)));

    // Taken before the thickness edit, so that it holds the 2 mm state the restore step returns
    // to. ApplySnapshot later consumes it by move, so it serves once.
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
    // The plan takes ownership of a clone, because the osteotomy itself is still needed for the
    // comparison, the export and the pictures.
    plan.Add(std::unique_ptr<UIOsteotomy>(osteotomy.Clone()));
    plan.Save(planPath);
    step(QStringLiteral("save"),
         QStringLiteral("%1 (%2 bytes)").arg(planPath).arg(QFileInfo(planPath).size()));

    // Must outlive osteotomies, whose entries point to what the plan holds; the view step at the
    // end still uses them.
    const PlanFile loaded = PlanFile::Load(planPath);
    const auto osteotomies = loaded.Osteotomies();
    if (osteotomies.size() != 1) {
        throw std::runtime_error(planPath.toStdString() + ": the reloaded plan does not hold one osteotomy");
    }
    // An empty text means no difference. A mismatch here is a failure of the demo itself and not
    // of the user's input, hence runtime_error in place of InputError.
    const std::string difference = Common::OsteotomyComparison::Difference(osteotomy, *osteotomies.front());
    if (!difference.empty()) {
        throw std::runtime_error(planPath.toStdString() +
                                 ": the reloaded osteotomy differs from the saved one: " + difference);
    }
    step(QStringLiteral("load"), QStringLiteral("%1: equal to the saved one, all %2 triangles bit for bit")
                                     .arg(QFileInfo(planPath).fileName())
                                     .arg(Triangles(*osteotomies.front())));

    const QString meshPath = dir.filePath(QStringLiteral("cut.stl"));
    // A reference to the osteotomy's own mesh, used again for the bone cut, so the osteotomy must
    // not be changed from here on.
    const MStlBase& cut = *UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl();
    MeshFile::Write(meshPath, cut);
    // The result only goes into the step line; unlike a mismatch after reloading the plan, a
    // difference does not stop the demo.
    const bool same = MeshFile::Read(meshPath)->hybrid->IsBitwiseEqual(*cut.hybrid);
    step(QStringLiteral("export"),
         QStringLiteral("%1: binary STL, %2 triangles, read back %3")
             .arg(meshPath)
             .arg(cut.hybrid->GetTriangleCount())
             .arg(same ? QStringLiteral("bit for bit equal") : QStringLiteral("DIFFERENT")));

    const QString picturePath = dir.filePath(QStringLiteral("cut.png"));
    const QSize size(800, 600);
    PictureFile::Save(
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
    // The bone is read back from its file, so the cut is made on the mesh that bonePath holds, the
    // same one BoneSteps reads later.
    const Bone::BoneCut boneCut =
        BoneCutter::Cut(*MeshFile::Read(bonePath), cut, osteotomy.GetCoordinateSystem());
    const QString cutDirectory = dir.filePath(QStringLiteral("cut-bone"));
    CutFiles cutFiles(cutDirectory);
    cutFiles.Open({bonePath}, true); // the demo's own files were checked above
    cutFiles.Write(boneCut, {planPath, {0}, bonePath});
    step(QStringLiteral("cut bone"),
         BoneCutting::Caption(bonePath, boneCut) + QStringLiteral(" -> ") + cutDirectory);

    const QString bonePicturePath = dir.filePath(QStringLiteral("cut-bone.png"));
    PictureFile::Save(
        CutRenderer::Render({{&osteotomy, 0}}, {View::Oblique}, size,
                            QStringLiteral("osteotomy demo: the Planar cut applied to a long bone\n%1")
                                .arg(BoneCutting::Caption(bonePath, boneCut)),
                            BoneCutting::Pieces(boneCut)),
        bonePicturePath);
    step(QStringLiteral("draw cut"),
         QStringLiteral("%1: fragments in distinct colours with the cut").arg(bonePicturePath));

    const QString viewPath = dir.filePath(QStringLiteral("cut-bone.html"));
    ViewPage::Meshes meshes;
    meshes.bone = ViewPage::Mesh{bonePath, bone.get()};
    // File names count from 1 and the fragments from 0: k = 0 pairs fragments[0] with Fragment(1).
    // The meshes are plain pointers into boneCut, which must live until the page is written.
    for (std::size_t k = 0; k < boneCut.fragments.size(); ++k) {
        meshes.fragments.push_back({cutFiles.Fragment(k + 1), boneCut.fragments[k].mesh.get()});
    }
    // A cut that removes nothing has an empty mesh here, and the page then gets no entry for it.
    if (boneCut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        meshes.removed = ViewPage::Mesh{cutFiles.Removed(), boneCut.removed.mesh.get()};
    }
    // ordered_json keeps the order of insertion, so "plan" comes before "cut" in the page's data.
    const nlohmann::ordered_json summary{{"plan", PlanReport::Document(loaded, planPath, std::nullopt)},
                                         {"cut", BoneCutting::Json(bonePath, boneCut, cutFiles)}};
    ViewPage::Write(ViewPage::Scene({{osteotomies.front(), 0}}, planPath, meshes, summary), viewPath);
    step(QStringLiteral("view"),
         QStringLiteral("%1: the cut bone in 3-D, to open in a browser").arg(viewPath));

    // Passing the same printer on lets the numbering continue from the steps above.
    BoneSteps(dir, bonePath, step);
}

} // namespace Kol::Tool
