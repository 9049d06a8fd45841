/*
 * Writes a web page with a 3-D view of a plan's cuts and whichever meshes the options name.
 * WriteView collects the input paths and checks the output against them before loading anything
 * large. It then fills items with the cuts and meshes with the loaded pieces, and builds a JSON
 * summary. ViewPage turns these into a scene and writes it. The loaded meshes are owned by locals
 * of WriteView, since the scene is built from plain pointers to them.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Console.h"
#include "CorrectionFiles.h"
#include "CutFiles.h"
#include "OutputFile.h"
#include "PlanReport.h"
#include "ViewPage.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

namespace Kol::Tool {

namespace {

const QCommandLineOption kBone(QStringLiteral("bone"),
                               QStringLiteral("Show this bone mesh (STL, PLY or OBJ) as it is."),
                               QStringLiteral("BONE"));
const QCommandLineOption
    kFragments(QStringLiteral("fragments"),
               QStringLiteral("Show the fragments and the removed part that 'osteotomy cut' wrote into DIR."),
               QStringLiteral("DIR"));
const QCommandLineOption
    kCorrected(QStringLiteral("corrected"),
               QStringLiteral("Show the corrected bone that 'osteotomy correct' wrote into DIR: the part that "
                              "stays, the moved part in its own colour and the gap."),
               QStringLiteral("DIR"));
const QCommandLineOption kGuide(QStringLiteral("guide"),
                                QStringLiteral("Show this cutting guide (from 'osteotomy guide': STL, PLY or OBJ) "
                                               "on the bone."),
                                QStringLiteral("GUIDE"));
// May be left out, unlike the output of the render and transform commands, which is read with
// Required.
const QCommandLineOption kOutput({QStringLiteral("o"), QStringLiteral("output")},
                                 QStringLiteral("The page to write (default: the plan's name with .html)."),
                                 QStringLiteral("FILE.html"));

// The result files of a cut in the directory, refused when there are none.
QStringList CutResults(const QString& directory) {
    // Existence and kind are tested separately so that a mistyped path and a path to a plain file
    // get different messages.
    const QFileInfo info(directory);
    if (!info.exists()) {
        throw InputError(QStringLiteral("%1: no such directory").arg(directory));
    }
    if (!info.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(directory));
    }
    const CutFiles files(directory);
    QStringList results;
    for (const QString& name : files.Existing()) {
        results << QDir(directory).filePath(name);
    }
    // Fragment 1 stands for the whole cut: a directory holding only other result files is refused.
    // WriteView relies on this, as its loop over the fragments starts at 1.
    if (files.FoundFragment(1).isEmpty()) {
        throw InputError(
            QStringLiteral("%1: holds no fragments of a cut (fragment-1.stl, ...); 'osteotomy cut' "
                           "writes them")
                .arg(directory));
    }
    return results;
}

void WriteView(CommandLine& line) {
    const QString planPath = line.Positional(1, 1)[0];
    // By default beside the plan, its directory spelled as given: plan.xml -> plan.html.
    const QFileInfo planInfo(planPath);
    // Only the last extension is dropped. For plans/knee.v2.xml the file name is 11 of 17
    // characters, so left(6) keeps "plans/", and completeBaseName gives "knee.v2", which makes
    // plans/knee.v2.html.
    const QString output =
        line.Optional(kOutput).value_or(planPath.left(planPath.size() - planInfo.fileName().size()) +
                                        planInfo.completeBaseName() + QStringLiteral(".html"));
    const std::optional<QString> bonePath = line.Optional(kBone);
    const std::optional<QString> directory = line.Optional(kFragments);
    const std::optional<QString> guidePath = line.Optional(kGuide);
    QStringList inputs{planPath};
    if (bonePath) {
        inputs << *bonePath;
    }
    if (guidePath) {
        inputs << *guidePath;
    }
    const QStringList results = directory ? CutResults(*directory) : QStringList();
    // The result files go in one by one, so the output check knows the individual files and not
    // merely their directory.
    inputs << results;
    const std::optional<QString> correctedDirectory = line.Optional(kCorrected);
    if (correctedDirectory) {
        if (directory) {
            throw UsageError(QStringLiteral("view: give --fragments or --corrected, not both"));
        }
        const CorrectionFiles files(*correctedDirectory);
        inputs << files.Fixed() << files.Moved() << files.Gap();
    }
    OutputFile::Check(output, inputs, line.IsSet(Options::ForceOutput));

    const PlanFile plan = LoadPlan(planPath);
    std::vector<Render::CutRenderer::Item> items;
    const std::vector<DataModel::UIOsteotomy*> all = plan.Osteotomies();
    std::optional<std::size_t> index;
    // Unlike in the render command, --index narrows the drawn cuts even when a bone is shown. A
    // plan with one osteotomy or none goes through Choose as well.
    if (line.IsSet(Options::Index) || all.size() <= 1) {
        const Chosen chosen = Choose(plan, planPath, line);
        items.push_back({&chosen.osteotomy, chosen.index});
        // Set only when --index was given. A plan with a single osteotomy draws that one but
        // leaves index empty, so the summary is not told of a selection the user did not make.
        index = line.IsSet(Options::Index) ? std::optional<std::size_t>(chosen.index) : std::nullopt;
    } else {
        for (std::size_t i = 0; i < all.size(); ++i) {
            items.push_back({all[i], i});
        }
    }

    // Owns the meshes read through the lambda below, while the page's entries hold bare pointers.
    // Growing the vector moves the unique_ptrs but not the meshes they own, so earlier pointers
    // stay valid.
    std::vector<std::unique_ptr<MStlBase>> held;
    const auto read = [&held](const QString& path) {
        held.push_back(ReadMesh(path));
        return ViewPage::Mesh{path, held.back().get()};
    };
    ViewPage::Meshes meshes;
    if (bonePath) {
        meshes.bone = read(*bonePath);
    }
    if (directory) {
        const CutFiles files(*directory);
        // Counts up from 1 and stops at the first number with no file. With fragments 1, 2 and 4
        // present, 1 and 2 are loaded and 4 is not.
        for (std::size_t k = 1; !files.FoundFragment(k).isEmpty(); ++k) {
            meshes.fragments.push_back(read(files.FoundFragment(k)));
        }
        if (!files.FoundRemoved().isEmpty()) {
            meshes.removed = read(files.FoundRemoved());
        }
        // The shells of a segmentation that the cut left as they were.
        static const QRegularExpression untouched(QStringLiteral("^untouched-shell-([1-9][0-9]*)\\.stl$"));
        for (const QString& name : files.Existing()) {
            // The pattern wants a number without leading zeros: untouched-shell-12.stl yields 12,
            // while untouched-shell-0.stl and untouched-shell-03.stl are skipped. The number is
            // kept beside the mesh so that the shell can still be identified.
            if (const auto match = untouched.match(name); match.hasMatch()) {
                const auto number = static_cast<std::size_t>(match.captured(1).toULongLong());
                meshes.untouched.emplace_back(number, read(files.Untouched(number)));
            }
        }
    }
    // Declared at function level because the mesh pointers copied from its pieces are used until
    // the page is written.
    CorrectionFiles::Drawn corrected;
    if (correctedDirectory) {
        corrected = CorrectionFiles(*correctedDirectory).Read();
        // The files and pieces lists run in parallel: entry k of one names the file of entry k of
        // the other.
        for (std::size_t k = 0; k < corrected.pieces.size(); ++k) {
            meshes.corrected.push_back(
                {{corrected.files[static_cast<int>(k)], corrected.pieces[k].mesh}, corrected.pieces[k]});
        }
    }
    if (guidePath) {
        meshes.guide = read(*guidePath);
    }
    nlohmann::ordered_json summary{{"plan", PlanReport::Document(plan, planPath, index)}};
    // The summary gets a "cut" entry only if at least one mesh option was given; a view of the
    // plan alone has just "plan".
    if (bonePath || directory || correctedDirectory || guidePath) {
        summary["cut"] = ViewPage::MeshesJson(meshes);
    }
    ViewPage::Write(ViewPage::Scene(items, planPath, meshes, summary), output);
    // The file information is created after the write, so the size printed is that of the finished
    // page.
    Console::Out() << output << ": 3-D view of " << ViewPage::Contents(items, meshes) << " written ("
                   << QFileInfo(output).size() << " bytes)\n";
}

} // namespace

Command ViewCommand() {
    return {
        QStringLiteral("view"),
        QStringLiteral("PLAN [--bone BONE] [--fragments DIR | --corrected DIR] [--guide GUIDE] [-o FILE.html]"),
        QStringLiteral("Write a 3-D view of the plan as one web page that opens offline in a browser: "
                       "the cuts as slabs, their handlers, the bone, the fragments of its cut or the "
                       "corrected bone, a cutting guide on it; turn it, "
                       "hide pieces, pick points on the bone and measure."),
        WriteView, [](QCommandLineParser& p) {
            p.addPositionalArgument(QStringLiteral("PLAN"), QStringLiteral("The plan."));
            p.addOptions({kOutput, kBone, kFragments, kCorrected, kGuide, Options::Index, Options::ForceOutput});
        }};
}

} // namespace Kol::Tool
