#include "Commands.h"

#include "Arguments.h"
#include "Console.h"
#include "CutCommand.h"
#include "CutRenderer.h"
#include "Demo.h"
#include "MeshFile.h"
#include "NaturalNameOrder.h"
#include "OsteotomyReport.h"
#include "OutputFile.h"
#include "PlainErrors.h"
#include "PlanFile.h"
#include "PlanLock.h"
#include "PlanReport.h"
#include "PlanarPlanner.h"
#include "PlanningTools.h"
#include "TerminalProgress.h"
#include "UsageError.h"
#include <Exceptions.h>
#include <UIOsteotomy_AsFriend.h>

#include <QFileInfo>

#include <functional>
#include <optional>

namespace Kol::Tool {

namespace {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;

// The type that `import` gives when none is named: it has no planning tool, so its cut changes
// only with a mesh given on the command line.
const QString kImportedType = QStringLiteral("Imported");

const QCommandLineOption kIndex(QStringLiteral("index"), QStringLiteral("The osteotomy to work on, from 0."),
                                QStringLiteral("N"));
const QCommandLineOption kOutput({QStringLiteral("o"), QStringLiteral("output")},
                                 QStringLiteral("The file to write."), QStringLiteral("FILE"));
const QCommandLineOption kType(QStringLiteral("type"),
                               QStringLiteral("The osteotomy type, for example Planar."),
                               QStringLiteral("T"));
const QCommandLineOption
    kImportType(QStringLiteral("type"),
                QStringLiteral("The osteotomy type (default Imported, which has no planning tool: its cut "
                               "changes only with --mesh). Planar lets the planar tool recompute the cut."),
                QStringLiteral("T"), kImportedType);
const QCommandLineOption
    kHandler(QStringLiteral("handler"),
             QStringLiteral("A handler point, NAME=X,Y,Z in millimetres; give one per handler. The planar "
                            "tool joins them in natural name order: runs of digits compare as numbers "
                            "(H2 before H10), everything else character by character (UTF-16 code unit)."),
             QStringLiteral("NAME=X,Y,Z"));
const QCommandLineOption kThickness(QStringLiteral("thickness"),
                                    QStringLiteral("The cut thickness in millimetres, at least 0.001."),
                                    QStringLiteral("MM"));
const QCommandLineOption kMesh(QStringLiteral("mesh"),
                               QStringLiteral("Take the cut mesh from an STL, PLY or OBJ file."),
                               QStringLiteral("FILE"));
const QCommandLineOption
    kAppend(QStringLiteral("append"),
            QStringLiteral("Add the osteotomy to the plan instead of starting a new plan."));
const QCommandLineOption kForcePlan(QStringLiteral("force"),
                                    QStringLiteral("Replace the plan if it exists."));
const QCommandLineOption kForceOutput(QStringLiteral("force"),
                                      QStringLiteral("Replace the output file if it exists."));
const QCommandLineOption kJson(QStringLiteral("json"), QStringLiteral("Print JSON."));
const QCommandLineOption
    kView(QStringLiteral("view"),
          QStringLiteral("axial, coronal, sagittal, oblique (default) or all (the four in one picture)."),
          QStringLiteral("VIEW"), QStringLiteral("oblique"));
const QCommandLineOption
    kResultDirectory({QStringLiteral("o"), QStringLiteral("output")},
                     QStringLiteral("The directory for the result files (made if missing)."),
                     QStringLiteral("DIR"));
const QCommandLineOption kReplaceResults(QStringLiteral("force"),
                                         QStringLiteral("Replace the results of an earlier cut."));
const QCommandLineOption
    kBone(QStringLiteral("bone"),
          QStringLiteral("Draw this bone mesh cut by the osteotomy, its fragments in distinct "
                         "colours."),
          QStringLiteral("FILE"));
const QCommandLineOption kSize(QStringLiteral("size"),
                               QStringLiteral("Picture size in pixels (default 800x600)."),
                               QStringLiteral("WxH"), QStringLiteral("800x600"));

// The plan file, with errors of any kind named after it in plain words.
PlanFile LoadPlan(const QString& path) {
    try {
        return PlanFile::Load(path, TerminalProgress::ForStderr(QStringLiteral("loading ") + path));
    } catch (const InputError&) {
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
        return MeshFile::Read(path, TerminalProgress::ForStderr(QStringLiteral("reading ") + path));
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, path));
    }
}

// A value given for an edit of the plan at path; its refusal names the plan.
template <typename Parse> auto ValueFor(const QString& path, Parse parse) {
    try {
        return parse();
    } catch (const InputError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.what())));
    }
}

// The library's thickness rule, its message (the system's own text) headed by the plan it concerns.
void CheckThickness(const QString& planPath, double thickness) {
    try {
        PlanningTools::CheckThickness(thickness);
    } catch (const Orba::Exceptions::IException& error) {
        throw InputError(QStringLiteral("%1: %2").arg(planPath, error.What()));
    }
}

// One read-modify-write of a plan, under its lock, so that no other command's change is lost.
void EditPlan(const QString& path, const std::function<bool(PlanFile&)>& edit) {
    const PlanLock lock(path);
    PlanFile plan = LoadPlan(path);
    if (edit(plan)) {
        SavePlan(plan, path);
    }
}

QString Osteotomies(std::size_t count) {
    return OsteotomyReport::Count(count, QStringLiteral("osteotomy"), QStringLiteral("osteotomies"));
}

// The osteotomy that --index names, or the only one; with its index.
struct Chosen {
    UIOsteotomy& osteotomy;
    std::size_t index;
};

Chosen Choose(const PlanFile& plan, const QString& path, const CommandLine& line) {
    const std::vector<UIOsteotomy*> osteotomies = plan.Osteotomies();
    if (osteotomies.empty()) {
        throw InputError(QStringLiteral("%1: the plan holds no osteotomy").arg(path));
    }
    if (const auto text = line.Optional(kIndex)) {
        const auto index = static_cast<std::size_t>(Arguments::ParseIndex(*text));
        if (index >= osteotomies.size()) {
            throw InputError(QStringLiteral("%1: --index %2 is out of range; the plan holds %3 (0 to %4)")
                                 .arg(path)
                                 .arg(index)
                                 .arg(Osteotomies(osteotomies.size()))
                                 .arg(osteotomies.size() - 1));
        }
        return {*osteotomies[index], index};
    }
    if (osteotomies.size() > 1) {
        throw UsageError(QStringLiteral("%1: the plan holds %2; choose one with --index N")
                             .arg(path, Osteotomies(osteotomies.size())));
    }
    return {*osteotomies.front(), 0};
}

// The index that --index asks for, checked against the plan; empty without --index.
std::optional<std::size_t> ChosenIndex(const PlanFile& plan, const QString& path, const CommandLine& line) {
    if (!line.IsSet(kIndex)) {
        return std::nullopt;
    }
    return Choose(plan, path, line).index;
}

// Planners keep handlers on the cut: one further from the fitted plane than half the thickness
// lies outside the slab that is cut.
void WarnAboutPlaneDistance(const QString& path, const Chosen& chosen) {
    const auto deviation = OsteotomyReport::Deviation(chosen.osteotomy);
    const double half = chosen.osteotomy.GetThickness() / 2.0;
    if (deviation && deviation->distance > half) {
        Console::Out().flush();
        Console::Err() << "osteotomy: warning: " << path << ": osteotomy " << chosen.index << ": handler "
                       << QString::fromStdWString(deviation->handler) << " lies "
                       << OsteotomyReport::Number(deviation->distance)
                       << " mm from the fitted plane, more than half the thickness ("
                       << OsteotomyReport::Number(half) << " mm)\n";
        Console::Err().flush();
    }
}

// The recomputed cut for a commit: from --mesh, or from the type's planning tool.
std::unique_ptr<MStlBase> NewCut(const QString& path, const Chosen& chosen, const CommandLine& line,
                                 const HandlerMap& handlers, double thickness) {
    if (const std::optional<QString> meshPath = line.Optional(kMesh)) {
        return ReadMesh(*meshPath);
    }
    const std::wstring& type = chosen.osteotomy.GetType();
    if (!PlanningTools::HasTool(type)) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has the type \"%3\", which has no planning tool; "
                                        "give the recomputed cut with --mesh FILE")
                             .arg(path)
                             .arg(chosen.index)
                             .arg(QString::fromStdWString(type)));
    }
    try {
        return PlanningTools::MakeCut(type, handlers, thickness);
    } catch (const PlanningError& error) {
        throw InputError(
            QStringLiteral("%1: osteotomy %2: %3").arg(path).arg(chosen.index).arg(error.what()));
    }
}

// Commits handlers and thickness with a recomputed cut and says so.
void CommitCut(const QString& path, const Chosen& chosen, const CommandLine& line, HandlerMap handlers,
               double thickness, const QString& what) {
    CheckThickness(path, thickness);
    std::unique_ptr<MStlBase> mesh = NewCut(path, chosen, line, handlers, thickness);
    chosen.osteotomy.ReInit(std::move(handlers), std::move(mesh), thickness);
    Console::Out() << path << ": osteotomy " << chosen.index << " " << what << " ("
                   << OsteotomyReport::Summary(chosen.osteotomy) << ")\n";
    WarnAboutPlaneDistance(path, chosen);
}

QString HandlerNames(const UIOsteotomy& osteotomy) {
    QStringList names;
    for (const auto* entry : NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
        names << QString::fromStdWString(entry->first);
    }
    return names.join(QStringLiteral(", "));
}

// Handler edits start from the committed state only.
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

// create and import: one new osteotomy, its mesh from the file or from the planning tool.
void CreateOsteotomy(const CommandLine& line, const QString& type, const std::optional<QString>& meshPath) {
    const QString planPath = line.Required(kOutput);
    const QString thicknessText = line.Required(kThickness);
    if (line.IsSet(kAppend) && line.IsSet(kForcePlan)) {
        throw UsageError(QStringLiteral("give --append or --force, not both"));
    }
    if (meshPath) {
        OutputFile::RefuseInput(planPath, {*meshPath});
    }
    const auto refuseExisting = [&](bool exists) {
        if (exists && !line.IsSet(kAppend) && !line.IsSet(kForcePlan)) {
            // A plan holds a surgeon's work: replacing it takes an explicit --force.
            throw InputError(QStringLiteral("%1: the plan exists; --append adds to it, --force replaces it")
                                 .arg(planPath));
        }
    };
    // Refused before any work, and again under the lock, where it counts.
    refuseExisting(QFileInfo::exists(planPath));
    const double thickness = Arguments::ParseNumber(thicknessText, QStringLiteral("thickness"));
    HandlerMap handlers;
    for (const QString& text : line.Values(kHandler)) {
        auto [name, position] = Arguments::ParseHandler(text);
        if (!handlers.emplace(name, position).second) {
            throw InputError(QStringLiteral("handler %1 is given twice").arg(QString::fromStdWString(name)));
        }
    }
    if (handlers.empty()) {
        throw UsageError(QStringLiteral("give the handlers with --handler NAME=X,Y,Z"));
    }
    CheckThickness(planPath, thickness);
    const std::wstring wideType = type.toStdWString();
    std::unique_ptr<MStlBase> mesh;
    if (meshPath) {
        mesh = ReadMesh(*meshPath);
    } else {
        try {
            mesh = PlanningTools::MakeCut(wideType, handlers, thickness);
        } catch (const PlanningError& error) {
            throw InputError(QStringLiteral("%1: %2").arg(planPath, error.what()));
        }
    }

    const PlanLock lock(planPath);
    const bool exists = QFileInfo::exists(planPath);
    refuseExisting(exists);
    PlanFile plan;
    if (line.IsSet(kAppend) && exists) {
        plan = LoadPlan(planPath);
    }
    auto osteotomy = std::make_unique<UIOsteotomy>(wideType, std::move(handlers), std::move(mesh), thickness);
    UIOsteotomy& added = *osteotomy;
    const std::size_t index = plan.Osteotomies().size();
    plan.Add(std::move(osteotomy));
    SavePlan(plan, planPath);
    Console::Out() << planPath << ": osteotomy " << index << " created (" << OsteotomyReport::Summary(added)
                   << ")\n";
    WarnAboutPlaneDistance(planPath, {added, index});
}

void Create(CommandLine& line) {
    line.Positional(0, 0);
    CreateOsteotomy(line, line.Required(kType), line.Optional(kMesh));
}

void Import(CommandLine& line) {
    const QString meshPath = line.Positional(1, 1)[0];
    CreateOsteotomy(line, line.Value(kImportType), meshPath);
}

void Show(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const PlanFile plan = LoadPlan(path);
    const std::optional<std::size_t> index = ChosenIndex(plan, path, line);
    if (line.IsSet(kJson)) {
        Console::Out() << QString::fromStdString(PlanReport::Json(plan, path, index));
    } else {
        Console::Out() << PlanReport::Text(plan, path, index);
    }
}

void Move(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& path = positional[0];
    const auto [name, position] = ValueFor(path, [&] { return Arguments::ParseHandler(positional[1]); });
    EditPlan(path, [&](PlanFile& plan) {
        UIOsteotomy& osteotomy = Choose(plan, path, line).osteotomy;
        const QString shownName = QString::fromStdWString(name);
        RefuseUnknownHandler(path, osteotomy, name);
        const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy);
        if (pending && pending->first != name) {
            // The library holds one pending handler at a time.
            throw InputError(
                QStringLiteral("%1: handler %2 is already being moved; commit or discard it before moving %3")
                    .arg(path, QString::fromStdWString(pending->first), shownName));
        }
        osteotomy.SetHandlerPosition(name, position);
        return true;
    });
    Console::Out() << path << ": handler " << QString::fromStdWString(name) << " to "
                   << OsteotomyReport::Point(position) << " pending; 'osteotomy commit' recomputes the cut\n";
}

void Thickness(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& path = positional[0];
    const double thickness =
        ValueFor(path, [&] { return Arguments::ParseNumber(positional[1], QStringLiteral("thickness")); });
    CheckThickness(path, thickness);
    EditPlan(path, [&](PlanFile& plan) {
        Choose(plan, path, line).osteotomy.SetThickness(thickness);
        return true;
    });
    Console::Out() << path << ": thickness " << OsteotomyReport::Number(thickness)
                   << " mm pending; 'osteotomy commit' recomputes the cut\n";
}

void Commit(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    EditPlan(path, [&](PlanFile& plan) {
        const Chosen chosen = Choose(plan, path, line);
        HandlerMap handlers = chosen.osteotomy.GetHandlerCoordinates();
        if (const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(chosen.osteotomy)) {
            handlers[pending->first] = pending->second;
        }
        const auto& pendingThickness = UIOsteotomy::AsFriend::GetPendingThickness(chosen.osteotomy);
        const double thickness = pendingThickness ? *pendingThickness : chosen.osteotomy.GetThickness();
        CommitCut(path, chosen, line, std::move(handlers), thickness, QStringLiteral("committed"));
        return true;
    });
}

void Discard(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    EditPlan(path, [&](PlanFile& plan) {
        const Chosen chosen = Choose(plan, path, line);
        UIOsteotomy& osteotomy = chosen.osteotomy;
        QStringList dropped;
        if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
            dropped << QStringLiteral("handler %1").arg(QString::fromStdWString(handler->first));
        }
        if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
            dropped << QStringLiteral("thickness");
        }
        if (dropped.isEmpty()) {
            Console::Out() << path << ": osteotomy " << chosen.index
                           << " has no pending edit; nothing changed\n";
            return false;
        }
        // Committing the committed state again (an exact copy of its mesh) clears the pending edits
        // and leaves everything else as it was.
        HandlerMap handlers = osteotomy.GetHandlerCoordinates();
        auto mesh = std::make_unique<MStlBase>(*UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), nullptr);
        osteotomy.ReInit(std::move(handlers), std::move(mesh), osteotomy.GetThickness());
        Console::Out() << path << ": osteotomy " << chosen.index << ": pending "
                       << dropped.join(QStringLiteral(" and ")) << " discarded\n";
        return true;
    });
}

// handler add|remove|rename: a new handler set, committed at once with a recomputed cut.
void Handler(CommandLine& line) {
    const QStringList positional = line.Positional(3, 4);
    const QString& verb = positional[0];
    const QString& path = positional[1];
    const auto expect = [&](int count, const QString& synopsis) {
        if (positional.size() != count) {
            throw UsageError(
                QStringLiteral("handler %1: usage: osteotomy handler %1 %2").arg(verb, synopsis));
        }
    };
    std::function<QString(const Chosen&, HandlerMap&)> change;
    if (verb == QLatin1String("add")) {
        expect(3, QStringLiteral("PLAN NAME=X,Y,Z"));
        const auto [name, position] = ValueFor(path, [&] { return Arguments::ParseHandler(positional[2]); });
        change = [&, name = name, position = position](const Chosen&, HandlerMap& handlers) {
            if (!handlers.emplace(name, position).second) {
                throw InputError(QStringLiteral("%1: the osteotomy already has a handler %2")
                                     .arg(path, QString::fromStdWString(name)));
            }
            return QStringLiteral("handler %1 added").arg(QString::fromStdWString(name));
        };
    } else if (verb == QLatin1String("remove")) {
        expect(3, QStringLiteral("PLAN NAME"));
        const std::wstring name = positional[2].toStdWString();
        change = [&, name](const Chosen& chosen, HandlerMap& handlers) {
            RefuseUnknownHandler(path, chosen.osteotomy, name);
            if (handlers.size() <= 3) {
                throw InputError(
                    QStringLiteral("%1: removing handler %2 would leave %3; a cut needs at least 3")
                        .arg(path, positional[2],
                             OsteotomyReport::Count(handlers.size() - 1, QStringLiteral("handler"),
                                                    QStringLiteral("handlers"))));
            }
            handlers.erase(handlers.find(name));
            return QStringLiteral("handler %1 removed").arg(positional[2]);
        };
    } else if (verb == QLatin1String("rename")) {
        expect(4, QStringLiteral("PLAN OLD NEW"));
        const std::wstring from = positional[2].toStdWString(), to = positional[3].toStdWString();
        if (positional[3].trimmed().isEmpty()) {
            throw InputError(QStringLiteral("handler rename: the new name is empty"));
        }
        change = [&, from, to](const Chosen& chosen, HandlerMap& handlers) {
            RefuseUnknownHandler(path, chosen.osteotomy, from);
            if (handlers.count(to) != 0) {
                throw InputError(
                    QStringLiteral("%1: the osteotomy already has a handler %2").arg(path, positional[3]));
            }
            auto node = handlers.extract(from);
            node.key() = to;
            handlers.insert(std::move(node));
            return QStringLiteral("handler %1 renamed %2").arg(positional[2], positional[3]);
        };
    } else {
        throw UsageError(
            QStringLiteral("handler: unknown action \"%1\"; use add, remove or rename").arg(verb));
    }
    EditPlan(path, [&](PlanFile& plan) {
        const Chosen chosen = Choose(plan, path, line);
        RefusePending(path, chosen);
        HandlerMap handlers = chosen.osteotomy.GetHandlerCoordinates();
        const QString what = change(chosen, handlers);
        CommitCut(path, chosen, line, std::move(handlers), chosen.osteotomy.GetThickness(),
                  what + QStringLiteral(" and committed"));
        return true;
    });
}

void Export(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const QString output = line.Required(kOutput);
    if (!MeshFile::IsWritable(output)) {
        throw InputError(QStringLiteral("%1: unknown mesh format; use .stl, .ply or .obj").arg(output));
    }
    OutputFile::Check(output, {path}, line.IsSet(kForceOutput));
    const PlanFile plan = LoadPlan(path);
    const Chosen chosen = Choose(plan, path, line);
    const MStlBase& mesh = *UIOsteotomy::AsFriend::GetUIStl(chosen.osteotomy).GetStl();
    if (mesh.hybrid->GetTriangleCount() == 0) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has no cut mesh").arg(path).arg(chosen.index));
    }
    if (!chosen.osteotomy.IsClean()) {
        Console::Err() << "osteotomy: note: " << path
                       << " has pending edits; exporting the last committed cut\n";
        Console::Err().flush();
    }
    try {
        MeshFile::Write(output, mesh);
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, output));
    }
    Console::Out() << output << ": "
                   << OsteotomyReport::Count(mesh.hybrid->GetTriangleCount(), QStringLiteral("triangle"),
                                             QStringLiteral("triangles"))
                   << " written\n";
}

void Render(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const QString output = line.Required(kOutput);
    const std::optional<std::vector<View>> views = CutRenderer::ParseViews(line.Value(kView));
    if (!views) {
        throw InputError(QStringLiteral("--view \"%1\": use axial, coronal, sagittal, oblique or all")
                             .arg(line.Value(kView)));
    }
    const QSize size = Arguments::ParseSize(line.Value(kSize));
    QStringList inputs{path};
    if (const auto bone = line.Optional(kBone)) {
        inputs << *bone;
    }
    OutputFile::Check(output, inputs, line.IsSet(kForceOutput));
    const PlanFile plan = LoadPlan(path);
    std::vector<CutRenderer::Item> items;
    const std::vector<UIOsteotomy*> all = plan.Osteotomies();
    if (line.IsSet(kIndex) || all.size() <= 1) {
        const Chosen chosen = Choose(plan, path, line);
        items.push_back({&chosen.osteotomy, chosen.index});
    } else {
        items.reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            items.push_back({all[i], i});
        }
    }
    QString title =
        QFileInfo(path).fileName() + QStringLiteral(": ") +
        (items.size() == 1 ? OsteotomyReport::Summary(*items.front().osteotomy) : Osteotomies(items.size()));
    if (items.size() == 1 && !OsteotomyReport::Plane(*items.front().osteotomy).isEmpty()) {
        title += QLatin1Char('\n') + OsteotomyReport::Plane(*items.front().osteotomy);
    }
    std::optional<BoneCut> boneCut;
    if (const auto bone = line.Optional(kBone)) {
        const Chosen cutting = Choose(plan, path, line); // one osteotomy cuts the bone
        boneCut = CutCommand::CutBone(cutting.osteotomy, static_cast<int>(cutting.index), path, *bone);
        title += QLatin1Char('\n') + CutCommand::Caption(*bone, *boneCut);
    }
    CutRenderer::Save(
        CutRenderer::Render(items, *views, size, title,
                            boneCut ? CutCommand::Pieces(*boneCut) : std::vector<CutRenderer::Mesh>()),
        output);
    Console::Out() << output << ": " << size.width() << "x" << size.height() << " "
                   << CutRenderer::ViewsName(*views) << " written\n";
}

void Cut(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString directory = line.Required(kResultDirectory);
    const PlanFile plan = LoadPlan(positional[0]);
    const Chosen chosen = Choose(plan, positional[0], line);
    CutCommand::Run({positional[0], static_cast<int>(chosen.index), &chosen.osteotomy, positional[1],
                     directory, line.IsSet(kJson), line.IsSet(kReplaceResults)},
                    Console::Out());
}

void DemoCommand(CommandLine& line) {
    const QStringList positional = line.Positional(0, 1);
    Demo::Run(positional.isEmpty() ? QStringLiteral("osteotomy-demo") : positional[0], Console::Out(),
              line.IsSet(kForceOutput));
}

} // namespace

const std::vector<Command>& Commands::All() {
    static const std::vector<Command> commands{
        {QStringLiteral("demo"), QStringLiteral("[DIR]"),
         QStringLiteral("A tour of the library on an embedded example; files go to DIR (default "
                        "./osteotomy-demo), which --force lets it replace."),
         DemoCommand, [](QCommandLineParser& p) { p.addOption(kForceOutput); }},
        {QStringLiteral("create"),
         QStringLiteral("-o PLAN --type T --handler NAME=X,Y,Z ... --thickness MM [--mesh FILE]"),
         QStringLiteral("Make a plan with one osteotomy; without --mesh the planning tool computes the cut "
                        "(Planar: the handlers joined in natural name order, H2 before H10)."),
         Create,
         [](QCommandLineParser& p) {
             p.addOptions({kOutput, kType, kHandler, kThickness, kMesh, kAppend, kForcePlan});
         }},
        {QStringLiteral("import"),
         QStringLiteral("FILE -o PLAN [--type T] --handler NAME=X,Y,Z ... --thickness MM"),
         QStringLiteral("Make a plan with one osteotomy whose cut is the mesh file FILE (STL, PLY or OBJ); "
                        "its type is Imported unless --type names another."),
         Import,
         [](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The cut mesh."));
             p.addOptions({kOutput, kImportType, kHandler, kThickness, kAppend, kForcePlan});
         }},
        {QStringLiteral("show"), QStringLiteral("PLAN"),
         QStringLiteral(
             "Show every osteotomy of the plan: type, handlers, thickness, pending edits, plane distance, "
             "triangles, bounding box, validity."),
         Show,
         [](QCommandLineParser& p) {
             p.addOptions({kJson, kIndex});
         }},
        {QStringLiteral("move"), QStringLiteral("PLAN NAME=X,Y,Z"),
         QStringLiteral("Record that a handler is to move (a pending edit) and save."), Move,
         [](QCommandLineParser& p) { p.addOption(kIndex); }},
        {QStringLiteral("thickness"), QStringLiteral("PLAN MM"),
         QStringLiteral("Record a new thickness (a pending edit) and save."), Thickness,
         [](QCommandLineParser& p) { p.addOption(kIndex); }},
        {QStringLiteral("commit"), QStringLiteral("PLAN"),
         QStringLiteral(
             "Recompute the cut with the pending edits (or take --mesh FILE), commit it and save."),
         Commit,
         [](QCommandLineParser& p) {
             p.addOptions({kMesh, kIndex});
         }},
        {QStringLiteral("discard"), QStringLiteral("PLAN"),
         QStringLiteral("Drop the pending edits; the committed osteotomy stays as it is."), Discard,
         [](QCommandLineParser& p) { p.addOption(kIndex); }},
        {QStringLiteral("handler"),
         QStringLiteral("add PLAN NAME=X,Y,Z | remove PLAN NAME | rename PLAN OLD NEW"),
         QStringLiteral("Add, remove or rename a handler and commit the new handlers with a recomputed cut "
                        "(or --mesh FILE)."),
         Handler,
         [](QCommandLineParser& p) {
             p.addOptions({kMesh, kIndex});
         }},
        {QStringLiteral("export"), QStringLiteral("PLAN -o FILE"),
         QStringLiteral("Write the cut mesh: binary STL (.stl), binary PLY (.ply) or OBJ (.obj)."), Export,
         [](QCommandLineParser& p) {
             p.addOptions({kOutput, kIndex, kForceOutput});
         }},
        {QStringLiteral("render"), QStringLiteral("PLAN -o VIEW.png [--bone BONE]"),
         QStringLiteral("Draw the cut, shaded, with its handler points marked and named, as a PNG picture."),
         Render,
         [](QCommandLineParser& p) {
             p.addOptions({kOutput, kView, kSize, kIndex, kForceOutput, kBone});
         }},
        {QStringLiteral("cut"), QStringLiteral("PLAN BONE -o DIR"),
         QStringLiteral("Apply the osteotomy to a closed bone mesh (STL, PLY or OBJ): the fragments, largest "
                        "first, and the removed bone as binary STL files in DIR."),
         Cut,
         [](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("PLAN"), QStringLiteral("The plan."));
             p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
             p.addOptions({kResultDirectory, kIndex, kJson, kReplaceResults});
         }},
    };
    return commands;
}

} // namespace Kol::Tool
