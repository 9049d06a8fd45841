/*
 * Records a new thickness for one osteotomy as a pending edit in the plan file. The number is
 * parsed and range-checked first, then set inside the EditPlan callback.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "Console.h"
#include <NumberText.h>

namespace Kol::Tool {

namespace {

void Thickness(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& path = positional[0];
    const double thickness =
        ValueFor(path, [&] { return Arguments::ParseNumber(positional[1], QStringLiteral("thickness")); });
    // Comes before EditPlan, so a value out of range is refused before the plan is opened for
    // editing.
    CheckThickness(path, thickness);
    EditPlan(path, [&](PlanFile& plan, EditMessages&) {
        Choose(plan, path, line).osteotomy.SetThickness(thickness);
        return true;
    });
    // Reached only if EditPlan did not throw, so the message never announces a failed edit.
    Console::Out() << path << ": thickness " << Common::NumberText::Number(thickness)
                   << " mm pending; 'osteotomy commit' recomputes the cut\n";
}

} // namespace

Command ThicknessCommand() {
    return {QStringLiteral("thickness"), QStringLiteral("PLAN MM"),
            QStringLiteral("Record a new thickness (a pending edit) and save: 0.001 to 3.4e38 millimetres."),
            Thickness, [](QCommandLineParser& p) { p.addOption(Options::Index); }};
}

} // namespace Kol::Tool
