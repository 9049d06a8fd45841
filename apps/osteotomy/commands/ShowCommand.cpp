#include "CommandList.h"
#include "CommandSupport.h"

#include "Console.h"
#include "PlanReport.h"

namespace Kol::Tool {

namespace {

void Show(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const PlanFile plan = LoadPlan(path);
    const std::optional<std::size_t> index = ChosenIndex(plan, path, line);
    if (line.IsSet(Options::Json)) {
        Console::Out() << QString::fromStdString(PlanReport::Json(plan, path, index));
    } else {
        Console::Out() << PlanReport::Text(plan, path, index);
    }
}

} // namespace

Command ShowCommand() {
    return {
        QStringLiteral("show"), QStringLiteral("PLAN"),
        QStringLiteral("Show every osteotomy of the plan: type, handlers, thickness, pending edits, plane "
                       "distance, triangles, bounding box, validity."),
        Show, [](QCommandLineParser& p) {
            p.addOptions({Options::Json, Options::Index});
        }};
}

} // namespace Kol::Tool
