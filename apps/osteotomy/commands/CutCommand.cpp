#include "CommandList.h"
#include "CommandSupport.h"

#include "BoneCutting.h"
#include "Console.h"
#include "CutFiles.h"
#include "ResultFiles.h"

#include <nlohmann/json.hpp>

namespace Kol::Tool {

namespace {

const QCommandLineOption
    kResultDirectory({QStringLiteral("o"), QStringLiteral("output")},
                     QStringLiteral("The directory for the result files (made if missing)."),
                     QStringLiteral("DIR"));
const QCommandLineOption kReplaceResults(QStringLiteral("force"),
                                         QStringLiteral("Replace the results of an earlier cut."));

QString Triangles(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("triangle")
                                                             : QStringLiteral("triangles"));
}

// Cuts, writes the result files and prints what was made (as JSON when asked). Nothing is written
// when the cut fails; existing results are refused unless --force is given.
void Cut(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& planPath = positional[0];
    const QString& bonePath = positional[1];
    const QString directory = line.Required(kResultDirectory);
    const PlanFile plan = LoadPlan(planPath);
    const Chosen chosen = Choose(plan, planPath, line);
    const CutFiles files(directory);

    ResultFiles::CheckBeforeWork(directory, {planPath, bonePath}, &CutFiles::IsResultName, files.Existing(),
                                 line.IsSet(kReplaceResults), QStringLiteral("cut"));
    const Bone::BoneCut cut =
        BoneCutting::CutBone(chosen.osteotomy, static_cast<int>(chosen.index), planPath, bonePath);
    files.Write(cut);

    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    if (line.IsSet(Options::Json)) {
        using Json = nlohmann::ordered_json;
        Json fragments = Json::array();
        for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
            fragments.push_back(Json{{"file", files.Fragment(k + 1).toStdString()},
                                     {"triangles", cut.fragments[k].mesh->hybrid->GetTriangleCount()},
                                     {"volume", cut.fragments[k].volume}});
        }
        const Json document{
            {"bone", Json{{"file", bonePath.toStdString()},
                          {"triangles", cut.boneTriangles},
                          {"volume", cut.boneVolume}}},
            {"fragments", fragments},
            {"removed", Json{{"file", removedAny ? Json(files.Removed().toStdString()) : Json()},
                             {"volume", cut.removed.volume}}},
            {"separates", cut.Separates()}};
        Console::Out() << QString::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace))
                       << "\n";
        return;
    }
    QTextStream& out = Console::Out();
    out << bonePath << ": " << Triangles(cut.boneTriangles) << ", " << BoneCutting::Volume(cut.boneVolume)
        << "\n";
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        out << files.Fragment(k + 1) << ": " << Triangles(cut.fragments[k].mesh->hybrid->GetTriangleCount())
            << ", " << BoneCutting::Volume(cut.fragments[k].volume) << "\n";
    }
    if (removedAny) {
        out << files.Removed() << ": " << Triangles(cut.removed.mesh->hybrid->GetTriangleCount()) << ", "
            << BoneCutting::Volume(cut.removed.volume) << " removed by the cut\n";
    }
    const std::size_t k = cut.fragments.size();
    const QString count =
        QStringLiteral("%1 %2").arg(k).arg(k == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"));
    if (k == 0) {
        out << "0 fragments: the cut removes the whole bone\n";
    } else if (!removedAny) {
        out << count << ": the cut misses the bone; nothing is removed\n";
    } else if (cut.Separates()) {
        out << count << ": the cut separates the bone\n";
    } else {
        out << count << ": the cut does not separate the bone\n";
    }
}

} // namespace

Command CutCommand() {
    return {
        QStringLiteral("cut"), QStringLiteral("PLAN BONE -o DIR"),
        QStringLiteral("Apply the osteotomy to a closed bone mesh (STL, PLY or OBJ): the fragments, largest "
                       "first, and the removed bone as binary STL files in DIR."),
        Cut, [](QCommandLineParser& p) {
            p.addPositionalArgument(QStringLiteral("PLAN"), QStringLiteral("The plan."));
            p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
            p.addOptions({kResultDirectory, Options::Index, Options::Json, kReplaceResults});
        }};
}

} // namespace Kol::Tool
