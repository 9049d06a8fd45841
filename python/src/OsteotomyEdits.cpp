/*
 * Carries out the edits of an osteotomy and keeps their rules. MoveHandler and SetThickness merely
 * record a pending edit, while Commit and the functions that add, remove or rename a handler work
 * on a copy of the committed handlers and pass it to CommitCut, which gets a mesh and replaces the
 * committed state in one ReInit. The checks here run before the osteotomy is modified, so an edit
 * they refuse leaves it as it was. A bad value is a std::invalid_argument, pending edits in the
 * way are a std::logic_error.
 */
#include "OsteotomyEdits.h"

#include <NaturalNameOrder.h>
#include <NumberText.h>
#include <PlannerRegistry.h>
#include <UIOsteotomy_AsFriend.h>

#include <QStringList>

#include <cmath>
#include <stdexcept>

namespace Kol::Python::Edits {

namespace {

using Planning::Planner;
using Planning::PlannerRegistry;

// Callers count on this not returning: after a failed planner lookup the next statement
// dereferences the pointer.
[[noreturn]] void Invalid(const QString& message) {
    throw std::invalid_argument(message.toStdString());
}

QString Name(const std::wstring& name) {
    return QString::fromStdWString(name);
}

// The types that have a planning tool, for a message: "Planar", or "A", "B".
QString PlannedTypes() {
    QStringList types;
    for (const Planner* planner : PlannerRegistry::All()) {
        types << QStringLiteral("\"%1\"").arg(Name(planner->Type()));
    }
    return types.join(QStringLiteral(", "));
}

// The comparison is negated so that NaN, which compares false with everything, is refused too;
// "thickness < MinimumThickness" would let it through. The minimum itself passes.
void CheckThickness(double thickness) {
    if (!(thickness >= UIOsteotomy::MinimumThickness)) {
        Planner::CheckThickness(thickness); // the library's own refusal and message
    }
}

void RefuseUnknown(const UIOsteotomy& osteotomy, const std::wstring& name) {
    if (osteotomy.GetHandlerCoordinates().count(name) == 0) {
        Invalid(QStringLiteral("the osteotomy has no handler %1 (it has %2)").arg(Name(name), HandlerNames(osteotomy)));
    }
}

// Adding, removing and renaming start from the committed handlers and end in ReInit, which clears
// pending edits. Without this refusal a pending move or thickness would be lost silently.
void RefusePending(const UIOsteotomy& osteotomy) {
    if (!osteotomy.IsClean()) {
        throw std::logic_error("the osteotomy has pending edits; commit or discard them first");
    }
}

// The committed handlers and thickness replaced, with the cut recomputed for them.
void CommitCut(UIOsteotomy& osteotomy, HandlerMap handlers, double thickness, std::unique_ptr<MStlBase> mesh) {
    // Checked even when the mesh is given, and before the planner does any work.
    CheckThickness(thickness);
    if (!mesh) {
        const Planner* planner = PlannerRegistry::Find(osteotomy.GetType());
        if (planner == nullptr) {
            Invalid(QStringLiteral("the osteotomy has the type \"%1\", which has no planning tool; give the "
                                   "recomputed cut as mesh=")
                        .arg(Name(osteotomy.GetType())));
        }
        // The planner reads the handlers here, so this has to come before they are moved into
        // ReInit.
        mesh = planner->MakeCut(handlers, thickness);
    }
    osteotomy.ReInit(std::move(handlers), std::move(mesh), thickness);
}

} // namespace

// Trimming serves the test alone: "  " is refused, but " H1" is accepted and keeps its space. A
// NaN at axis 1 is reported as coordinate y.
void CheckHandler(const std::wstring& name, const Point& position) {
    if (QString::fromStdWString(name).trimmed().isEmpty()) {
        Invalid(QStringLiteral("a handler name is empty"));
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!std::isfinite(position[axis])) {
            Invalid(QStringLiteral("handler %1: coordinate %2 (%3) is not a finite number")
                        .arg(Name(name), QString(QLatin1Char("xyz"[axis])), QString::number(position[axis])));
        }
    }
}

// Checks the handlers itself and so does not depend on the caller having done it. How many are
// needed is not tested here.
std::unique_ptr<UIOsteotomy> Create(const std::wstring& type, HandlerMap handlers, double thickness) {
    for (const auto& [name, position] : handlers) {
        CheckHandler(name, position);
    }
    CheckThickness(thickness);
    const Planner* planner = PlannerRegistry::Find(type);
    if (planner == nullptr) {
        Invalid(QStringLiteral("there is no planning tool for the type \"%1\" (only %2); give the cut mesh: "
                               "Osteotomy(type, handlers, mesh, thickness)")
                    .arg(Name(type), PlannedTypes()));
    }
    // Made in a separate statement because the next one moves the handlers away.
    std::unique_ptr<MStlBase> mesh = planner->MakeCut(handlers, thickness);
    return std::make_unique<UIOsteotomy>(type, std::move(handlers), std::move(mesh), thickness);
}

void MoveHandler(UIOsteotomy& osteotomy, const std::wstring& name, const Point& position) {
    CheckHandler(name, position);
    // A name the osteotomy does not have would add a handler at the next commit.
    RefuseUnknown(osteotomy, name);
    osteotomy.SetHandlerPosition(name, position);
}

// Checked at the request, so the caller learns of a bad thickness now and not at the commit.
void SetThickness(UIOsteotomy& osteotomy, double thickness) {
    CheckThickness(thickness);
    osteotomy.SetThickness(thickness);
}

// Merges the pending edits into the committed state. With H2 pending and no thickness requested,
// H2 takes its new position while the other handlers and the thickness stay. With nothing pending
// it still makes a new cut and commits it.
void Commit(UIOsteotomy& osteotomy, std::unique_ptr<MStlBase> mesh) {
    HandlerMap handlers = osteotomy.GetHandlerCoordinates();
    if (const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        handlers[pending->first] = pending->second;
    }
    const auto& pendingThickness = UIOsteotomy::AsFriend::GetPendingThickness(osteotomy);
    const double thickness = pendingThickness ? *pendingThickness : osteotomy.GetThickness();
    CommitCut(osteotomy, std::move(handlers), thickness, std::move(mesh));
}

bool Discard(UIOsteotomy& osteotomy) {
    if (osteotomy.IsClean()) {
        return false;
    }
    // Committing the committed state again (an exact copy of its mesh) clears the pending edits and
    // leaves everything else as it was.
    HandlerMap handlers = osteotomy.GetHandlerCoordinates();
    // Copied because ReInit takes ownership of the mesh it is given. The planner is not asked, so
    // this also works for a type without one.
    auto mesh = std::make_unique<MStlBase>(*UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), nullptr);
    osteotomy.ReInit(std::move(handlers), std::move(mesh), osteotomy.GetThickness());
    return true;
}

void AddHandler(UIOsteotomy& osteotomy, const std::wstring& name, const Point& position,
                std::unique_ptr<MStlBase> mesh) {
    RefusePending(osteotomy);
    CheckHandler(name, position);
    HandlerMap handlers = osteotomy.GetHandlerCoordinates();
    // emplace does not overwrite: for an existing name it returns false, and just the local copy
    // is dropped.
    if (!handlers.emplace(name, position).second) {
        Invalid(QStringLiteral("the osteotomy already has a handler %1").arg(Name(name)));
    }
    CommitCut(osteotomy, std::move(handlers), osteotomy.GetThickness(), std::move(mesh));
}

void RemoveHandler(UIOsteotomy& osteotomy, const std::wstring& name, std::unique_ptr<MStlBase> mesh) {
    RefusePending(osteotomy);
    RefuseUnknown(osteotomy, name);
    HandlerMap handlers = osteotomy.GetHandlerCoordinates();
    // With 4 handlers one may go; with 3 the message says that 2 handlers would be left. The name
    // was found above, so the size is at least 1 and the subtraction cannot wrap.
    if (handlers.size() <= 3) {
        Invalid(QStringLiteral("removing handler %1 would leave %2; a cut needs at least 3")
                    .arg(Name(name), Common::NumberText::Count(handlers.size() - 1, QStringLiteral("handler"),
                                                               QStringLiteral("handlers"))));
    }
    handlers.erase(name);
    CommitCut(osteotomy, std::move(handlers), osteotomy.GetThickness(), std::move(mesh));
}

void RenameHandler(UIOsteotomy& osteotomy, const std::wstring& from, const std::wstring& to,
                   std::unique_ptr<MStlBase> mesh) {
    RefusePending(osteotomy);
    RefuseUnknown(osteotomy, from);
    if (QString::fromStdWString(to).trimmed().isEmpty()) {
        Invalid(QStringLiteral("the new name of handler %1 is empty").arg(Name(from)));
    }
    HandlerMap handlers = osteotomy.GetHandlerCoordinates();
    // This also refuses renaming a handler to its own name.
    if (handlers.count(to) != 0) {
        Invalid(QStringLiteral("the osteotomy already has a handler %1").arg(Name(to)));
    }
    // A map key can be changed only while its node is outside the map. The checks above ensure
    // that the node exists and that the insertion meets no equal key; the position travels along
    // untouched.
    auto node = handlers.extract(from);
    node.key() = to;
    handlers.insert(std::move(node));
    CommitCut(osteotomy, std::move(handlers), osteotomy.GetThickness(), std::move(mesh));
}

QString HandlerNames(const UIOsteotomy& osteotomy) {
    QStringList names;
    for (const auto* entry : Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
        names << Name(entry->first);
    }
    return names.join(QStringLiteral(", "));
}

} // namespace Kol::Python::Edits
