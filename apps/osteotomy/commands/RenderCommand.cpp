/*
 * Draws the cuts of a plan, optionally with a bone, a corrected bone or a guide, into one picture
 * file. Render settles the options and the output path first, then loads the plan, and gathers
 * cuts in items and meshes in pieces while the title grows alongside. Both lists go to the
 * renderer in a single call, and the report follows as JSON or as one line of text. The lists
 * point to objects held by locals of Render, so those locals must live until the picture is drawn.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneCutting.h"
#include "BoneInput.h"
#include "BonePlacement.h"
#include "JsonValues.h"
#include "Console.h"
#include "CorrectionFiles.h"
#include "OsteotomyReport.h"
#include "OutputFile.h"
#include "PictureFile.h"
#include <CutRenderer.h>
#include <QDir>
#include <QFileInfo>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;

// The default gives Render a view to parse when the option is absent, so Render asks IsSet to
// learn whether the user named one.
const QCommandLineOption
    kView(QStringLiteral("view"),
          QStringLiteral("axial, coronal, sagittal, oblique (default), cut-normal (along the cut's normal), "
                         "cut-edge (along its plane) or all (the first four in one picture, at one scale)."),
          QStringLiteral("VIEW"), QStringLiteral("oblique"));
const QCommandLineOption kViewDirection(QStringLiteral("view-dir"),
                                        QStringLiteral("Look along this direction instead of a named view."),
                                        QStringLiteral("X,Y,Z"));
const QCommandLineOption
    kBone(QStringLiteral("bone"),
          QStringLiteral("Draw this bone mesh cut by the osteotomy, its fragments in distinct "
                         "colours."),
          QStringLiteral("FILE"));
const QCommandLineOption
    kCorrected(QStringLiteral("corrected"),
               QStringLiteral("Draw the corrected bone that 'osteotomy correct' wrote to DIR: the part that stays, "
                              "the moved part in its own colour and the gap, without the cut."),
               QStringLiteral("DIR"));
const QCommandLineOption
    kGuide(QStringLiteral("guide"),
           QStringLiteral("Draw this cutting guide (an STL, PLY or OBJ file from 'osteotomy "
                          "guide') with the cut and the bone."),
           QStringLiteral("FILE"));
const QCommandLineOption kSize(QStringLiteral("size"),
                               QStringLiteral("Picture size in pixels (default 800x600)."),
                               QStringLiteral("WxH"), QStringLiteral("800x600"));

void Render(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const QString output = line.Required(Options::Output);
    // An unknown view name leaves this empty. The test for that waits until --view-dir has had its
    // chance to put its own view in place.
    std::optional<std::vector<Render::View>> views = Render::Views::Parse(line.Value(kView));
    std::optional<MMVector<double, 3>> lookAlong;
    if (line.IsSet(kViewDirection)) {
        if (line.IsSet(kView)) {
            throw UsageError(QStringLiteral("give --view or --view-dir, not both"));
        }
        lookAlong = Arguments::ParsePoint(line.Value(kViewDirection), QStringLiteral("--view-dir"));
        // Only an exact zero vector is refused here; a very short direction such as 0,0,1e-9
        // passes.
        if (lookAlong->x() == 0.0 && lookAlong->y() == 0.0 && lookAlong->z() == 0.0) {
            throw InputError(QStringLiteral("--view-dir \"%1\": the direction has zero length").arg(line.Value(kViewDirection)));
        }
        // The view list holds just Along; the direction itself travels separately, in lookAlong,
        // to the renderer and the JSON report.
        views = std::vector<Render::View>{Render::View::Along};
    }
    if (!views) {
        throw InputError(
            QStringLiteral("--view \"%1\": use %2").arg(line.Value(kView), Render::Views::Choices()));
    }
    const QSize size = Arguments::ParseSize(line.Value(kSize));
    QStringList inputs{path};
    if (const auto bone = line.Optional(kBone)) {
        inputs << *bone;
    }
    const std::optional<QString> correctedDirectory = line.Optional(kCorrected);
    if (correctedDirectory) {
        if (line.IsSet(kBone)) {
            throw UsageError(QStringLiteral("render: give --bone or --corrected, not both"));
        }
        const CorrectionFiles files(*correctedDirectory);
        // The three files are read much later, but they join the inputs now so that the output
        // path is checked against them before any work is done.
        inputs << files.Fixed() << files.Moved() << files.Gap();
    }
    if (const auto guide = line.Optional(kGuide)) {
        inputs << *guide;
    }
    OutputFile::Check(output, inputs, line.IsSet(Options::ForceOutput));
    PictureFile::FormatFor(output); // refused before the work
    const PlanFile plan = LoadPlan(path);
    std::vector<Render::CutRenderer::Item> items;
    const std::vector<UIOsteotomy*> all = plan.Osteotomies();
    // On a bone every osteotomy of the plan is drawn, whichever cut it.
    if ((line.IsSet(Options::Index) && !line.IsSet(kBone)) || all.size() <= 1) {
        const Chosen chosen = Choose(plan, path, line);
        // The osteotomy member of Chosen is a reference, so this address points into the plan and
        // stays good after chosen goes out of scope. The plan must outlive items.
        items.push_back({&chosen.osteotomy, chosen.index});
    } else {
        items.reserve(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            items.push_back({all[i], i});
        }
    }
    // One item is described by its own summary, several only by their number. This has to happen
    // before --corrected empties the list, because the title still names the cut behind the
    // corrected bone.
    QString title =
        QFileInfo(path).fileName() + QStringLiteral(": ") +
        (items.size() == 1 ? OsteotomyReport::Summary(*items.front().osteotomy) : Osteotomies(items.size()));
    if (items.size() == 1 && !OsteotomyReport::Plane(*items.front().osteotomy).isEmpty()) {
        title += QLatin1Char('\n') + OsteotomyReport::Plane(*items.front().osteotomy);
    }
    CorrectionFiles::Drawn corrected;
    if (correctedDirectory) {
        // The corrected bone replaces the cut, which would hide the gap.
        corrected = CorrectionFiles(*correctedDirectory).Read();
        // From here on items is empty, so the JSON report gives 0 osteotomies for a corrected
        // bone.
        items.clear();
        title += QStringLiteral("\ncorrected bone in %1: the part that stays, the moved part and the gap")
                     .arg(QDir::cleanPath(*correctedDirectory));
    }
    // Stays null unless --bone is given, and the JSON report then shows "bone": null.
    nlohmann::ordered_json onBone(nullptr);
    // Declared outside the block below because the pieces to draw are made from it; it has to last
    // until the render call.
    std::optional<ShellCut> shellCut;
    std::vector<Render::CutRenderer::Mesh> pieces = corrected.pieces;
    if (const auto bonePath = line.Optional(kBone)) {
        // The bone is cut as `cut` cuts it: by every osteotomy, or those --index names.
        const auto cutting = CuttingOsteotomies(plan, path, line);
        const CuttingSolid solid = BoneCutting::SolidOf(cutting, path);
        BoneInput bone(*bonePath);
        shellCut = BoneCutting::CutShells(solid, path, *bonePath, bone.Mesh(), bone.Shells());
        const Bone::BoneCut& cut = shellCut->cut;
        title += QLatin1Char('\n') + BoneCutting::Caption(*bonePath, cut);
        nlohmann::ordered_json placements = nlohmann::ordered_json::array();
        // Each placement goes to two places: as an object with its plan index into the JSON array,
        // and as a caption into the title. With one cutting osteotomy the title gains "; " and the
        // caption; with several, each caption is led in by its index, as in "; osteotomy 2 at
        // ...". An empty caption adds nothing to the title but keeps its JSON entry.
        for (const auto& [osteotomy, index] : cutting) {
            const BonePlacement where = BonePlacement::Of(*osteotomy, bone);
            placements.push_back(where.Json(*bonePath));
            placements.back()["index"] = index;
            const QString placement = where.Caption();
            if (!placement.isEmpty()) {
                title += (cutting.size() > 1 ? QStringLiteral("; osteotomy %1 at ").arg(index) : QStringLiteral("; ")) +
                         placement;
            }
        }
        onBone = {{"file", bonePath->toStdString()},
                  {"cutBy", solid.indices},
                  {"fragments", cut.fragments.size()},
                  {"removed", JsonNumber(cut.removed.volume)},
                  {"untouchedShells", shellCut->untouched.size()},
                  {"osteotomies", placements}};
        // Overwriting pieces loses nothing: the only earlier source is --corrected, which was
        // refused together with --bone.
        pieces = BoneCutting::Pieces(cut);
        const auto grey = BoneCutting::Untouched(*shellCut);
        pieces.insert(pieces.end(), grey.begin(), grey.end());
    }
    // Owns the guide mesh, while pieces gets only a bare pointer to it. It must therefore be
    // declared out here and not inside the block.
    std::unique_ptr<MStlBase> guide;
    if (const auto guidePath = line.Optional(kGuide)) {
        guide = ReadMesh(*guidePath);
        pieces.push_back({guide.get(), BoneCutting::GuideColour(), QStringLiteral("guide ") + QFileInfo(*guidePath).fileName()});
    }
    // The picture is written before anything is reported, so a failure here leaves no message
    // claiming success.
    PictureFile::Save(Render::CutRenderer::Render(items, *views, size, title, pieces, lookAlong), output);
    if (line.IsSet(Options::Json)) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const Render::View view : *views) {
            names.push_back(Render::Views::Name(view).toStdString());
        }
        const nlohmann::ordered_json document{{"file", output.toStdString()},
                                              {"size", nlohmann::ordered_json::array({size.width(), size.height()})},
                                              {"views", names},
                                              {"viewDirection", lookAlong ? JsonPoint(*lookAlong) : nlohmann::ordered_json(nullptr)},
                                              {"osteotomies", items.size()},
                                              {"bone", onBone}};
        // The replace handler makes dump substitute invalid UTF-8, where the library's default
        // would throw after the picture has already been written.
        Console::Out() << QString::fromStdString(document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                       << "\n";
        return;
    }
    Console::Out() << output << ": " << size.width() << "x" << size.height() << " "
                   << Render::Views::Names(*views) << " written\n";
}

} // namespace

Command RenderCommand() {
    return {
        QStringLiteral("render"),
        QStringLiteral("PLAN -o PICTURE [--view VIEW | --view-dir X,Y,Z] [--bone BONE | --corrected DIR] [--guide GUIDE]"),
        QStringLiteral("Draw the cut, shaded, with its handler points marked and named, as a picture in the "
                       "format its file's extension names (.png, .jpg, .bmp, ...)."),
        Render, [](QCommandLineParser& p) {
            // Options that Render or its helpers ask for must be listed here, since
            // QCommandLineParser knows only the options added to it.
            p.addOptions({Options::Output, kView, kViewDirection, kSize, Options::Index, Options::ForceOutput, kBone,
                          kCorrected, kGuide, Options::Json});
        }};
}

} // namespace Kol::Tool
