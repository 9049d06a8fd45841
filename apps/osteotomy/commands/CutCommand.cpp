/*
 * Cuts a bone mesh with the solid of one or more planned osteotomies and writes the pieces to a
 * folder. Cut loads the plan, locks the folder, builds the cutting solid, reads the bone, asks
 * ChosenShell which shell to work on and hands everything to BoneCutting::CutShells. The resulting
 * ShellCut feeds the file writer, the warnings and the report in turn, and it keeps the untouched
 * meshes that the writer borrows.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneCutting.h"
#include "BoneInput.h"
#include "Console.h"
#include "CutFiles.h"

#include <NumberText.h>

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace Kol::Tool {

namespace {

const QCommandLineOption
    kResultDirectory({QStringLiteral("o"), QStringLiteral("output")},
                     QStringLiteral("The folder for the result files, the cut's own (made if missing)."),
                     QStringLiteral("DIR"));
const QCommandLineOption kReplaceResults(QStringLiteral("force"),
                                         QStringLiteral("Replace the results of an earlier cut."));
const QCommandLineOption kShellAt(QStringLiteral("shell-at"),
                                  QStringLiteral("Cut only the shell that holds this point (the innermost)."),
                                  QStringLiteral("X,Y,Z"));

// The shell that --shell or --shell-at chooses; 0 for every shell the cut reaches.
std::size_t ChosenShell(CommandLine& line, BoneInput& bone) {
    if (line.IsSet(BoneOptions::Shell) && line.IsSet(kShellAt)) {
        throw UsageError(QStringLiteral("give --shell or --shell-at, not both"));
    }
    if (const auto at = line.Optional(kShellAt)) {
        const MMVector<double, 3> point = Arguments::ParsePoint(*at, QStringLiteral("--shell-at"));
        // ShellAt answers 0 when no closed shell holds the point, but to the caller 0 means every
        // shell the cut reaches. It has to become an error here, or a point outside the bone would
        // cut more than was asked for.
        const std::size_t shell = bone.Shells().ShellAt(bone.Mesh(), point);
        if (shell == 0) {
            throw InputError(QStringLiteral("%1: no closed shell holds the point %2")
                                 .arg(bone.Path(), Common::NumberText::Point(point)));
        }
        return shell;
    }
    return bone.ChosenShell(line);
}

QString Triangles(std::size_t count) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("triangle")
                                                             : QStringLiteral("triangles"));
}

// Cuts, writes the result files and prints what was made (as JSON when asked), once they are in
// place. Nothing is written when the cut fails; existing results are refused unless --force is given.
void Cut(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& planPath = positional[0];
    const QString& bonePath = positional[1];
    const QString directory = line.Required(kResultDirectory);
    // QDir takes an empty path for the current folder, so an empty name is refused before results
    // could land there.
    if (directory.isEmpty()) {
        throw UsageError(QStringLiteral("cut: --output is empty; name the folder for the results"));
    }
    // The plan and the choice of osteotomies are settled before the folder is opened, so a plan
    // that cannot be loaded leaves the folder alone.
    const PlanFile plan = LoadPlan(planPath);
    const auto cutting = CuttingOsteotomies(plan, planPath, line);
    // The folder is checked and locked before the work, so that a long cut is not made in vain.
    CutFiles files(directory);
    files.Open({planPath, bonePath}, line.IsSet(kReplaceResults));
    const CuttingSolid solid = BoneCutting::SolidOf(cutting, planPath);
    BoneInput bone(bonePath);
    const std::size_t only = ChosenShell(line, bone);
    const ShellCut shellCut = BoneCutting::CutShells(solid, planPath, bonePath, bone.Mesh(), bone.Shells(), only);
    const Bone::BoneCut& cut = shellCut.cut;
    // Holds bare pointers to meshes that shellCut.untouched still owns, so shellCut has to outlive
    // the Write call.
    std::vector<CutFiles::Shell> untouched;
    for (const ShellCut::Untouched& shell : shellCut.untouched) {
        untouched.push_back({shell.number, shell.mesh.get(), shell.volume});
    }
    files.Write(cut, {planPath, solid.indices, bonePath}, untouched);
    // The warnings go to stderr in both output forms, so the JSON on stdout stays parseable.
    // Stdout is flushed first and stderr after, which keeps the lines in order when both reach one
    // terminal.
    for (const ShellCut::Untouched& shell : shellCut.untouched) {
        if (!shell.problem.isEmpty()) {
            Console::Out().flush();
            Console::Err() << "osteotomy: warning: " << bonePath << ": shell " << shell.number << " is no solid ("
                           << shell.problem << "); it is not cut, so it is written as it is\n";
            Console::Err().flush();
        }
    }
    const bool segmentation = shellCut.shellCount > 1;

    // True when the cut took bone away; it decides whether the removed file is listed and which
    // closing sentence is printed.
    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    if (line.IsSet(Options::Json)) {
        const nlohmann::ordered_json document = BoneCutting::Json(bonePath, shellCut, solid.indices, files);
        Console::Out() << QString::fromStdString(
                              document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                       << "\n";
        return;
    }
    QTextStream& out = Console::Out();
    if (segmentation) {
        // Three shells of which the cut reaches 1 and 3 read "3 shells; the cut reaches shells 1,
        // 3", followed by the cut's bone triangles and volume in brackets.
        QStringList numbers;
        for (const std::size_t n : shellCut.cutShells) {
            numbers << QString::number(n);
        }
        out << bonePath << ": " << shellCut.shellCount << " shells; "
            << (numbers.isEmpty() ? QStringLiteral("the cut reaches none")
                                  : QStringLiteral("the cut reaches %1 %2 (%3, %4)")
                                        .arg(numbers.size() == 1 ? QStringLiteral("shell") : QStringLiteral("shells"),
                                             numbers.join(QStringLiteral(", ")), Triangles(cut.boneTriangles),
                                             BoneCutting::Volume(cut.boneVolume)))
            << "\n";
    } else {
        out << bonePath << ": " << Triangles(cut.boneTriangles) << ", " << BoneCutting::Volume(cut.boneVolume) << "\n";
    }
    // File numbers start at 1: cut.fragments[0] is the piece that Fragment(1) names.
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        out << files.Fragment(k + 1) << ": " << Triangles(cut.fragments[k].mesh->hybrid->GetTriangleCount())
            << ", " << BoneCutting::Volume(cut.fragments[k].volume) << "\n";
    }
    if (removedAny) {
        out << files.Removed() << ": " << Triangles(cut.removed.mesh->hybrid->GetTriangleCount()) << ", "
            << BoneCutting::Volume(cut.removed.volume) << " removed by the cut\n";
    }
    // A shell with a problem is no proper solid, so a volume for it would mean nothing and the
    // text says so instead.
    for (const ShellCut::Untouched& shell : shellCut.untouched) {
        out << files.Untouched(shell.number) << ": " << Triangles(shell.mesh->hybrid->GetTriangleCount()) << ", "
            << (shell.problem.isEmpty() ? BoneCutting::Volume(shell.volume) : QStringLiteral("no solid"))
            << ", shell " << shell.number << ", not cut\n";
    }
    const std::size_t k = cut.fragments.size();
    const QString count =
        QStringLiteral("%1 %2").arg(k).arg(k == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"));
    // The order of these tests matters. A cut that reaches no shell is sorted out first, because
    // with no fragments it would otherwise be reported as removing the whole bone. Nothing removed
    // is tested before Separates(), so a bone that was missed gets its own sentence rather than
    // "does not separate".
    if (segmentation && shellCut.cutShells.empty()) {
        out << "the cut reaches no shell of the bone; nothing is removed\n";
    } else if (k == 0) {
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
    // The two trailing initialisers go by position: an empty valueCounts, then the repeatable
    // names. Listing index there lets several osteotomies be named for one cut; without the empty
    // braces the name would land in the wrong member.
    return {
        QStringLiteral("cut"), QStringLiteral("PLAN BONE -o DIR [--shell N | --shell-at X,Y,Z]"),
        QStringLiteral("Apply the osteotomies (every one of the plan, or those --index names; it may be given "
                       "several times) to a closed bone mesh (STL, PLY or OBJ) in one exact cut: the fragments, "
                       "largest first, and the removed bone as binary STL files in DIR, with the manifest cut.json; the set is replaced as one. Of a file of several "
                       "shells only those the cut reaches are cut; the others are written unchanged."),
        Cut, [](QCommandLineParser& p) {
            p.addPositionalArgument(QStringLiteral("PLAN"), QStringLiteral("The plan."));
            p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
            p.addOptions({kResultDirectory, Options::Index, Options::Json, kReplaceResults, BoneOptions::Shell, kShellAt});
        },
        {},
        {QStringLiteral("index")}};
}

} // namespace Kol::Tool
