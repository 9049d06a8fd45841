#include "CommandList.h"
#include "CommandSupport.h"

namespace Kol::Tool {

namespace {

// The type that `import` gives when none is named: it has no planning tool, so its cut changes
// only with a mesh given on the command line.
const QString kImportedType = QStringLiteral("Imported");

const QCommandLineOption
    kImportType(QStringLiteral("type"),
                QStringLiteral("The osteotomy type (default Imported, which has no planning tool: its cut "
                               "changes only with --mesh). Planar lets the planar tool recompute the cut."),
                QStringLiteral("T"), kImportedType);

void Import(CommandLine& line) {
    const QString meshPath = line.Positional(1, 1)[0];
    CreateOsteotomy(line, line.Value(kImportType), meshPath);
}

} // namespace

Command ImportCommand() {
    return {
        QStringLiteral("import"),
        QStringLiteral("FILE -o PLAN [--type T] --handler NAME=X,Y,Z ... --thickness MM"),
        QStringLiteral("Make a plan with one osteotomy whose cut is the mesh file FILE (STL, PLY or OBJ); "
                       "its type is Imported unless --type names another."),
        Import, [](QCommandLineParser& p) {
            p.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The cut mesh."));
            p.addOptions({Options::Output, kImportType, Options::Handler, Options::Thickness, Options::Append,
                          Options::ForcePlan});
        }};
}

} // namespace Kol::Tool
