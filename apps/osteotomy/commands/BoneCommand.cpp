/*
 * Builds the command that examines one bone mesh and prints what it finds, as text or, with
 * --json, as JSON. BoneCommand bundles the name, the help text, the handler Describe and the
 * function that declares the argument and the option; Describe then takes its single path from the
 * parsed line.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "BoneInput.h"
#include "BoneReport.h"
#include "Console.h"

namespace Kol::Tool {

namespace {

void Describe(CommandLine& line) {
    BoneInput bone(line.Positional(1, 1)[0]);
    const Bone::BoneShells& shells = bone.Shells(true);
    if (line.IsSet(Options::Json)) {
        // The replace handler prints U+FFFD for bytes that are not valid UTF-8, where the default
        // one would throw.
        Console::Out() << QString::fromStdString(BoneReport::ShellsJson(bone.Path(), shells)
                                                     .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
                       << "\n";
        return;
    }
    Console::Out() << BoneReport::ShellsText(bone.Path(), shells);
}

} // namespace

Command BoneCommand() {
    return {QStringLiteral("bone"), QStringLiteral("BONE"),
            QStringLiteral("Describe a bone mesh (STL, PLY or OBJ) shell by shell: triangles, whether it is "
                           "closed, oriented and free of crossings, volume, area, bounding box, centroid, "
                           "principal axes and the length along the first; which shells nest or meet."),
            Describe, [](QCommandLineParser& p) {
                p.addPositionalArgument(QStringLiteral("BONE"), QStringLiteral("The bone mesh."));
                p.addOptions({Options::Json});
            }};
}

} // namespace Kol::Tool
