#include "Commands.h"

#include "Arguments.h"
#include "Console.h"
#include "CutCommand.h"
#include "CutRenderer.h"
#include "Demo.h"
#include "MeshFile.h"
#include "OsteotomyReport.h"
#include "PlanFile.h"
#include "PlanningTools.h"
#include "TerminalProgress.h"
#include "UsageError.h"
#include <UIOsteotomy_AsFriend.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

namespace Kol::Tool {

namespace {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;

const QCommandLineOption kIndex(QStringLiteral("index"), QStringLiteral("The osteotomy to work on, from 0."),
                                QStringLiteral("N"));
const QCommandLineOption kOutput({QStringLiteral("o"), QStringLiteral("output")},
                                 QStringLiteral("The file to write."), QStringLiteral("FILE"));
const QCommandLineOption kType(QStringLiteral("type"),
                               QStringLiteral("The osteotomy type, for example Planar."),
                               QStringLiteral("T"));
const QCommandLineOption
    kHandler(QStringLiteral("handler"),
             QStringLiteral("A handler point, NAME=X,Y,Z in millimetres; give one per handler."),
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
const QCommandLineOption kForce(QStringLiteral("force"), QStringLiteral("Replace the plan if it exists."));
const QCommandLineOption kJson(QStringLiteral("json"), QStringLiteral("Print JSON."));
const QCommandLineOption kView(QStringLiteral("view"),
                               QStringLiteral("axial, coronal, sagittal or oblique (default)."),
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

PlanFile LoadPlan(const QString& path) {
    return PlanFile::Load(path, TerminalProgress::ForStderr(QStringLiteral("loading ") + path));
}

void SavePlan(const PlanFile& plan, const QString& path) {
    plan.Save(path, TerminalProgress::ForStderr(QStringLiteral("saving ") + path));
}

// The osteotomy that --index names, or the only one.
UIOsteotomy& Choose(const PlanFile& plan, const QString& path, const CommandLine& line) {
    const std::vector<UIOsteotomy*> osteotomies = plan.Osteotomies();
    if (osteotomies.empty()) {
        throw InputError(QStringLiteral("%1: the plan holds no osteotomy").arg(path));
    }
    if (const auto text = line.Optional(kIndex)) {
        const int index = Arguments::ParseIndex(*text);
        if (static_cast<std::size_t>(index) >= osteotomies.size()) {
            throw InputError(
                QStringLiteral("%1: --index %2 is out of range; the plan holds %3 osteotomies (0 to %4)")
                    .arg(path)
                    .arg(index)
                    .arg(osteotomies.size())
                    .arg(osteotomies.size() - 1));
        }
        return *osteotomies[static_cast<std::size_t>(index)];
    }
    if (osteotomies.size() > 1) {
        throw UsageError(QStringLiteral("%1: the plan holds %2 osteotomies; choose one with --index N")
                             .arg(path)
                             .arg(osteotomies.size()));
    }
    return *osteotomies.front();
}

int IndexOf(const PlanFile& plan, const UIOsteotomy& osteotomy) {
    const auto all = plan.Osteotomies();
    return static_cast<int>(std::find(all.begin(), all.end(), &osteotomy) - all.begin());
}

QString Summary(const UIOsteotomy& osteotomy) {
    return QStringLiteral("%1, %2 handlers, %3 mm, %4 triangles")
        .arg(QString::fromStdWString(osteotomy.GetType()))
        .arg(osteotomy.GetHandlerCoordinates().size())
        .arg(OsteotomyReport::Number(osteotomy.GetThickness()))
        .arg(UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetTriangleCount());
}

std::unique_ptr<MStlBase> ReadMesh(const QString& path) {
    return MeshFile::Read(path, TerminalProgress::ForStderr(QStringLiteral("reading ") + path));
}

// create and import: one new osteotomy, its mesh from the file or from the planning tool.
void CreateOsteotomy(const CommandLine& line, const std::optional<QString>& meshPath) {
    const QString planPath = line.Required(kOutput);
    const std::wstring type = line.Required(kType).toStdWString();
    const QString thicknessText = line.Required(kThickness);
    if (line.IsSet(kAppend) && line.IsSet(kForce)) {
        throw UsageError(QStringLiteral("give --append or --force, not both"));
    }
    if (QFileInfo::exists(planPath) && !line.IsSet(kAppend) && !line.IsSet(kForce)) {
        // A plan holds a surgeon's work: replacing it takes an explicit --force.
        throw InputError(
            QStringLiteral("%1: the plan exists; --append adds to it, --force replaces it").arg(planPath));
    }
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
    PlanningTools::CheckThickness(thickness);
    std::unique_ptr<MStlBase> mesh =
        meshPath ? ReadMesh(*meshPath) : PlanningTools::MakeCut(type, handlers, thickness);

    PlanFile plan;
    if (line.IsSet(kAppend) && QFileInfo::exists(planPath)) {
        plan = LoadPlan(planPath);
    }
    auto osteotomy = std::make_unique<UIOsteotomy>(type, std::move(handlers), std::move(mesh), thickness);
    const UIOsteotomy& added = *osteotomy;
    plan.Add(std::move(osteotomy));
    SavePlan(plan, planPath);
    Console::Out() << planPath << ": osteotomy " << IndexOf(plan, added) << " created (" << Summary(added)
                   << ")\n";
}

void Create(CommandLine& line) {
    line.Positional(0, 0);
    CreateOsteotomy(line, line.Optional(kMesh));
}

void Import(CommandLine& line) {
    const QString meshPath = line.Positional(1, 1)[0];
    CreateOsteotomy(line, meshPath);
}

void Show(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const PlanFile plan = LoadPlan(path);
    std::vector<UIOsteotomy*> chosen = plan.Osteotomies();
    if (line.IsSet(kIndex)) {
        chosen = {&Choose(plan, path, line)};
    }
    if (line.IsSet(kJson)) {
        QJsonArray list;
        for (const UIOsteotomy* osteotomy : chosen) {
            list.append(OsteotomyReport::Json(*osteotomy, IndexOf(plan, *osteotomy)));
        }
        const QJsonObject document{{QStringLiteral("file"), path},
                                   {QStringLiteral("objects"), static_cast<double>(plan.ObjectCount())},
                                   {QStringLiteral("osteotomies"), list}};
        Console::Out() << QJsonDocument(document).toJson(QJsonDocument::Indented);
        return;
    }
    const std::size_t total = plan.Osteotomies().size();
    Console::Out() << path << ": " << total << (total == 1 ? " osteotomy" : " osteotomies");
    if (plan.ObjectCount() > total) {
        Console::Out() << " (and " << plan.ObjectCount() - total << " other objects)";
    }
    Console::Out() << "\n";
    for (const UIOsteotomy* osteotomy : chosen) {
        Console::Out() << OsteotomyReport::Text(*osteotomy, IndexOf(plan, *osteotomy));
    }
}

void Move(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& path = positional[0];
    const auto [name, position] = Arguments::ParseHandler(positional[1]);
    PlanFile plan = LoadPlan(path);
    UIOsteotomy& osteotomy = Choose(plan, path, line);
    const QString shownName = QString::fromStdWString(name);
    if (osteotomy.GetHandlerCoordinates().count(name) == 0) {
        QStringList names;
        for (const auto& entry : osteotomy.GetHandlerCoordinates()) {
            names << QString::fromStdWString(entry.first);
        }
        throw InputError(QStringLiteral("%1: the osteotomy has no handler %2 (it has %3)")
                             .arg(path, shownName, names.join(QStringLiteral(", "))));
    }
    const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy);
    if (pending && pending->first != name) {
        // The library holds one pending handler at a time.
        throw InputError(QStringLiteral("%1: handler %2 is already being moved; commit it before moving %3")
                             .arg(path, QString::fromStdWString(pending->first), shownName));
    }
    osteotomy.SetHandlerPosition(name, position);
    SavePlan(plan, path);
    Console::Out() << path << ": handler " << shownName << " to " << OsteotomyReport::Point(position)
                   << " pending; 'osteotomy commit' recomputes the cut\n";
}

void Thickness(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& path = positional[0];
    const double thickness = Arguments::ParseNumber(positional[1], QStringLiteral("thickness"));
    PlanningTools::CheckThickness(thickness);
    PlanFile plan = LoadPlan(path);
    UIOsteotomy& osteotomy = Choose(plan, path, line);
    osteotomy.SetThickness(thickness);
    SavePlan(plan, path);
    Console::Out() << path << ": thickness " << OsteotomyReport::Number(thickness)
                   << " mm pending; 'osteotomy commit' recomputes the cut\n";
}

void Commit(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    PlanFile plan = LoadPlan(path);
    UIOsteotomy& osteotomy = Choose(plan, path, line);
    HandlerMap handlers = osteotomy.GetHandlerCoordinates();
    if (const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        handlers[pending->first] = pending->second;
    }
    const auto& pendingThickness = UIOsteotomy::AsFriend::GetPendingThickness(osteotomy);
    const double thickness = pendingThickness ? *pendingThickness : osteotomy.GetThickness();
    PlanningTools::CheckThickness(thickness);
    const std::optional<QString> meshPath = line.Optional(kMesh);
    std::unique_ptr<MStlBase> mesh =
        meshPath ? ReadMesh(*meshPath) : PlanningTools::MakeCut(osteotomy.GetType(), handlers, thickness);
    osteotomy.ReInit(std::move(handlers), std::move(mesh), thickness);
    SavePlan(plan, path);
    Console::Out() << path << ": osteotomy " << IndexOf(plan, osteotomy) << " committed ("
                   << Summary(osteotomy) << ")\n";
}

void Export(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const QString output = line.Required(kOutput);
    if (!MeshFile::IsWritable(output)) {
        throw InputError(QStringLiteral("%1: unknown mesh format; use .stl, .ply or .obj").arg(output));
    }
    const PlanFile plan = LoadPlan(path);
    const UIOsteotomy& osteotomy = Choose(plan, path, line);
    const MStlBase& mesh = *UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl();
    if (mesh.hybrid->GetTriangleCount() == 0) {
        throw InputError(
            QStringLiteral("%1: osteotomy %2 has no cut mesh").arg(path).arg(IndexOf(plan, osteotomy)));
    }
    if (!osteotomy.IsClean()) {
        Console::Err() << "osteotomy: note: " << path
                       << " has pending edits; exporting the last committed cut\n";
        Console::Err().flush();
    }
    MeshFile::Write(output, mesh);
    Console::Out() << output << ": " << mesh.hybrid->GetTriangleCount() << " triangles written\n";
}

void Render(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const QString output = line.Required(kOutput);
    const std::optional<View> view = CutRenderer::ParseView(line.Value(kView));
    if (!view) {
        throw InputError(
            QStringLiteral("--view \"%1\": use axial, coronal, sagittal or oblique").arg(line.Value(kView)));
    }
    const QSize size = Arguments::ParseSize(line.Value(kSize));
    const PlanFile plan = LoadPlan(path);
    std::vector<const UIOsteotomy*> chosen;
    if (line.IsSet(kIndex) || plan.Osteotomies().size() <= 1) {
        chosen = {&Choose(plan, path, line)};
    } else {
        const std::vector<UIOsteotomy*> all = plan.Osteotomies();
        chosen.assign(all.begin(), all.end());
    }
    QString title =
        QFileInfo(path).fileName() + QStringLiteral(": ") +
        (chosen.size() == 1 ? Summary(*chosen.front()) : QStringLiteral("%1 osteotomies").arg(chosen.size()));
    if (chosen.size() == 1 && !OsteotomyReport::Plane(*chosen.front()).isEmpty()) {
        title += QLatin1Char('\n') + OsteotomyReport::Plane(*chosen.front());
    }
    std::optional<BoneCut> boneCut;
    if (const auto bone = line.Optional(kBone)) {
        const UIOsteotomy& cutting = Choose(plan, path, line); // one osteotomy cuts the bone
        boneCut = CutCommand::CutBone(cutting, IndexOf(plan, cutting), path, *bone);
        title += QLatin1Char('\n') + CutCommand::Caption(*bone, *boneCut);
    }
    CutRenderer::Save(CutRenderer::Render(chosen, *view, size, title,
                                          boneCut ? CutCommand::Pieces(*boneCut) : std::vector<ShadedMesh>()),
                      output);
    Console::Out() << output << ": " << size.width() << "x" << size.height() << " "
                   << CutRenderer::ViewName(*view) << " view written\n";
}

void Cut(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString directory = line.Required(kResultDirectory);
    const PlanFile plan = LoadPlan(positional[0]);
    const UIOsteotomy& osteotomy = Choose(plan, positional[0], line);
    CutCommand::Run({positional[0], IndexOf(plan, osteotomy), &osteotomy, positional[1], directory,
                     line.IsSet(kJson), line.IsSet(kReplaceResults)},
                    Console::Out());
}

void DemoCommand(CommandLine& line) {
    const QStringList positional = line.Positional(0, 1);
    Demo::Run(positional.isEmpty() ? QStringLiteral("osteotomy-demo") : positional[0], Console::Out());
}

} // namespace

const std::vector<Command>& Commands::All() {
    static const std::vector<Command> commands{
        {QStringLiteral("demo"),
         QStringLiteral("[DIR]"),
         QStringLiteral(
             "A tour of the library on an embedded example; files go to DIR (default ./osteotomy-demo)."),
         DemoCommand,
         {}},
        {QStringLiteral("create"),
         QStringLiteral("-o PLAN --type T --handler NAME=X,Y,Z ... --thickness MM [--mesh FILE]"),
         QStringLiteral("Make a plan with one osteotomy; without --mesh the planning tool computes the cut."),
         Create,
         [](QCommandLineParser& p) {
             p.addOptions({kOutput, kType, kHandler, kThickness, kMesh, kAppend, kForce});
         }},
        {QStringLiteral("import"),
         QStringLiteral("FILE -o PLAN --type T --handler NAME=X,Y,Z ... --thickness MM"),
         QStringLiteral("Make a plan with one osteotomy whose cut is the mesh file FILE (STL, PLY or OBJ)."),
         Import,
         [](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The cut mesh."));
             p.addOptions({kOutput, kType, kHandler, kThickness, kAppend, kForce});
         }},
        {QStringLiteral("show"), QStringLiteral("PLAN"),
         QStringLiteral(
             "Show every osteotomy of the plan: type, handlers, thickness, pending edits, triangles, "
             "bounding box, validity."),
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
        {QStringLiteral("export"), QStringLiteral("PLAN -o FILE"),
         QStringLiteral("Write the cut mesh: binary STL (.stl), binary PLY (.ply) or OBJ (.obj)."), Export,
         [](QCommandLineParser& p) {
             p.addOptions({kOutput, kIndex});
         }},
        {QStringLiteral("render"), QStringLiteral("PLAN -o VIEW.png [--bone BONE]"),
         QStringLiteral("Draw the cut, shaded, with its handler points marked and named, as a PNG picture."),
         Render,
         [](QCommandLineParser& p) {
             p.addOptions({kOutput, kView, kSize, kIndex, kBone});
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
