#include "CommandList.h"
#include "CommandSupport.h"

namespace Kol::Tool {

namespace {

const QCommandLineOption kType(QStringLiteral("type"),
                               QStringLiteral("The osteotomy type, for example Planar."),
                               QStringLiteral("T"));

void Create(CommandLine& line) {
    line.Positional(0, 0);
    CreateOsteotomy(line, line.Required(kType), line.Optional(Options::Mesh));
}

} // namespace

Command CreateCommand() {
    return {
        QStringLiteral("create"),
        QStringLiteral("-o PLAN --type T --handler NAME=X,Y,Z ... --thickness MM [--mesh FILE]"),
        QStringLiteral("Make a plan with one osteotomy; without --mesh the planning tool computes the cut "
                       "(Planar: the handlers joined in natural name order, H2 before H10)."),
        Create, [](QCommandLineParser& p) {
            p.addOptions({Options::Output, kType, Options::Handler, Options::Thickness, Options::Mesh,
                          Options::Append, Options::ForcePlan});
        }};
}

} // namespace Kol::Tool
