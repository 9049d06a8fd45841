#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "BoneCutting.h"
#include "Console.h"
#include "OsteotomyReport.h"
#include "OutputFile.h"
#include "PictureFile.h"
#include <CutRenderer.h>
#include <QFileInfo>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;

const QCommandLineOption
    kView(QStringLiteral("view"),
          QStringLiteral("axial, coronal, sagittal, oblique (default) or all (the four in one picture)."),
          QStringLiteral("VIEW"), QStringLiteral("oblique"));
const QCommandLineOption
    kBone(QStringLiteral("bone"),
          QStringLiteral("Draw this bone mesh cut by the osteotomy, its fragments in distinct "
                         "colours."),
          QStringLiteral("FILE"));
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
    const std::optional<std::vector<Render::View>> views = Render::Views::Parse(line.Value(kView));
    if (!views) {
        throw InputError(
            QStringLiteral("--view \"%1\": use %2").arg(line.Value(kView), Render::Views::Choices()));
    }
    const QSize size = Arguments::ParseSize(line.Value(kSize));
    QStringList inputs{path};
    if (const auto bone = line.Optional(kBone)) {
        inputs << *bone;
    }
    if (const auto guide = line.Optional(kGuide)) {
        inputs << *guide;
    }
    OutputFile::Check(output, inputs, line.IsSet(Options::ForceOutput));
    const PlanFile plan = LoadPlan(path);
    std::vector<Render::CutRenderer::Item> items;
    const std::vector<UIOsteotomy*> all = plan.Osteotomies();
    if (line.IsSet(Options::Index) || all.size() <= 1) {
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
    std::optional<Bone::BoneCut> boneCut;
    if (const auto bone = line.Optional(kBone)) {
        const Chosen cutting = Choose(plan, path, line); // one osteotomy cuts the bone
        boneCut = BoneCutting::CutBone(cutting.osteotomy, static_cast<int>(cutting.index), path, *bone);
        title += QLatin1Char('\n') + BoneCutting::Caption(*bone, *boneCut);
    }
    std::vector<Render::CutRenderer::Mesh> meshes;
    if (boneCut) {
        meshes = BoneCutting::Pieces(*boneCut);
    }
    std::unique_ptr<MStlBase> guide;
    if (const auto guidePath = line.Optional(kGuide)) {
        guide = ReadMesh(*guidePath);
        meshes.push_back(
            {guide.get(), QColor(215, 70, 110), QStringLiteral("guide ") + QFileInfo(*guidePath).fileName()});
    }
    PictureFile::SavePng(Render::CutRenderer::Render(items, *views, size, title, meshes), output);
    Console::Out() << output << ": " << size.width() << "x" << size.height() << " "
                   << Render::Views::Names(*views) << " written\n";
}

} // namespace

Command RenderCommand() {
    return {
        QStringLiteral("render"), QStringLiteral("PLAN -o VIEW.png [--bone BONE] [--guide GUIDE]"),
        QStringLiteral("Draw the cut, shaded, with its handler points marked and named, as a PNG picture."),
        Render, [](QCommandLineParser& p) {
            p.addOptions(
                {Options::Output, kView, kSize, Options::Index, Options::ForceOutput, kBone, kGuide});
        }};
}

} // namespace Kol::Tool
