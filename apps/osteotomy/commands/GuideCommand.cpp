/*
 * Makes a saw guide for one planar osteotomy cut on a bone mesh and writes it as STL or 3MF.
 * MakeGuide drives the run: it parses and checks the options before it reads a file, loads the
 * plan, refuses pending edits and cuts without a plane, then has SeatOf pick the shell the guide
 * sits on. The guide is made against that shell alone, so CheckClearOfOthers has to test it
 * against the remaining shells afterwards. Only a guide that passes is written, and its figures
 * follow as text or JSON.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneCutting.h"
#include "BoneInput.h"
#include "Console.h"
#include "OutputFile.h"
#include "PlainErrors.h"
#include "TerminalProgress.h"

#include <BoneCutter.h>
#include <CuttingGuide.h>
#include <MeshFile.h>
#include <NumberText.h>
#include <PlannerRegistry.h>
#include <UIOsteotomy_AsFriend.h>

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace Kol::Tool {

namespace {

using Common::NumberText;
using DataModel::UIOsteotomy;

// The defaults named in these help texts are words only: no default value is registered with the
// parser. The numbers come from the initial values of Bone::GuideOptions, so a change there needs
// a change of the text here.
const QCommandLineOption
    kBlade(QStringLiteral("blade"),
           QStringLiteral("The saw blade's thickness (default: the osteotomy's thickness)."),
           QStringLiteral("MM"));
const QCommandLineOption
    kClearance(QStringLiteral("clearance"),
               QStringLiteral("Room on each side of the blade in the slot (default 0.1, as for "
                              "resin printing; filament printing needs about 0.4)."),
               QStringLiteral("MM"));
const QCommandLineOption kWall(QStringLiteral("wall"),
                               QStringLiteral("The walls beside the slot and the base under them, at least 1 "
                                              "(default 3)."),
                               QStringLiteral("MM"));
const QCommandLineOption kBase(QStringLiteral("base"),
                               QStringLiteral("How far the base runs over the bone on each side of the slot "
                                              "(default 8)."),
                               QStringLiteral("MM"));
const QCommandLineOption
    kOffset(QStringLiteral("offset"),
            QStringLiteral("The gap between bone and base, room for soft tissue (default 0.5)."),
            QStringLiteral("MM"));
const QCommandLineOption
    kReach(QStringLiteral("reach"),
           QStringLiteral("How far the slot goes past the bone in the cut's plane, so that the "
                          "blade can travel through the far cortex (default 10)."),
           QStringLiteral("MM"));
// May be given several times, unlike the options above; Options reads it through Values and parses
// each one with ParsePin.
const QCommandLineOption kPin = CommandLine::Repeatable(QCommandLineOption(
    QStringLiteral("pin"),
    QStringLiteral("A hole for a fixation pin of that diameter at the bone's surface nearest to X,Y,Z, "
                   "perpendicular to the surface, through the base beside the walls; one per pin."),
    QStringLiteral("DIAMETER@X,Y,Z")));
const QCommandLineOption
    kApproach(QStringLiteral("approach"),
              QStringLiteral("The direction the blade travels into the bone; the guide seats on "
                             "that side (default: from the outline's centre toward the bone's, "
                             "or along +y for a cut centred on the bone)."),
              QStringLiteral("X,Y,Z"));

// Splits at the first @: in "2@10,-4,50" it is at index 1, so the diameter text is "2" and the
// point text "10,-4,50". A text that starts with @ passes the test here, and its empty diameter is
// left to ParseNumber.
Bone::GuidePin ParsePin(const QString& text) {
    const int at = text.indexOf(QLatin1Char('@'));
    if (at < 0) {
        throw InputError(QStringLiteral("--pin \"%1\": expected DIAMETER@X,Y,Z, as in 2@10,-4,50").arg(text));
    }
    return {Arguments::ParseNumber(text.left(at), QStringLiteral("--pin diameter")),
            Arguments::ParsePoint(text.mid(at + 1), QStringLiteral("--pin"))};
}

// Starts from default GuideOptions and overwrites just the members whose option was given. The
// function shares its name with the Options scope used elsewhere in the file; that works because
// C++ ignores functions when it looks up a name before "::", so Options::Output still finds the
// scope.
Bone::GuideOptions Options(const CommandLine& line) {
    Bone::GuideOptions options;
    // Writes to value only if the option is present, which is how the defaults survive. The
    // option's first name makes the label for parse errors, for example --wall.
    const auto number = [&](const QCommandLineOption& option, double& value) {
        if (const auto text = line.Optional(option)) {
            value = Arguments::ParseNumber(*text, QStringLiteral("--") + option.names().front());
        }
    };
    // An unset blade has a meaning of its own, the osteotomy's thickness, so it does not go
    // through number like the members with a fixed default.
    if (const auto text = line.Optional(kBlade)) {
        options.blade = Arguments::ParseNumber(*text, QStringLiteral("--blade"));
    }
    number(kClearance, options.clearance);
    number(kWall, options.wall);
    number(kBase, options.base);
    number(kOffset, options.offset);
    number(kReach, options.reach);
    // Left unset, the approach is worked out from the cut and the bone when the guide is made.
    if (const auto text = line.Optional(kApproach)) {
        options.approach = Arguments::ParsePoint(*text, QStringLiteral("--approach"));
    }
    for (const QString& pin : line.Values(kPin)) {
        options.pins.push_back(ParsePin(pin));
    }
    return options;
}

QString Mm(double value) {
    return NumberText::Number(value) + QStringLiteral(" mm");
}

nlohmann::ordered_json Json(const MMVector<double, 3>& p) {
    return nlohmann::ordered_json::array({p.x(), p.y(), p.z()});
}

// "1", "1 and 2", "1, 2 and 3".
QString Numbers(const std::vector<std::size_t>& numbers) {
    QStringList words;
    for (const std::size_t n : numbers) {
        words << QString::number(n);
    }
    // takeLast needs at least one word, so callers must not pass an empty list. For 1, 2 and 3 it
    // takes "3" and leaves "1" and "2" to be joined with a comma; for a single number nothing is
    // left and that number is returned alone.
    const QString last = words.takeLast();
    return words.isEmpty() ? last : words.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Where a guide seats in a file of several shells (a segmentation: bones, islands, cavities): on
// the bone the cut reaches, or the shell --shell names, with the other shells to keep clear of.
struct Seat {
    std::size_t shell = 0; // 0: the file is one shell, the guide seats on all of it
    std::size_t shellCount = 1;
    // Both meshes stay null for a file of one shell. MakeGuide then uses the whole bone mesh, and
    // CheckClearOfOthers returns before it would touch others.
    std::unique_ptr<MStlBase> mesh;   // the seat's triangles
    std::unique_ptr<MStlBase> others; // the other shells' triangles
};

// Finds the shells the cut reaches, leaves out those nested in another reached shell, and takes
// the one that remains. With --shell the named shell only has to be reached: the nesting filter
// does not apply to it, so an enclosed shell can still be chosen by number. No candidate, or
// several without --shell, ends in an InputError.
Seat SeatOf(BoneInput& bone, const CommandLine& line, const MStlBase& slab, const MCoordinateSystem& frame,
            std::size_t index) {
    // 0 stands for no shell chosen on the command line, just as it means no particular shell in
    // Seat.
    const std::size_t only = bone.ChosenShell(line);
    const Bone::BoneShells& shells = bone.Shells();
    Seat seat;
    seat.shellCount = shells.shells.size();
    // The seat goes back with shell 0 and no meshes, which the callers read as the whole file.
    if (seat.shellCount <= 1) {
        return seat;
    }
    const std::vector<std::size_t> reached = BoneCutting::ReachedShells(slab, frame, bone.Mesh(), shells);
    const auto isReached = [&reached](std::size_t n) {
        return std::find(reached.begin(), reached.end(), n) != reached.end();
    };
    // A cavity or an island inside a reached shell is no surface to seat on.
    std::vector<std::size_t> bones;
    for (const std::size_t n : reached) {
        // A relation of kind Inside says that first lies in second. If the cut reaches 1, 2 and 3
        // and 2 lies inside 1, then 2 is dropped and 1 and 3 remain, which is ambiguous without
        // --shell. A shell inside one that the cut does not reach is kept.
        if (std::none_of(shells.relations.begin(), shells.relations.end(), [&](const Bone::ShellRelation& r) {
                return r.kind == Bone::ShellRelation::Kind::Inside && r.first == n && isReached(r.second);
            })) {
            bones.push_back(n);
        }
    }
    // Used in the error messages only. The empty case is split off because Numbers cannot take an
    // empty list; otherwise the text reads like "shell 2" or "shells 1 and 3".
    const QString what = reached.empty() ? QStringLiteral("none of the file's %1 shells").arg(seat.shellCount)
                                         : (reached.size() == 1 ? QStringLiteral("shell ") : QStringLiteral("shells ")) +
                                               Numbers(reached);
    if (only != 0) {
        if (!isReached(only)) {
            throw InputError(QStringLiteral("%1: the cut of osteotomy %2 does not reach shell %3; it reaches %4")
                                 .arg(bone.Path())
                                 .arg(index)
                                 .arg(only)
                                 .arg(what));
        }
        seat.shell = only;
    } else if (bones.empty()) {
        throw InputError(QStringLiteral("%1: the cut of osteotomy %2 misses the bone: it reaches %3")
                             .arg(bone.Path())
                             .arg(index)
                             .arg(what));
    } else if (bones.size() > 1) {
        throw InputError(QStringLiteral("%1: the cut of osteotomy %2 reaches shells %3, each a bone of its own; a "
                                        "guide seats on one: choose it with --shell N")
                             .arg(bone.Path())
                             .arg(index)
                             .arg(Numbers(bones)));
    } else {
        seat.shell = bones.front();
    }
    // Holds every shell but the seat, including nested ones and those the cut does not reach,
    // since the guide may run into them as well.
    std::vector<std::size_t> rest;
    for (const Bone::Shell& shell : shells.shells) {
        if (shell.number != seat.shell) {
            rest.push_back(shell.number);
        }
    }
    seat.mesh = shells.Extract(bone.Mesh(), {seat.shell}).mesh;
    seat.others = shells.Extract(bone.Mesh(), rest).mesh;
    return seat;
}

// Refuses a guide that touches or enters another shell of the file than its seat, naming the first.
void CheckClearOfOthers(const Bone::Guide& guide, const Seat& seat, BoneInput& bone, std::size_t index) {
    // One test against all other shells together settles whether the guide is refused; the search
    // below only finds a number for the message. The test for shell 0 has to come first, because
    // others is null in that case.
    if (seat.shell == 0 || !Bone::CuttingGuide::Meets(*guide.mesh, *seat.others)) {
        return;
    }
    const Bone::BoneShells& shells = bone.Shells();
    std::size_t first = 0;
    for (const Bone::Shell& shell : shells.shells) {
        // Starts true for the seat, so that it is skipped, and becomes true for another shell once
        // its box and the guide's are separate along one axis. A shell that ends at x = 10 is
        // apart from a guide that starts at x = 12, and the costlier mesh test is spared. Boxes
        // that just touch are not apart, as the comparisons are strict.
        bool apart = shell.number == seat.shell;
        for (std::size_t k = 0; k < 3 && !apart; ++k) {
            apart = shell.box.max[k] < guide.boxMin[k] || shell.box.min[k] > guide.boxMax[k];
        }
        if (!apart && Bone::CuttingGuide::Meets(*guide.mesh, *shells.Extract(bone.Mesh(), {shell.number}).mesh)) {
            first = shell.number;
            break;
        }
    }
    // Reached whenever the joint test found contact. If no single shell met the guide in the
    // search, first is still 0 and the message speaks of "another shell"; the guide is refused all
    // the same.
    throw InputError(QStringLiteral("%1: the guide for osteotomy %2 on shell %3 would touch or enter %4; make "
                                    "it smaller (--base, --reach, --wall) or move the cut")
                         .arg(bone.Path())
                         .arg(index)
                         .arg(seat.shell)
                         .arg(first != 0 ? QStringLiteral("shell %1").arg(first) : QStringLiteral("another shell")));
}

// The GuideError and SolidError exceptions caught along the way are turned into an InputError that
// names the file concerned, so the order of the steps also decides which problem the user hears of
// first.
void MakeGuide(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& planPath = positional[0];
    const QString& bonePath = positional[1];
    const QString output = line.Required(Options::Output);
    // suffix gives the text after the last dot, here in lower case, so "guide.v2.STL" counts as
    // stl.
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (suffix != QLatin1String("stl") && suffix != QLatin1String("3mf")) {
        throw InputError(QStringLiteral("%1: a guide is written as .stl (binary STL) or .3mf").arg(output));
    }
    Bone::GuideOptions options = Options(line);
    // The values are checked before anything is read (the osteotomy's thickness, any, stands in for
    // an unset blade).
    try {
        Bone::CuttingGuide::CheckOptions(options, 1.0);
    } catch (const Bone::GuideError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(output, QString::fromStdString(error.what())));
    }
    OutputFile::Check(output, {planPath, bonePath}, line.IsSet(Options::ForceOutput));
    const PlanFile plan = LoadPlan(planPath);
    const Chosen chosen = Choose(plan, planPath, line);
    const UIOsteotomy& osteotomy = chosen.osteotomy;
    const QString edit = BoneCutting::PendingEdit(osteotomy);
    // The guide is built from the committed cut mesh, handlers and thickness, so a pending edit
    // would have no effect on it. That is refused here, whereas an export only prints a note.
    if (!edit.isEmpty()) {
        throw InputError(
            QStringLiteral("%1: osteotomy %2 has a pending edit (%3); 'osteotomy commit' recomputes "
                           "its cut before a guide can be made for it")
                .arg(planPath)
                .arg(chosen.index)
                .arg(edit));
    }
    const MStlBase& slab = *UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl();
    const Planning::Planner* planner = Planning::PlannerRegistry::Find(osteotomy.GetType());
    // Empty if the osteotomy's type has no planner, as with Imported, or if the planner gives no
    // plane for these handlers. The check below must stay ahead of the uses of plane->centroid and
    // plane->normal.
    const auto plane =
        planner != nullptr ? planner->CutPlane(osteotomy.GetHandlerCoordinates()) : std::nullopt;
    if (slab.hybrid->GetTriangleCount() == 0 || !plane) {
        throw InputError(QStringLiteral("%1: osteotomy %2 (%3) has no planar cut; a guide needs one")
                             .arg(planPath)
                             .arg(chosen.index)
                             .arg(QString::fromStdWString(osteotomy.GetType())));
    }
    // The bone is opened only after the checks that need nothing but the plan, so those fail
    // without the cost of reading it.
    BoneInput bone(bonePath);
    const Seat seat = SeatOf(bone, line, slab, osteotomy.GetCoordinateSystem(), chosen.index);
    Bone::GuideCut cut;
    // The cut borrows the slab by address; the mesh belongs to the osteotomy, so plan must outlive
    // the call to Make.
    cut.slab = &slab;
    cut.frame = osteotomy.GetCoordinateSystem();
    // Point and normal come from the planner's result for the handlers, not from measuring the
    // slab's triangles.
    cut.planePoint = plane->centroid;
    cut.planeNormal = plane->normal;
    cut.thickness = osteotomy.GetThickness();
    options.progress = TerminalProgress::ForStderr(QStringLiteral("making the guide on ") + bonePath);
    Bone::Guide guide;
    try {
        guide = Bone::CuttingGuide::Make(seat.mesh ? *seat.mesh : bone.Mesh(), cut, options);
    } catch (const Bone::SolidError& error) {
        // Which tells whose mesh the error is about, so the message names either the bone file or
        // the plan. The exception's text finishes the sentence begun here, as in "shell 2, which
        // the cut reaches," followed by the reason.
        if (error.Which() == Bone::SolidError::Mesh::Bone) {
            const QString which = seat.shell == 0 ? QStringLiteral("the bone")
                                                  : QStringLiteral("shell %1, which the cut reaches,").arg(seat.shell);
            throw InputError(QStringLiteral("%1: %2 %3").arg(bonePath, which, QString::fromStdString(error.what())));
        }
        throw InputError(QStringLiteral("%1: the cut mesh of osteotomy %2 %3")
                             .arg(planPath)
                             .arg(chosen.index)
                             .arg(QString::fromStdString(error.what())));
    } catch (const Bone::GuideError& error) {
        throw InputError(QStringLiteral("%1: no guide for osteotomy %2 of %3: %4")
                             .arg(bonePath)
                             .arg(chosen.index)
                             .arg(planPath, QString::fromStdString(error.what())));
    }
    try {
        CheckClearOfOthers(guide, seat, bone, chosen.index);
    } catch (const Bone::GuideError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(bonePath, QString::fromStdString(error.what())));
    }
    // With the default offset of 0.5 the note appears for a gap above 0.55 mm. It is no error: the
    // guide is still written.
    if (guide.seatingGapMax > options.offset + 0.05) {
        // Hollows narrower than the offset surfaces' detail are bridged over.
        Console::Err() << "osteotomy: note: " << bonePath << ": the guide's base stands up to "
                       << Mm(guide.seatingGapMax) << " off the bone, more than the offset + 0.05 mm, where "
                       << "the bone's surface has narrow hollows\n";
        Console::Err().flush();
    }
    try {
        MeshIO::MeshFile::Write(output, *guide.mesh);
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, output));
    }

    const std::size_t triangles = guide.mesh->hybrid->GetTriangleCount();
    // JSON replaces the text report entirely, and the notes go to the error output, so the
    // standard output holds one document that a program can parse.
    if (line.IsSet(Options::Json)) {
        using JsonValue = nlohmann::ordered_json;
        JsonValue pins = JsonValue::array();
        for (const Bone::PlacedPin& pin : guide.pins) {
            pins.push_back(JsonValue{
                {"diameter", pin.diameter}, {"position", Json(pin.position)}, {"axis", Json(pin.axis)}});
        }
        // ordered_json keeps the keys in the order given here. A braced list becomes an object
        // only if each element is a pair that starts with a string; one element of another form
        // would turn the whole list into an array.
        const JsonValue document{
            {"guide",
             JsonValue{{"file", output.toStdString()}, {"triangles", triangles}, {"volume", guide.volume}}},
            {"boundingBox", JsonValue{{"min", Json(guide.boxMin)}, {"max", Json(guide.boxMax)}}},
            {"blade", guide.blade},
            {"slotWidth", guide.slotWidth},
            {"designedSlotWidth", guide.designedSlot},
            {"minimumWall", guide.minimumWall},
            {"seatingGap", JsonValue{{"min", guide.seatingGapMin}, {"max", guide.seatingGapMax}}},
            {"intersectionVolume", guide.intersectionVolume},
            {"approach", Json(guide.approach)},
            {"shell", seat.shell == 0 ? JsonValue(nullptr) : JsonValue(seat.shell)},
            {"pins", pins}};
        // Bytes that are not valid UTF-8 are written as the replacement character, where the
        // default handler would throw after the guide has already been saved.
        Console::Out() << QString::fromStdString(
                              document.dump(2, ' ', false, JsonValue::error_handler_t::replace))
                       << "\n";
        return;
    }
    QTextStream& out = Console::Out();
    out << output << ": cutting guide for osteotomy " << chosen.index << ", "
        << NumberText::Count(triangles, QStringLiteral("triangle"), QStringLiteral("triangles")) << ", "
        << BoneCutting::Volume(guide.volume) << "\n";
    // Prints the blade from the finished guide, because the one in options may be unset.
    out << "  slot          " << Mm(guide.slotWidth) << " wide (blade " << Mm(guide.blade) << " + 2 x "
        << Mm(options.clearance) << " clearance)\n";
    out << "  thinnest wall " << Mm(guide.minimumWall) << "\n";
    out << "  seating gap   " << NumberText::Number(guide.seatingGapMin) << " to " << Mm(guide.seatingGapMax)
        << " from the bone; intersection with it " << NumberText::Number(guide.intersectionVolume)
        << " mm^3\n";
    out << "  bounding box  " << NumberText::Point(guide.boxMin) << " .. " << NumberText::Point(guide.boxMax)
        << "\n";
    if (seat.shell != 0) {
        out << "  seated on     shell " << seat.shell << " of " << seat.shellCount << "\n";
    }
    // Pins are numbered from 1 here, in the same order as in the JSON array, which carries no
    // numbers.
    for (std::size_t k = 0; k < guide.pins.size(); ++k) {
        out << "  pin " << k + 1 << "         " << Mm(guide.pins[k].diameter) << " at "
            << NumberText::Point(guide.pins[k].position) << ", along "
            << NumberText::Point(guide.pins[k].axis) << "\n";
    }
}

} // namespace

Command GuideCommand() {
    return {QStringLiteral("guide"), QStringLiteral("PLAN BONE -o GUIDE.stl|GUIDE.3mf"),
            QStringLiteral(
                "Make a cutting guide that seats on the bone (STL, PLY or OBJ) and holds the saw blade in "
                "a slot along the cut: one closed solid clear of the bone, as binary STL or 3MF in "
                "millimetres. In a file of several bones it seats on the one the cut reaches, clear of "
                "the others. The default clearance, 0.1 mm a side, suits resin printing; filament "
                "printing needs about 0.4."),
            MakeGuide, [](QCommandLineParser& p) {
                // The parser knows only the options added here, so one that Options or MakeGuide
                // starts to read has to join this list as well. BoneOptions::Shell is there for
                // SeatOf, which gets it through ChosenShell.
                p.addPositionalArgument(QStringLiteral("PLAN"), QStringLiteral("The plan."));
                p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
                p.addOptions({Options::Output, Options::Index, kBlade, kClearance, kWall, kBase, kOffset,
                              kReach, kPin, kApproach, BoneOptions::Shell, Options::Json, Options::ForceOutput});
            }};
}

} // namespace Kol::Tool
