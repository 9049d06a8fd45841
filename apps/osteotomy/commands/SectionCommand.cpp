/*
 * Cuts a bone mesh with a plane and reports the outlines of the cross-section, as text or JSON,
 * with an optional picture. BoneInput loads the mesh and also turns the command line into the
 * plane and the shell to cut. One section result feeds the picture and the report alike, so both
 * show the same cut.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "BoneInput.h"
#include "BoneReport.h"
#include "Console.h"
#include "OutputFile.h"
#include "PictureFile.h"

#include <SectionRenderer.h>

namespace Kol::Tool {

namespace {

const QCommandLineOption kPicture(QStringLiteral("png"),
                                  QStringLiteral("Also draw the section with a millimetre grid to this PNG file."),
                                  QStringLiteral("FILE"));

void Section(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const std::optional<QString> picture = line.Optional(kPicture);
    if (picture) {
        // Checked before the mesh is loaded, so an unusable picture path is refused without
        // waiting for the section.
        OutputFile::Check(*picture, {path}, line.IsSet(Options::ForceOutput));
    }
    BoneInput bone(path);
    const Bone::Plane plane = bone.PlaneOf(line);
    const Bone::BoneSection section = bone.Section(plane, bone.ChosenShell(line));
    // The picture first: when it cannot be written, the command fails before it reports anything.
    const QSize size(800, 600);
    if (picture) {
        PictureFile::Save(Render::SectionRenderer::Render(BoneReport::Picture(bone.Path(), section), size), *picture);
    }
    if (line.IsSet(Options::Json)) {
        Console::Out() << QString::fromStdString(BoneReport::SectionJson(bone.Path(), section)
                                                     .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                       << "\n";
        // In JSON mode the output ends here, so the line about the written picture does not follow
        // the document and spoil it for a parser.
        return;
    }
    Console::Out() << BoneReport::SectionText(bone.Path(), section);
    if (picture) {
        Console::Out() << *picture << ": " << size.width() << "x" << size.height() << " section written\n";
    }
}

} // namespace

Command SectionCommand() {
    Command command{
        QStringLiteral("section"), QStringLiteral("BONE --plane POINT NORMAL | --through A B C | --at-length F"),
        QStringLiteral("The bone's cross-section in a plane: each outline with its area, perimeter, "
                       "centroid, extent in the plane and widths along its own axes."),
        Section, [](QCommandLineParser& p) {
            p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
            p.addOptions(BoneOptions::PlaneOptions());
            p.addOptions({BoneOptions::Shell, Options::Json, kPicture, Options::ForceOutput});
        }};
    // A Qt option takes one value per use, whereas --plane and --through take several, so the
    // number of values is passed on separately.
    command.valueCounts = BoneOptions::ValueCounts();
    return command;
}

} // namespace Kol::Tool
