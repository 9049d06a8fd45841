/*
 * Takes plan changes from the command line to disk. An existing plan is changed through EditPlan,
 * which locks, loads, runs the caller's edit, saves and then prints; for such an edit, Choose
 * picks the osteotomy and CommitCut rebuilds its cut and collects the messages. A new osteotomy
 * goes through CreateOsteotomy, which checks the arguments and makes the mesh first and takes the
 * lock only in SaveNewOsteotomy. Errors met while reading, planning or saving are turned into
 * InputError with the plan or mesh named.
 */
#include "CommandSupport.h"

#include "Arguments.h"
#include "Console.h"
#include "OsteotomyReport.h"
#include "OutputFile.h"
#include "PlainErrors.h"
#include "PlanEditLock.h"
#include "TerminalProgress.h"

#include <Exceptions.h>
#include <MeshFile.h>
#include <NaturalNameOrder.h>
#include <NumberText.h>
#include <PlannerRegistry.h>
#include <PlanningError.h>
#include <UIOsteotomy_AsFriend.h>

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

namespace Kol::Tool {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;

namespace Options {
// A const at namespace scope is local to its file by default; the extern declarations in the
// header are what make these definitions visible to the commands, so that header must stay
// included here.
const QCommandLineOption Index(QStringLiteral("index"), QStringLiteral("The osteotomy to work on, from 0."),
                               QStringLiteral("N"));
const QCommandLineOption Output({QStringLiteral("o"), QStringLiteral("output")},
                                QStringLiteral("The file to write."), QStringLiteral("FILE"));
const QCommandLineOption Handler = CommandLine::Repeatable(QCommandLineOption(
    QStringLiteral("handler"),
    QStringLiteral(
        "A handler point, NAME=X,Y,Z in millimetres (each at most 3.4e38 in magnitude, what the cut "
        "mesh's single-precision corners hold); give one per handler. The planar tool joins them in "
        "natural name order: runs of digits compare as numbers (H2 before H10), everything else "
        "character by character (UTF-16 code unit)."),
    QStringLiteral("NAME=X,Y,Z")));
const QCommandLineOption Thickness(QStringLiteral("thickness"),
                                   QStringLiteral("The cut thickness in millimetres, from 0.001 to 3.4e38."),
                                   QStringLiteral("MM"));
const QCommandLineOption Mesh(QStringLiteral("mesh"),
                              QStringLiteral("Take the cut mesh from an STL, PLY or OBJ file."),
                              QStringLiteral("FILE"));
const QCommandLineOption
    Append(QStringLiteral("append"),
           QStringLiteral("Add the osteotomy to the plan instead of starting a new plan."));
// Has the same name as ForceOutput, so one command can register only one of the two; they differ
// in the help text.
const QCommandLineOption ForcePlan(QStringLiteral("force"), QStringLiteral("Replace the plan if it exists."));
const QCommandLineOption ForceOutput(QStringLiteral("force"),
                                     QStringLiteral("Replace the output file if it exists."));
const QCommandLineOption Json(QStringLiteral("json"), QStringLiteral("Print JSON."));
} // namespace Options

PlanFile LoadPlan(const QString& path) {
    try {
        return PlanFile::Load(path, TerminalProgress::ForStderr(QStringLiteral("loading ") + path));
    } catch (const InputError&) {
        // Passed on unchanged: the general handler below would describe it a second time and could
        // repeat the path.
        throw;
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, path));
    }
}

void SavePlan(const PlanFile& plan, const QString& path) {
    try {
        plan.Save(path, TerminalProgress::ForStderr(QStringLiteral("saving ") + path));
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, path));
    }
}

std::unique_ptr<MStlBase> ReadMesh(const QString& path) {
    try {
        return MeshIO::MeshFile::Read(path, TerminalProgress::ForStderr(QStringLiteral("reading ") + path));
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, path));
    }
}

void CheckThickness(const QString& planPath, double thickness) {
    try {
        Planning::Planner::CheckThickness(thickness);
    } catch (const Orba::Exceptions::IException& error) {
        throw InputError(QStringLiteral("%1: %2").arg(planPath, error.What()));
    }
    if (thickness > Arguments::FloatMost) {
        // The shortest form that reads back as the same double keeps a value just above the limit
        // from being rounded to look equal to it.
        throw InputError(QStringLiteral("%1: thickness %2 mm is beyond %3")
                             .arg(planPath, QString::number(thickness, 'g', QLocale::FloatingPointShortest),
                                  Arguments::FloatRange()));
    }
}

void EditPlan(const QString& path, const std::function<bool(PlanFile&, EditMessages&)>& edit) {
    // Stands before the lock and the load, so a refused name ends the command before edit has run.
    OutputFile::CheckName(OutputFile::Resolve(path).path);
    EditMessages messages;
    {
        // The lock lives through load, edit and save, so the plan that is replaced is the one that
        // was read. The block destroys it before the printing, so a slow reader of the output
        // keeps no other command waiting.
        const PlanEditLock lock(path);
        PlanFile plan = LoadPlan(path);
        // False skips the save but not the messages. An exception from edit or from SavePlan
        // leaves the function before anything is printed.
        if (edit(plan, messages)) {
            SavePlan(plan, path);
        }
    }
    Console::Out() << messages.out;
    // Flushed before the warnings are written, so that on a shared terminal the report comes ahead
    // of its warnings.
    Console::Out().flush();
    Console::Err() << messages.warnings;
    Console::Err().flush();
}

QString Osteotomies(std::size_t count) {
    return Common::NumberText::Count(count, QStringLiteral("osteotomy"), QStringLiteral("osteotomies"));
}

namespace {

// An --index value, checked against the plan's osteotomies.
std::size_t IndexIn(const std::vector<UIOsteotomy*>& osteotomies, const QString& path, const QString& text) {
    const auto index = static_cast<std::size_t>(Arguments::ParseIndex(text));
    // Both callers have already refused an empty plan, so size() - 1 in the message cannot wrap
    // around. In a plan of 3, --index 3 is refused with "(0 to 2)".
    if (index >= osteotomies.size()) {
        throw InputError(QStringLiteral("%1: --index %2 is out of range; the plan holds %3 (0 to %4)")
                             .arg(path)
                             .arg(index)
                             .arg(Osteotomies(osteotomies.size()))
                             .arg(osteotomies.size() - 1));
    }
    return index;
}

} // namespace

// The result refers to an osteotomy of the plan, so the plan must outlive it. Though the plan is
// const here, the osteotomy can be changed through the result, which is how CommitCut edits it.
Chosen Choose(const PlanFile& plan, const QString& path, const CommandLine& line) {
    const std::vector<UIOsteotomy*> osteotomies = plan.Osteotomies();
    if (osteotomies.empty()) {
        throw InputError(QStringLiteral("%1: the plan holds no osteotomy").arg(path));
    }
    if (const auto text = line.Optional(Options::Index)) {
        const std::size_t index = IndexIn(osteotomies, path, *text);
        return {*osteotomies[index], index};
    }
    // Without --index a single osteotomy is unambiguous; among several, taking the first could
    // change the wrong one.
    if (osteotomies.size() > 1) {
        throw UsageError(QStringLiteral("%1: the plan holds %2; choose one with --index N")
                             .arg(path, Osteotomies(osteotomies.size())));
    }
    return {*osteotomies.front(), 0};
}

std::vector<std::pair<const UIOsteotomy*, std::size_t>> CuttingOsteotomies(const PlanFile& plan, const QString& path,
                                                                           const CommandLine& line) {
    const std::vector<UIOsteotomy*> osteotomies = plan.Osteotomies();
    if (osteotomies.empty()) {
        throw InputError(QStringLiteral("%1: the plan holds no osteotomy").arg(path));
    }
    // Without --index all flags start true; with it they start false and each value sets one. In a
    // plan of 3, --index 2 --index 0 --index 2 gives true, false, true, so the result is 0, then
    // 2: in plan order, with the repeat counted once.
    std::vector<bool> wanted(osteotomies.size(), !line.IsSet(Options::Index));
    for (const QString& text : line.Values(Options::Index)) {
        wanted[IndexIn(osteotomies, path, text)] = true;
    }
    std::vector<std::pair<const UIOsteotomy*, std::size_t>> chosen;
    for (std::size_t i = 0; i < osteotomies.size(); ++i) {
        if (wanted[i]) {
            chosen.emplace_back(osteotomies[i], i);
        }
    }
    return chosen;
}

std::optional<std::size_t> ChosenIndex(const PlanFile& plan, const QString& path, const CommandLine& line) {
    // Without --index even an empty plan passes here; with it, Choose refuses an empty plan and an
    // index out of range.
    if (!line.IsSet(Options::Index)) {
        return std::nullopt;
    }
    return Choose(plan, path, line).index;
}

QString PlaneDistanceWarning(const QString& path, const Chosen& chosen) {
    using Common::NumberText;
    const auto deviation = OsteotomyReport::Deviation(chosen.osteotomy);
    const double half = chosen.osteotomy.GetThickness() / 2.0;
    // The slab reaches half the thickness to either side of the plane: at 1 mm, a handler 0.5 mm
    // away draws no warning, one at 0.6 mm does. No deviation to report means no warning either.
    if (!deviation || !(deviation->distance > half)) {
        return {};
    }
    return QStringLiteral(
               "osteotomy: warning: %1: osteotomy %2: handler %3 lies %4 mm from the fitted plane, "
               "more than half the thickness (%5 mm)\n")
        .arg(path)
        .arg(chosen.index)
        .arg(QString::fromStdWString(deviation->handler), NumberText::Number(deviation->distance),
             NumberText::Number(half));
}

// Prints at once, so it belongs after the save. CommitCut runs before its plan is saved and
// therefore adds the same line to the messages instead.
void WarnAboutPlaneDistance(const QString& path, const Chosen& chosen) {
    const QString warning = PlaneDistanceWarning(path, chosen);
    if (!warning.isEmpty()) {
        Console::Out().flush();
        Console::Err() << warning;
        Console::Err().flush();
    }
}

namespace {

// The recomputed cut for a commit: from --mesh, or from the type's planning tool.
std::unique_ptr<MStlBase> NewCut(const QString& path, const Chosen& chosen, const CommandLine& line,
                                 const HandlerMap& handlers, double thickness) {
    // A given mesh takes precedence, so the planning tool is not even looked up: a type without
    // one can still be committed, and the handlers and thickness have no part in the mesh's shape.
    if (const std::optional<QString> meshPath = line.Optional(Options::Mesh)) {
        return ReadMesh(*meshPath);
    }
    const std::wstring& type = chosen.osteotomy.GetType();
    const Planning::Planner* planner = Planning::PlannerRegistry::Find(type);
    if (planner == nullptr) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has the type \"%3\", which has no planning tool; "
                                        "give the recomputed cut with --mesh FILE")
                             .arg(path)
                             .arg(chosen.index)
                             .arg(QString::fromStdWString(type)));
    }
    // The planner is given only handlers and thickness, so the plan and the osteotomy's index have
    // to be added to its message here.
    try {
        return planner->MakeCut(handlers, thickness);
    } catch (const Planning::PlanningError& error) {
        throw InputError(
            QStringLiteral("%1: osteotomy %2: %3").arg(path).arg(chosen.index).arg(error.what()));
    }
}

// The types that have a planning tool, for a message: "Planar", or "A", "B".
QString PlannedTypes() {
    QStringList types;
    for (const Planning::Planner* planner : Planning::PlannerRegistry::All()) {
        types << QStringLiteral("\"%1\"").arg(QString::fromStdWString(planner->Type()));
    }
    return types.join(QStringLiteral(", "));
}

} // namespace

void CommitCut(const QString& path, const Chosen& chosen, const CommandLine& line, HandlerMap handlers,
               double thickness, const QString& what, EditMessages& messages) {
    CheckThickness(path, thickness);
    // Made before ReInit, for two reasons: the planner still needs the handlers that are moved
    // away there, and a failure here or in CheckThickness leaves the osteotomy as it was.
    std::unique_ptr<MStlBase> mesh = NewCut(path, chosen, line, handlers, thickness);
    chosen.osteotomy.ReInit(std::move(handlers), std::move(mesh), thickness);
    // Composed after ReInit, so that the summary and the plane warning describe the new state.
    messages.out += QStringLiteral("%1: osteotomy %2 %3 (%4)\n")
                        .arg(path)
                        .arg(chosen.index)
                        .arg(what, OsteotomyReport::Summary(chosen.osteotomy));
    messages.warnings += PlaneDistanceWarning(path, chosen);
}

QString HandlerNames(const UIOsteotomy& osteotomy) {
    QStringList names;
    // Natural order lists H2 before H10; plain string order would put H10 first.
    for (const auto* entry : Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
        names << QString::fromStdWString(entry->first);
    }
    return names.join(QStringLiteral(", "));
}

void RefusePending(const QString& path, const Chosen& chosen) {
    if (!chosen.osteotomy.IsClean()) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has pending edits; commit or discard them first")
                             .arg(path)
                             .arg(chosen.index));
    }
}

void RefuseUnknownHandler(const QString& path, const UIOsteotomy& osteotomy, const std::wstring& name) {
    if (osteotomy.GetHandlerCoordinates().count(name) == 0) {
        throw InputError(QStringLiteral("%1: the osteotomy has no handler %2 (it has %3)")
                             .arg(path, QString::fromStdWString(name), HandlerNames(osteotomy)));
    }
}

namespace {

// The caller passes in whether the plan exists, so that SaveNewOsteotomy can refuse and load on
// one and the same answer.
void RefuseExistingPlan(const CommandLine& line, const QString& planPath, bool exists) {
    if (exists && !line.IsSet(Options::Append) && !line.IsSet(Options::ForcePlan)) {
        // A plan holds a surgeon's work: replacing it takes an explicit --force.
        throw InputError(QStringLiteral("%1: the plan exists; --append adds to it, --force replaces it").arg(planPath));
    }
}

} // namespace

QString CheckNewOsteotomyPlan(const CommandLine& line) {
    const QString planPath = line.Required(Options::Output);
    if (line.IsSet(Options::Append) && line.IsSet(Options::ForcePlan)) {
        throw UsageError(QStringLiteral("give --append or --force, not both"));
    }
    // Refused before any work, and again under the lock, where it counts.
    RefuseExistingPlan(line, planPath, QFileInfo::exists(planPath));
    return planPath;
}

SavedPlan SaveNewOsteotomy(const CommandLine& line, const QString& planPath, std::unique_ptr<UIOsteotomy> osteotomy) {
    const PlanEditLock lock(planPath);
    const bool exists = QFileInfo::exists(planPath);
    RefuseExistingPlan(line, planPath, exists);
    PlanFile plan;
    // In the other cases the plan stays empty: with --force the save then replaces the old
    // contents, and --append to a path that does not exist starts a new plan.
    if (line.IsSet(Options::Append) && exists) {
        plan = LoadPlan(planPath);
    }
    // Counted before Add, and relies on Add putting the new osteotomy last: in a plan of 2 it gets
    // index 2, which Added() later looks up.
    const std::size_t index = plan.Osteotomies().size();
    plan.Add(std::move(osteotomy));
    SavePlan(plan, planPath);
    return {std::move(plan), index};
}

void ReportCreated(const QString& planPath, const Chosen& added, bool json, const nlohmann::ordered_json& more) {
    if (json) {
        nlohmann::ordered_json document{{"plan", planPath.toStdString()},
                                        {"index", added.index},
                                        {"osteotomy", OsteotomyReport::Json(added.osteotomy, added.index)}};
        // A key that is already in the document gets the new value but keeps its place; other keys
        // follow in their own order.
        for (const auto& [key, value] : more.items()) {
            document[key] = value;
        }
        // The plan is already saved at this point, so text that is not valid UTF-8 is printed with
        // replacement characters rather than letting dump throw and make the command seem to have
        // failed.
        Console::Out() << QString::fromStdString(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                       << "\n";
    } else {
        Console::Out() << planPath << ": osteotomy " << added.index << " created ("
                       << OsteotomyReport::Summary(added.osteotomy) << ")\n";
    }
    // Goes to standard error, so with --json standard output still holds a single JSON document.
    WarnAboutPlaneDistance(planPath, added);
}

void CreateOsteotomy(const CommandLine& line, const QString& type, const std::optional<QString>& meshPath, bool json) {
    // Called for its check alone, so that a missing -o is reported ahead of a missing --thickness.
    line.Required(Options::Output);
    const QString thicknessText = line.Required(Options::Thickness);
    // CheckNewOsteotomyPlan makes the same test, but here it also comes before the output is
    // compared with the mesh file.
    if (line.IsSet(Options::Append) && line.IsSet(Options::ForcePlan)) {
        throw UsageError(QStringLiteral("give --append or --force, not both"));
    }
    // Keeps the plan from being written over the mesh it is made from; without a mesh file there
    // is nothing to compare.
    OutputFile::RefuseInput(line.Required(Options::Output), meshPath ? QStringList{*meshPath} : QStringList());
    const QString planPath = CheckNewOsteotomyPlan(line);
    const double thickness = Arguments::ParseNumber(thicknessText, QStringLiteral("thickness"));
    HandlerMap handlers;
    for (const QString& text : line.Values(Options::Handler)) {
        auto parsed = Arguments::ParseHandler(text);
        // For a name already in the map, emplace changes nothing and returns false, so a second H1
        // stops the command instead of being dropped silently. The name is copied, not moved,
        // because the message still needs it.
        if (!handlers.emplace(parsed.first, parsed.second).second) {
            throw InputError(
                QStringLiteral("handler %1 is given twice").arg(QString::fromStdWString(parsed.first)));
        }
    }
    // Applies with a mesh file too, since the osteotomy keeps its handlers beside the mesh.
    if (handlers.empty()) {
        throw UsageError(QStringLiteral("give the handlers with --handler NAME=X,Y,Z"));
    }
    // Checked before the mesh is read or computed, so a refused thickness costs none of that work.
    CheckThickness(planPath, thickness);
    const std::wstring wideType = type.toStdWString();
    std::unique_ptr<MStlBase> mesh;
    if (meshPath) {
        mesh = ReadMesh(*meshPath);
    } else {
        const Planning::Planner* planner = Planning::PlannerRegistry::Find(wideType);
        if (planner == nullptr) {
            throw InputError(
                QStringLiteral("there is no planning tool for the type \"%1\" (only %2); give the "
                               "cut mesh with --mesh FILE")
                    .arg(type, PlannedTypes()));
        }
        try {
            mesh = planner->MakeCut(handlers, thickness);
        } catch (const Planning::PlanningError& error) {
            throw InputError(QStringLiteral("%1: %2").arg(planPath, error.what()));
        }
    }
    // The handlers may be moved only now that MakeCut has read them. The lock is taken inside this
    // call, so a long mesh read or computation holds up no other command. The result needs its own
    // variable because Added() refers into the plan it holds.
    const SavedPlan saved = SaveNewOsteotomy(
        line, planPath, std::make_unique<UIOsteotomy>(wideType, std::move(handlers), std::move(mesh), thickness));
    ReportCreated(planPath, saved.Added(), json);
}

} // namespace Kol::Tool
