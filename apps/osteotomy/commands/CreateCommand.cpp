/*
 * Makes a new osteotomy and saves it in a plan, from handlers the user types or from the section
 * of a bone mesh. Create passes the typed form to CreateOsteotomy; with --bone, CreateFromBone
 * takes the bone's section in the chosen plane, covers its closed corners with an outline, plans a
 * Planar cut through the outline's handlers and saves it. In that path the plan path, thickness
 * and margin are checked before the bone is read, and the report comes after saving, so it
 * describes a plan that has been saved.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneInput.h"
#include "BoneReport.h"
#include "Console.h"
#include "JsonValues.h"
#include "OsteotomyReport.h"
#include "OutputFile.h"

#include <NumberText.h>
#include <PlanarPlanner.h>
#include <SectionCover.h>

namespace Kol::Tool {

namespace {

const QCommandLineOption kType(QStringLiteral("type"),
                               QStringLiteral("The osteotomy type, for example Planar (with --bone: Planar)."),
                               QStringLiteral("T"));
const QCommandLineOption kBone(QStringLiteral("bone"),
                               QStringLiteral("Compute the handlers from this bone mesh's section in the plane "
                                              "(--plane, --through or --at-length)."),
                               QStringLiteral("FILE"));
// The default makes Value(kMargin) usable when the option is absent. Create still refuses a
// --margin given without --bone, which relies on IsSet telling a given value from the default.
const QCommandLineOption kMargin(QStringLiteral("margin"),
                                 QStringLiteral("With --bone: how far the outline reaches beyond the section "
                                                "everywhere, in millimetres (default 5)."),
                                 QStringLiteral("MM"), QStringLiteral("5"));
const QCommandLineOption kHinge(QStringLiteral("hinge"),
                                QStringLiteral("With --bone: stop short so that a bridge of bone this many "
                                               "millimetres wide is left on the side --hinge-toward."),
                                QStringLiteral("MM"));
const QCommandLineOption kHingeToward(QStringLiteral("hinge-toward"),
                                      QStringLiteral("With --hinge: the side of the bridge, a direction X,Y,Z "
                                                     "(projected into the plane)."),
                                      QStringLiteral("X,Y,Z"));

// The thickness of a cut made from a bone when none is given: a saw blade's.
constexpr double kBoneCutThickness = 1.0;

void CreateFromBone(CommandLine& line, const QString& bonePath) {
    if (line.IsSet(Options::Handler) || line.IsSet(Options::Mesh)) {
        throw UsageError(QStringLiteral("--bone computes the handlers and the cut; give no --handler or --mesh"));
    }
    // Naming the type is optional here; Planar is accepted as a repetition of what --bone implies,
    // and another type is refused rather than ignored.
    if (line.IsSet(kType) && line.Value(kType) != QString::fromWCharArray(Planning::PlanarPlanner::TypeName)) {
        throw UsageError(QStringLiteral("--bone makes a Planar osteotomy, not \"%1\"").arg(line.Value(kType)));
    }
    if (line.IsSet(kHinge) != line.IsSet(kHingeToward)) {
        throw UsageError(QStringLiteral("--hinge MM and --hinge-toward X,Y,Z go together"));
    }
    if (line.IsSet(Options::Append) && line.IsSet(Options::ForcePlan)) {
        throw UsageError(QStringLiteral("give --append or --force, not both"));
    }
    // Settled before the bone is read: the output is held against the bone's path and the plan
    // path is checked, so a hopeless command costs no section.
    OutputFile::RefuseInput(line.Required(Options::Output), {bonePath});
    const QString planPath = CheckNewOsteotomyPlan(line);
    const double thickness = line.IsSet(Options::Thickness)
                                 ? Arguments::ParseNumber(line.Value(Options::Thickness), QStringLiteral("thickness"))
                                 : kBoneCutThickness;
    const double margin = Arguments::ParseNumber(line.Value(kMargin), QStringLiteral("--margin"));
    const bool hinged = line.IsSet(kHinge);
    // Without --hinge the zero width and zero direction are mere placeholders; the Cover branch
    // below does not read them.
    const double hinge = hinged ? Arguments::ParseNumber(line.Value(kHinge), QStringLiteral("--hinge")) : 0.0;
    const MMVector<double, 3> toward =
        hinged ? Arguments::ParsePoint(line.Value(kHingeToward), QStringLiteral("--hinge-toward")) : MMVector<double, 3>{};
    CheckThickness(planPath, thickness);

    BoneInput bone(bonePath);
    const Bone::Plane plane = bone.PlaneOf(line);
    const std::size_t shell = bone.ChosenShell(line);
    const Bone::BoneSection section = bone.Section(plane, shell);
    std::vector<Planning::PlanePoint> corners;
    // Only closed outlines give corners. A section made solely of open ones leaves the list empty,
    // and with nothing to enclose that is an error below.
    for (const Bone::PlanePoint& p : section.ClosedCorners()) {
        corners.push_back({p[0], p[1]});
    }
    if (corners.empty()) {
        throw InputError(QStringLiteral("%1: the plane %2 meets the bone only where its surface is open; a cut "
                                        "outline needs a closed section")
                             .arg(bonePath, BoneInput::Describe(plane)));
    }
    // The corners are coordinates along the section's own u and v, so the frame has to use these
    // same axes; with another pair the outline would be turned against the bone.
    const Planning::BestFitPlane frame{plane.point, section.u, section.v, plane.normal};
    Planning::CoverOutline outline;
    // A planning failure is turned into an input error that names the bone file; other exceptions
    // pass through unchanged.
    try {
        outline = hinged ? Planning::SectionCover::Hinged(frame, corners, margin, hinge, toward)
                        : Planning::SectionCover::Cover(frame, corners, margin);
    } catch (const Planning::PlanningError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(bonePath, error.what()));
    }
    // Mesh and stored osteotomy get the same handlers and thickness, which keeps the solid in step
    // with the values saved beside it. The handlers are copied rather than moved, as the report
    // below still counts them.
    std::unique_ptr<MStlBase> mesh = Planning::PlanarPlanner::Plan(outline.handlers, thickness);
    const SavedPlan saved = SaveNewOsteotomy(line, planPath,
                                          std::make_unique<DataModel::UIOsteotomy>(Planning::PlanarPlanner::TypeName,
                                                                                   DataModel::HandlerMap(outline.handlers), std::move(mesh),
                                                                                   thickness));
    if (line.IsSet(Options::Json)) {
        using Json = nlohmann::ordered_json;
        // JSON goes out as a single document, so the bone's details are handed to ReportCreated as
        // an extra object; the text form prints its own lines after that call.
        ReportCreated(planPath, saved.Added(), true,
                      Json{{"fromBone",
                            Json{{"file", bonePath.toStdString()},
                                 {"plane", Json{{"point", JsonPoint(plane.point)}, {"normal", JsonPoint(plane.normal)}}},
                                 {"shell", shell == 0 ? Json(nullptr) : Json(shell)},
                                 {"sectionArea", JsonNumber(section.area)},
                                 {"outlines", section.ClosedCount()},
                                 {"margin", JsonNumber(margin)},
                                 {"inset", JsonNumber(outline.inset)},
                                 {"hinge", outline.hinge ? Json{{"width", JsonNumber(*outline.hinge)},
                                                                {"toward", JsonPoint(toward)}}
                                                         : Json(nullptr)}}}});
        return;
    }
    ReportCreated(planPath, saved.Added(), false);
    QTextStream& out = Console::Out();
    out << planPath << ": handlers H1 to H" << outline.handlers.size() << " over the section of " << bonePath
        << (shell == 0 ? QString() : QStringLiteral(" (shell %1)").arg(shell)) << " in the plane "
        << BoneInput::Describe(plane) << " (" << BoneReport::SectionSummary(section) << ")\n";
    // Asks the outline, not the option, so the width shown is the one the outline itself holds.
    if (outline.hinge) {
        out << planPath << ": the cut stops short toward " << Common::NumberText::Point(toward) << ", leaving a bridge of bone "
            << Common::NumberText::Number(*outline.hinge) << " mm wide; elsewhere it reaches at least "
            << Common::NumberText::Number(margin) << " mm beyond the bone\n";
    } else {
        out << planPath << ": the outline reaches at least " << Common::NumberText::Number(margin)
            << " mm beyond the bone everywhere\n";
    }
}

void Create(CommandLine& line) {
    line.Positional(0, 0);
    if (const auto bone = line.Optional(kBone)) {
        CreateFromBone(line, *bone);
        return;
    }
    // These options mean nothing to typed handlers, so they are refused rather than silently
    // dropped. names().last() gives the long name where a short one is listed first.
    for (const QCommandLineOption& option : {kMargin, kHinge, kHingeToward, BoneOptions::Shell}) {
        if (line.IsSet(option)) {
            throw UsageError(QStringLiteral("--%1 goes with --bone").arg(option.names().last()));
        }
    }
    // --type is required only on this path, since --bone implies it.
    CreateOsteotomy(line, line.Required(kType), line.Optional(Options::Mesh), line.IsSet(Options::Json));
}

} // namespace

Command CreateCommand() {
    Command command{
        QStringLiteral("create"),
        QStringLiteral("-o PLAN --type T --handler NAME=X,Y,Z ... --thickness MM [--mesh FILE] | -o PLAN --bone BONE "
                       "<plane> [--margin MM] [--hinge MM --hinge-toward X,Y,Z] [--thickness MM]"),
        QStringLiteral("Make a plan with one osteotomy; without --mesh the planning tool computes the cut "
                       "(Planar: the handlers joined in natural name order, H2 before H10). With --bone the "
                       "handlers H1..Hn are computed from the bone's section in the plane (thickness 1 mm unless "
                       "given)."),
        Create, [](QCommandLineParser& p) {
            // Qt lists options in the help in the order they are added, so the plane options sit
            // between --bone and the ones that refine it.
            p.addOptions({Options::Output, kType, Options::Handler, Options::Thickness, Options::Mesh,
                          Options::Append, Options::ForcePlan, Options::Json, kBone});
            p.addOptions(BoneOptions::PlaneOptions());
            p.addOptions({kMargin, kHinge, kHingeToward, BoneOptions::Shell});
        }};
    command.valueCounts = BoneOptions::ValueCounts();
    return command;
}

} // namespace Kol::Tool
