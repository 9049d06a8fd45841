#include "CommandList.h"
#include "CommandSupport.h"

#include "Console.h"
#include <UIOsteotomy_AsFriend.h>

namespace Kol::Tool {

namespace {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;

void Discard(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    EditPlan(path, [&](PlanFile& plan) {
        const Chosen chosen = Choose(plan, path, line);
        UIOsteotomy& osteotomy = chosen.osteotomy;
        QStringList dropped;
        if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
            dropped << QStringLiteral("handler %1").arg(QString::fromStdWString(handler->first));
        }
        if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
            dropped << QStringLiteral("thickness");
        }
        if (dropped.isEmpty()) {
            Console::Out() << path << ": osteotomy " << chosen.index
                           << " has no pending edit; nothing changed\n";
            return false;
        }
        // Committing the committed state again (an exact copy of its mesh) clears the pending edits
        // and leaves everything else as it was.
        HandlerMap handlers = osteotomy.GetHandlerCoordinates();
        auto mesh = std::make_unique<MStlBase>(*UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), nullptr);
        osteotomy.ReInit(std::move(handlers), std::move(mesh), osteotomy.GetThickness());
        Console::Out() << path << ": osteotomy " << chosen.index << ": pending "
                       << dropped.join(QStringLiteral(" and ")) << " discarded\n";
        return true;
    });
}

} // namespace

Command DiscardCommand() {
    return {QStringLiteral("discard"), QStringLiteral("PLAN"),
            QStringLiteral("Drop the pending edits; the committed osteotomy stays as it is."), Discard,
            [](QCommandLineParser& p) { p.addOption(Options::Index); }};
}

} // namespace Kol::Tool
