/*
 * Adds, removes or renames a handler, with one shared path for the three actions. Handler first
 * turns the verb into change, a function that alters a handler map and returns the words for the
 * report. The callback for EditPlan then picks the osteotomy, refuses pending edits, applies
 * change to a copy of the handlers and commits that copy with the thickness as it was. A refusal
 * inside change comes before the commit, so the osteotomy keeps its handlers.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Arguments.h"
#include <NumberText.h>

namespace Kol::Tool {

namespace {

using DataModel::HandlerMap;

// handler add|remove|rename: a new handler set, committed at once with a recomputed cut.
void Handler(CommandLine& line) {
    const QStringList positional = line.Positional(3, 4);
    const QString& verb = positional[0];
    const QString& path = positional[1];
    // Positional lets three or four arguments through for every verb; this holds each verb to its
    // own count.
    const auto expect = [&](int count, const QString& synopsis) {
        if (positional.size() != count) {
            throw UsageError(
                QStringLiteral("handler %1: usage: osteotomy handler %1 %2").arg(verb, synopsis));
        }
    };
    // The lambdas refer to path and positional by reference, so change must not outlive this
    // function. Names parsed inside a branch are captured by copy, because they are gone by the
    // time EditPlan runs it.
    std::function<QString(const Chosen&, HandlerMap&)> change;
    if (verb == QLatin1String("add")) {
        expect(3, QStringLiteral("PLAN NAME=X,Y,Z"));
        const auto handler = ValueFor(path, [&] { return Arguments::ParseHandler(positional[2]); });
        change = [&, name = handler.first, position = handler.second](const Chosen&, HandlerMap& handlers) {
            // emplace leaves the map alone if the name is taken, so add never moves an existing
            // handler.
            if (!handlers.emplace(name, position).second) {
                throw InputError(QStringLiteral("%1: the osteotomy already has a handler %2")
                                     .arg(path, QString::fromStdWString(name)));
            }
            return QStringLiteral("handler %1 added").arg(QString::fromStdWString(name));
        };
    } else if (verb == QLatin1String("remove")) {
        expect(3, QStringLiteral("PLAN NAME"));
        const std::wstring name = positional[2].toStdWString();
        change = [&, name](const Chosen& chosen, HandlerMap& handlers) {
            RefuseUnknownHandler(path, chosen.osteotomy, name);
            // Of 4 handlers one may go, which leaves 3; of 3 none may, and the message says that 2
            // would be left.
            if (handlers.size() <= 3) {
                throw InputError(
                    QStringLiteral("%1: removing handler %2 would leave %3; a cut needs at least 3")
                        .arg(path, positional[2],
                             Common::NumberText::Count(handlers.size() - 1, QStringLiteral("handler"),
                                                       QStringLiteral("handlers"))));
            }
            handlers.erase(handlers.find(name));
            return QStringLiteral("handler %1 removed").arg(positional[2]);
        };
    } else if (verb == QLatin1String("rename")) {
        expect(4, QStringLiteral("PLAN OLD NEW"));
        const std::wstring from = positional[2].toStdWString(), to = positional[3].toStdWString();
        // A name of blanks alone is refused, but any other name is used as typed, with its outer
        // blanks.
        if (positional[3].trimmed().isEmpty()) {
            throw InputError(QStringLiteral("handler rename: the new name is empty"));
        }
        change = [&, from, to](const Chosen& chosen, HandlerMap& handlers) {
            RefuseUnknownHandler(path, chosen.osteotomy, from);
            // Renaming a handler to its own name ends here too, since the old entry is still in
            // the map.
            if (handlers.count(to) != 0) {
                throw InputError(
                    QStringLiteral("%1: the osteotomy already has a handler %2").arg(path, positional[3]));
            }
            // A map's keys are const in place, so the node is taken out, given its new key and put
            // back with its position untouched. The check for an unknown handler must come first,
            // as an empty node has no key to set.
            auto node = handlers.extract(from);
            node.key() = to;
            handlers.insert(std::move(node));
            return QStringLiteral("handler %1 renamed %2").arg(positional[2], positional[3]);
        };
    } else {
        throw UsageError(
            QStringLiteral("handler: unknown action \"%1\"; use add, remove or rename").arg(verb));
    }
    EditPlan(path, [&](PlanFile& plan, EditMessages& messages) {
        const Chosen chosen = Choose(plan, path, line);
        RefusePending(path, chosen);
        HandlerMap handlers = chosen.osteotomy.GetHandlerCoordinates();
        const QString what = change(chosen, handlers);
        CommitCut(path, chosen, line, std::move(handlers), chosen.osteotomy.GetThickness(),
                  what + QStringLiteral(" and committed"), messages);
        return true;
    });
}

} // namespace

Command HandlerCommand() {
    return {
        QStringLiteral("handler"),
        QStringLiteral("add PLAN NAME=X,Y,Z | remove PLAN NAME | rename PLAN OLD NEW"),
        QStringLiteral("Add, remove or rename a handler and commit the new handlers with a recomputed cut "
                       "(or --mesh FILE); X, Y and Z in millimetres, each at most 3.4e38 in magnitude."),
        Handler, [](QCommandLineParser& p) {
            // Handler itself never reads Options::Mesh; it hands the command line on to CommitCut.
            p.addOptions({Options::Mesh, Options::Index});
        }};
}

} // namespace Kol::Tool
