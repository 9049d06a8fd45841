/*
 * Carries a planned correction through on a bone mesh, either opening a wedge at one cut or
 * closing the wedge between two. Correct drives it: Parse turns the options into a Request, Choose
 * or ChooseTwo picks the osteotomies, and Planned gathers each one's solid, frame, world-space
 * plane and thickness. The results folder is opened before the bone is read; then Bone::Correction
 * computes the result, the files are written and Print reports them. After the choice, one or two
 * chosen osteotomies tell opening from closing, so that count has to agree with Request::degrees.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneCutting.h"
#include "Console.h"
#include "CorrectionFiles.h"
#include "CutFiles.h"
#include "TerminalProgress.h"

#include <Correction.h>
#include <NumberText.h>
#include <PlannerRegistry.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace Kol::Tool {

namespace {

using Common::NumberText;
using Json = nlohmann::ordered_json;

const QCommandLineOption
    kResultDirectory({QStringLiteral("o"), QStringLiteral("output")},
                     QStringLiteral("The folder for the result files, the correction's own (made if missing)."),
                     QStringLiteral("DIR"));
// The 45 is written out here and in Parse's message, while the check uses
// Bone::Correction::MostDegrees; a new limit has to be changed in all three places.
const QCommandLineOption kOpen(QStringLiteral("open"),
                               QStringLiteral("Open a wedge by DEG degrees (more than 0, at most 45) about the hinge "
                                              "of bone that the osteotomy's cut leaves."),
                               QStringLiteral("DEG"));
const QCommandLineOption
    kClose(QStringLiteral("close"),
           QStringLiteral("Close the wedge between two osteotomies (--index given twice, or the plan's two) about "
                          "the line where their cut faces meet."));
const QCommandLineOption kHingeAxis(
    QStringLiteral("hinge-axis"),
    QStringLiteral("The hinge of an opening wedge: a point X,Y,Z and a direction DX,DY,DZ in the cut's plane "
                   "(found from the cut when not given: the slab's edge inside the bone)."),
    QStringLiteral("POINT DIRECTION"));
const QCommandLineOption kMoveSide(QStringLiteral("move-side"),
                                   QStringLiteral("Move the part on the side of the cut that this vector points "
                                                  "to (by default the smaller part moves)."),
                                   QStringLiteral("X,Y,Z"));
const QCommandLineOption kReplaceResults(QStringLiteral("force"),
                                         QStringLiteral("Replace the results of an earlier correction."));

QString Triangles(std::size_t count) {
    return NumberText::Count(count, QStringLiteral("triangle"), QStringLiteral("triangles"));
}

Json Array(const Bone::Point3& p) {
    return Json::array({p.x(), p.y(), p.z()});
}

// Euclidean length: (3, 4, 0) gives 5. Parse compares it with exactly zero to refuse vectors that
// have no direction, and Print uses it for the distance moved.
double Length(const Bone::Point3& v) {
    return std::sqrt(v.x() * v.x() + v.y() * v.y() + v.z() * v.z());
}

// The osteotomy's committed cut and its plane in world coordinates.
Bone::PlannedCut Planned(const Chosen& chosen, const QString& planPath) {
    const auto index = static_cast<int>(chosen.index);
    Bone::PlannedCut cut;
    // Checked as cut checks it; the solid of one osteotomy is its own mesh, held by the plan.
    cut.solid = BoneCutting::SolidOf({{&chosen.osteotomy, chosen.index}}, planPath).mesh;
    // A type with no registered planner and a planner that finds no plane both leave this empty,
    // and so end in the same error below. The committed coordinates are used, so a pending edit
    // does not shift the plane away from the committed solid.
    const Planning::Planner* planner = Planning::PlannerRegistry::Find(chosen.osteotomy.GetType());
    const auto plane = planner != nullptr ? planner->CutPlane(chosen.osteotomy.GetHandlerCoordinates())
                                          : std::nullopt;
    if (!plane) {
        throw InputError(QStringLiteral("%1: osteotomy %2 (type \"%3\") has no cut plane; a correction turns "
                                        "about a planar cut")
                             .arg(planPath)
                             .arg(index)
                             .arg(QString::fromStdWString(chosen.osteotomy.GetType())));
    }
    cut.frame = chosen.osteotomy.GetCoordinateSystem();
    const MCoordinateSystem& f = cut.frame;
    const auto& c = plane->centroid;
    const auto& n = plane->normal;
    // CutPlane answers in the osteotomy's own frame. The point gets the origin added, but the
    // normal is a direction and is only turned: with the origin at (10, 0, 0) and axes along the
    // world's, a centroid (1, 2, 3) becomes (11, 2, 3) while a normal (0, 0, 1) stays as it is.
    for (std::size_t i = 0; i < 3; ++i) {
        cut.plane.point[i] = f.origin[i] + c.x() * f.xAxis[i] + c.y() * f.yAxis[i] + c.z() * f.zAxis[i];
        cut.plane.normal[i] = n.x() * f.xAxis[i] + n.y() * f.yAxis[i] + n.z() * f.zAxis[i];
    }
    cut.thickness = chosen.osteotomy.GetThickness();
    return cut;
}

// --close: the two osteotomies that --index names twice, or the plan's only two.
std::vector<Chosen> ChooseTwo(const PlanFile& plan, const QString& path, const CommandLine& line) {
    const std::vector<DataModel::UIOsteotomy*> all = plan.Osteotomies();
    const QStringList given = line.Values(Options::Index);
    std::vector<Chosen> chosen;
    // Without --index the choice is clear only when the plan holds exactly two; one or three would
    // leave it open, so the user is asked to name them.
    if (given.isEmpty()) {
        if (all.size() != 2) {
            throw UsageError(QStringLiteral("%1: the plan holds %2; --close takes two: choose them with --index A "
                                            "--index B")
                                 .arg(path, Osteotomies(all.size())));
        }
        return {{*all[0], 0}, {*all[1], 1}};
    }
    if (given.size() != 2) {
        throw UsageError(QStringLiteral("--close takes two osteotomies: give --index twice"));
    }
    // The order of the command line is kept, so --index 3 --index 1 makes osteotomy 3 the first
    // cut passed to CloseWedge.
    for (const QString& text : given) {
        const auto index = static_cast<std::size_t>(Arguments::ParseIndex(text));
        if (index >= all.size()) {
            throw InputError(QStringLiteral("%1: --index %2 is out of range; the plan holds %3 (0 to %4)")
                                 .arg(path)
                                 .arg(index)
                                 .arg(Osteotomies(all.size()))
                                 .arg(all.size() - 1));
        }
        chosen.push_back({*all[index], index});
    }
    if (chosen[0].index == chosen[1].index) {
        throw InputError(QStringLiteral("--close takes two different osteotomies; --index %1 is given twice")
                             .arg(chosen[0].index));
    }
    return chosen;
}

// What Parse read from the options. Set degrees mean an opening wedge and empty ones a closing
// wedge; Parse lets through exactly one of the two, so Correct can test degrees alone. An empty
// hinge or moveSide leaves the choice to Bone::Correction.
struct Request {
    std::optional<double> degrees; // --open
    std::optional<Bone::Axis> hinge;
    std::optional<Bone::Point3> moveSide;
};

// The values of the command line, checked before any file is read.
Request Parse(const CommandLine& line) {
    if (line.IsSet(kOpen) == line.IsSet(kClose)) {
        throw UsageError(QStringLiteral("correct: give --open DEG or --close"));
    }
    // The count for --close is checked in ChooseTwo instead, since there a missing --index can
    // still be made good by a plan of two.
    if (line.IsSet(kOpen) && line.Values(Options::Index).size() > 1) {
        throw UsageError(QStringLiteral("correct: --open works on one osteotomy; give --index once"));
    }
    Request request;
    if (const auto text = line.Optional(kOpen)) {
        const double degrees = Arguments::ParseNumber(*text, QStringLiteral("--open"));
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. Zero is refused and the upper limit itself is accepted.
        if (!(degrees > 0.0 && degrees <= Bone::Correction::MostDegrees)) {
            throw InputError(QStringLiteral("--open %1: the opening angle must be more than 0 and at most 45 "
                                            "degrees")
                                 .arg(*text));
        }
        request.degrees = degrees;
    }
    if (const auto text = line.Optional(kHingeAxis)) {
        if (line.IsSet(kClose)) {
            throw UsageError(QStringLiteral("correct: --hinge-axis is for --open; a closing wedge turns about the "
                                            "line where its cut faces meet"));
        }
        // The option takes two values, as valueCounts in CorrectCommand sets: the point first,
        // then the direction. For a missing entry value() gives an empty string instead of reading
        // past the list, so ParsePoint gets empty text then.
        const QStringList parts = line.Group(kHingeAxis);
        const QString what = QStringLiteral("--hinge-axis");
        Bone::Axis axis{Arguments::ParsePoint(parts.value(0), what), Arguments::ParsePoint(parts.value(1), what)};
        // A zero direction fixes no line to turn about. Other vectors are passed on with the
        // length they were given; nothing is normalised here.
        if (Length(axis.direction) == 0.0) {
            throw InputError(
                QStringLiteral("--hinge-axis %1: the direction is zero").arg(parts.join(QLatin1Char(' '))));
        }
        request.hinge = axis;
    }
    if (const auto text = line.Optional(kMoveSide)) {
        const Bone::Point3 side = Arguments::ParsePoint(*text, QStringLiteral("--move-side"));
        if (Length(side) == 0.0) {
            throw InputError(QStringLiteral("--move-side %1: the vector is zero; it points to the side to move")
                                 .arg(*text));
        }
        request.moveSide = side;
    }
    return request;
}

// Reports the result as one JSON document or as text. Two entries in chosen mean a closing wedge,
// whose removed file is named; for an opening wedge only the removed volume is reported, and the
// JSON file name is null.
void Print(const CommandLine& line, const QString& bonePath, const Bone::CorrectedBone& result,
           const std::vector<Chosen>& chosen, const CorrectionFiles& files) {
    const bool closing = chosen.size() == 2;
    // A gap mesh without triangles means there is no gap: JSON then holds null and the text leaves
    // the line out.
    const bool gap = result.gap.mesh->hybrid->GetTriangleCount() > 0;
    const double distance = Length(result.displacement);
    if (line.IsSet(Options::Json)) {
        auto piece = [](const QString& file, const Bone::CutPiece& p) {
            return Json{{"file", file.toStdString()},
                        {"triangles", CutFiles::Triangles(p)},
                        {"volume", p.volume}};
        };
        Json indexes = Json::array();
        for (const Chosen& c : chosen) {
            indexes.push_back(c.index);
        }
        Json moved = piece(files.Moved(), result.moved);
        moved["farEnd"] = Array(result.farEnd);
        moved["displacement"] = Array(result.displacement);
        moved["distance"] = distance;
        // An axis counts as found when the user did not give it. Closing takes no --hinge-axis, so
        // its flag is true whatever axisFound holds. The removed file's name depends on whether
        // that mesh needs double precision, so this is passed wherever the name is asked for.
        Json document{
            {"bone", Json{{"file", bonePath.toStdString()},
                          {"triangles", result.cut.boneTriangles},
                          {"volume", result.cut.boneVolume}}},
            {"correction", Json{{"kind", closing ? "close" : "open"},
                                {"osteotomies", indexes},
                                {"angle", result.degrees},
                                {"axis", Json{{"point", Array(result.axis.point)},
                                              {"direction", Array(result.axis.direction)},
                                              {"found", closing || result.axisFound}}}}},
            {"removed", Json{{"file", closing ? Json(files.Removed(result.cut.removed.NeedsDoublePrecision()).toStdString())
                                              : Json()},
                             {"volume", result.cut.removed.volume}}},
            {"corrected", piece(files.Corrected(), result.corrected)},
            {"hingeOverlap", result.hingeOverlap},
            {"fixed", piece(files.Fixed(), result.fixed)},
            {"moved", moved},
            {"gap", gap ? piece(files.Gap(), result.gap) : Json()}};
        // Added only to a real gap: indexing a null value by key would turn it into an object, and
        // the document would show a gap holding nothing but a height.
        if (gap) {
            document["gap"]["height"] = result.gapHeight;
        }
        document["untouchedSolids"] = result.untouchedSolids;
        // The replace handler puts a substitute character in place of bytes that are not valid
        // UTF-8; the default handler would throw, after the files are already written.
        Console::Out() << QString::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace))
                       << "\n";
        return;
    }
    QTextStream& out = Console::Out();
    auto counted = [](const Bone::CutPiece& p) {
        return Triangles(CutFiles::Triangles(p)) + QStringLiteral(", ") + BoneCutting::Volume(p.volume);
    };
    out << bonePath << ": " << Triangles(result.cut.boneTriangles) << ", " << BoneCutting::Volume(result.cut.boneVolume)
        << "\n";
    const QString axis = QStringLiteral("about the hinge through %1 along %2")
                             .arg(NumberText::Point(result.axis.point), NumberText::Point(result.axis.direction));
    if (closing) {
        out << "closing wedge of " << NumberText::Number(result.degrees) << " degrees " << axis
            << ", where the cut faces of osteotomies " << chosen[0].index << " and " << chosen[1].index << " meet\n";
        out << files.Corrected() << ": " << counted(result.corrected) << " (the bone less the "
            << BoneCutting::Volume(result.cut.removed.volume) << " wedge)\n";
        out << files.Removed(result.cut.removed.NeedsDoublePrecision()) << ": " << counted(result.cut.removed)
            << ", the wedge taken out\n";
    } else {
        out << "opening wedge of " << NumberText::Number(result.degrees) << " degrees " << axis
            << (result.axisFound ? " (the slab's edge in the bone)" : "") << "\n";
        out << files.Corrected() << ": " << counted(result.corrected) << " (the bone less "
            << BoneCutting::Volume(result.cut.removed.volume) << " cut away and "
            << BoneCutting::Volume(result.hingeOverlap) << " pressed together at the hinge)\n";
    }
    out << files.Fixed() << ": " << counted(result.fixed) << "\n";
    out << files.Moved() << ": " << counted(result.moved) << "; its far end " << NumberText::Point(result.farEnd)
        << " moved " << NumberText::Number(distance) << " mm\n";
    if (gap) {
        out << files.Gap() << ": " << counted(result.gap) << ", " << NumberText::Number(result.gapHeight)
            << " mm high at the cortex opposite the hinge\n";
    }
    if (result.untouchedSolids > 0) {
        out << NumberText::Count(result.untouchedSolids, QStringLiteral("solid"), QStringLiteral("solids"))
            << " of the bone that the cut does not reach kept as they are in " << files.Corrected() << " and "
            << files.Fixed() << "\n";
    }
}

// Runs the cheap refusals first: options, then the plan and its cut planes, then the folder, and
// only then the bone mesh and the computation. A bad angle or a plan without a cut plane thus
// fails before the folder is opened.
void Correct(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& planPath = positional[0];
    const QString& bonePath = positional[1];
    const QString directory = line.Required(kResultDirectory);
    const Request request = Parse(line);
    const PlanFile plan = LoadPlan(planPath);
    const std::vector<Chosen> chosen =
        request.degrees ? std::vector<Chosen>{Choose(plan, planPath, line)} : ChooseTwo(plan, planPath, line);
    std::vector<Bone::PlannedCut> cuts;
    for (const Chosen& c : chosen) {
        cuts.push_back(Planned(c, planPath));
    }

    // The folder is checked and locked before the work, so that a long one is not done in vain.
    CorrectionFiles files(directory);
    files.Open({planPath, bonePath}, line.IsSet(kReplaceResults));

    const std::unique_ptr<MStlBase> bone = ReadMesh(bonePath);
    const auto options =
        Bone::CutOptions().Progress(TerminalProgress::ForStderr(QStringLiteral("correcting ") + bonePath));
    // The lambda lets result be initialised once from inside the try. Its catch has no return, so
    // Explain must leave by throwing; it takes no exception argument and is called within the
    // handler, where the current exception is still there to look at.
    Bone::CorrectedBone result = [&] {
        try {
            if (request.degrees) {
                return Bone::Correction::OpenWedge(*bone, cuts[0],
                                                   {*request.degrees, request.hinge, request.moveSide}, options);
            }
            return Bone::Correction::CloseWedge(*bone, cuts[0], cuts[1], request.moveSide, options);
        } catch (...) {
            BoneCutting::Explain(planPath,
                                 chosen.size() == 2
                                     ? QStringLiteral("osteotomies %1 and %2").arg(chosen[0].index).arg(chosen[1].index)
                                     : QStringLiteral("osteotomy %1").arg(chosen[0].index),
                                 bonePath);
        }
    }();
    files.Write(result, chosen.size() == 2);
    Print(line, bonePath, result, chosen, files);
}

} // namespace

Command CorrectCommand() {
    Command command{
        QStringLiteral("correct"), QStringLiteral("PLAN BONE -o DIR (--open DEG | --close)"),
        QStringLiteral("Carry the plan through on a bone mesh: open a wedge about the hinge the cut leaves, or "
                       "close the wedge between two cuts; the corrected bone, its fixed and moved parts and the "
                       "gap as binary STL files in DIR."),
        Correct, [](QCommandLineParser& p) {
            p.addPositionalArgument(QStringLiteral("PLAN"), QStringLiteral("The plan."));
            p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
            p.addOptions({kResultDirectory, kOpen, kClose, Options::Index, kHingeAxis, kMoveSide, Options::Json,
                          kReplaceResults});
        }};
    // Group(kHingeAxis) in Parse depends on the count of two, and ChooseTwo on --index being
    // repeatable. The repetition is allowed for --open as well at this level, which is why Parse
    // refuses it there.
    command.valueCounts = {{kHingeAxis.names().front(), 2}};
    command.repeatable = {Options::Index.names().front()};
    return command;
}

} // namespace Kol::Tool
