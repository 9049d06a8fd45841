/*
 * Merges an osteotomy's pending handler and pending thickness into its committed values and passes
 * the result to CommitCut, all inside the EditPlan callback, so a failed choice or cut throws
 * before the callback returns true.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include <UIOsteotomy_AsFriend.h>

namespace Kol::Tool {

namespace {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;

void Commit(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    EditPlan(path, [&](PlanFile& plan, EditMessages& messages) {
        const Chosen chosen = Choose(plan, path, line);
        // Starts from the committed coordinates; at most one handler is pending, and its entry
        // replaces the one of that name, so the others keep their places.
        HandlerMap handlers = chosen.osteotomy.GetHandlerCoordinates();
        if (const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(chosen.osteotomy)) {
            handlers[pending->first] = pending->second;
        }
        const auto& pendingThickness = UIOsteotomy::AsFriend::GetPendingThickness(chosen.osteotomy);
        const double thickness = pendingThickness ? *pendingThickness : chosen.osteotomy.GetThickness();
        CommitCut(path, chosen, line, std::move(handlers), thickness, QStringLiteral("committed"), messages);
        return true;
    });
}

} // namespace

Command CommitCommand() {
    return {
        QStringLiteral("commit"), QStringLiteral("PLAN"),
        QStringLiteral("Recompute the cut with the pending edits (or take --mesh FILE), commit it and save."),
        Commit, [](QCommandLineParser& p) {
            p.addOptions({Options::Mesh, Options::Index});
        }};
}

} // namespace Kol::Tool
