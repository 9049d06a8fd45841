/*
 * Writes the last committed cut mesh of one osteotomy to a mesh file. The output name is checked,
 * first for a writable format and then against the plan's path, before the plan is loaded, so a
 * bad name fails early. An empty cut is an error, while pending edits only cause a note on the
 * error output and the export goes on.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Console.h"
#include "OutputFile.h"
#include "PlainErrors.h"
#include <MeshFile.h>
#include <MeshFormat.h>
#include <NumberText.h>
#include <UIOsteotomy_AsFriend.h>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;
using MeshIO::MeshFile;

void Export(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const QString output = line.Required(Options::Output);
    if (!MeshFile::IsWritable(output)) {
        throw InputError(QStringLiteral("%1: unknown mesh format; use %2")
                             .arg(output, MeshIO::MeshFormats::WritableExtensions()));
    }
    OutputFile::Check(output, {path}, line.IsSet(Options::ForceOutput));
    const PlanFile plan = LoadPlan(path);
    const Chosen chosen = Choose(plan, path, line);
    // A reference to the mesh the osteotomy holds, not a copy, so the plan has to stay alive until
    // the write is done.
    const MStlBase& mesh = *UIOsteotomy::AsFriend::GetUIStl(chosen.osteotomy).GetStl();
    if (mesh.hybrid->GetTriangleCount() == 0) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has no cut mesh").arg(path).arg(chosen.index));
    }
    if (!chosen.osteotomy.IsClean()) {
        Console::Err() << "osteotomy: note: " << path
                       << " has pending edits; exporting the last committed cut\n";
        // Flushing brings the note out before the write starts, however long that takes or however
        // it ends.
        Console::Err().flush();
    }
    try {
        MeshFile::Write(output, mesh);
    } catch (const std::exception& error) {
        throw InputError(PlainErrors::Describe(error, output));
    }
    Console::Out() << output << ": "
                   << Common::NumberText::Count(mesh.hybrid->GetTriangleCount(), QStringLiteral("triangle"),
                                                QStringLiteral("triangles"))
                   << " written\n";
}

} // namespace

Command ExportCommand() {
    return {QStringLiteral("export"), QStringLiteral("PLAN -o FILE"),
            QStringLiteral("Write the cut mesh: binary STL (.stl), binary PLY (.ply), OBJ (.obj) or 3MF in "
                           "millimetres (.3mf)."),
            Export, [](QCommandLineParser& p) {
                p.addOptions({Options::Output, Options::Index, Options::ForceOutput});
            }};
}

} // namespace Kol::Tool
