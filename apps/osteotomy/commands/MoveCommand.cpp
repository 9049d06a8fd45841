/*
 * Records a new position for one named handler as a pending edit in the plan file. The NAME=X,Y,Z
 * argument is parsed before the plan is opened for editing, and the edit itself runs inside the
 * callback given to EditPlan. The confirmation is printed only once EditPlan has returned without
 * an exception.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include "Console.h"
#include <NumberText.h>
#include <UIOsteotomy_AsFriend.h>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;

void Move(CommandLine& line) {
    const QStringList positional = line.Positional(2, 2);
    const QString& path = positional[0];
    // Named copies, not structured bindings: C++17 lets no lambda capture those.
    const auto handler = ValueFor(path, [&] { return Arguments::ParseHandler(positional[1]); });
    const std::wstring& name = handler.first;
    const MMVector<double, 3>& position = handler.second;
    EditPlan(path, [&](PlanFile& plan, EditMessages&) {
        UIOsteotomy& osteotomy = Choose(plan, path, line).osteotomy;
        const QString shownName = QString::fromStdWString(name);
        RefuseUnknownHandler(path, osteotomy, name);
        // A pending move of the same handler passes this test. With A pending, moving A again goes
        // on to SetHandlerPosition, while moving B throws and leaves A's pending position as it
        // was.
        const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy);
        if (pending && pending->first != name) {
            // The library holds one pending handler at a time.
            throw InputError(
                QStringLiteral("%1: handler %2 is already being moved; commit or discard it before moving %3")
                    .arg(path, QString::fromStdWString(pending->first), shownName));
        }
        osteotomy.SetHandlerPosition(name, position);
        return true;
    });
    Console::Out() << path << ": handler " << QString::fromStdWString(name) << " to "
                   << Common::NumberText::Point(position)
                   << " pending; 'osteotomy commit' recomputes the cut\n";
}

} // namespace

Command MoveCommand() {
    // The lambda adds --index, which Choose needs when it picks the osteotomy from the command
    // line.
    return {QStringLiteral("move"), QStringLiteral("PLAN NAME=X,Y,Z"),
            QStringLiteral("Record that a handler is to move (a pending edit) and save; X, Y and Z in "
                           "millimetres, each at most 3.4e38 in magnitude."),
            Move, [](QCommandLineParser& p) { p.addOption(Options::Index); }};
}

} // namespace Kol::Tool
