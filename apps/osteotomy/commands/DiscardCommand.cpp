/*
 * Drops an osteotomy's uncommitted handler and thickness edits by committing its already committed
 * state a second time. The work happens in a callback given to EditPlan, which returns false when
 * nothing was pending and true after a change. What is pending has to be read before ReInit,
 * because ReInit clears it and the report names it.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include <UIOsteotomy_AsFriend.h>

namespace Kol::Tool {

namespace {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;

void Discard(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    EditPlan(path, [&](PlanFile& plan, EditMessages& messages) {
        const Chosen chosen = Choose(plan, path, line);
        UIOsteotomy& osteotomy = chosen.osteotomy;
        QStringList dropped;
        // Only the handler's name goes into the report; with a thickness pending too, it reads
        // "pending handler A and thickness discarded".
        if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
            dropped << QStringLiteral("handler %1").arg(QString::fromStdWString(handler->first));
        }
        if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
            dropped << QStringLiteral("thickness");
        }
        if (dropped.isEmpty()) {
            messages.out += QStringLiteral("%1: osteotomy %2 has no pending edit; nothing changed\n")
                                .arg(path)
                                .arg(chosen.index);
            return false;
        }
        // Committing the committed state again (an exact copy of its mesh) clears the pending edits
        // and leaves everything else as it was.
        HandlerMap handlers = osteotomy.GetHandlerCoordinates();
        // ReInit takes ownership of the mesh it is given, so it gets a copy and not the one the
        // osteotomy still holds.
        auto mesh = std::make_unique<MStlBase>(*UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), nullptr);
        osteotomy.ReInit(std::move(handlers), std::move(mesh), osteotomy.GetThickness());
        messages.out += QStringLiteral("%1: osteotomy %2: pending %3 discarded\n")
                            .arg(path)
                            .arg(chosen.index)
                            .arg(dropped.join(QStringLiteral(" and ")));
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
