#pragma once

#include <MMVector.h>
#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <QString>

#include <memory>
#include <string>

// The osteotomy's edits as the package offers them: the library's two phases (a pending edit, then
// a commit with the recomputed cut) with the checks that keep a plan sound before the library is
// called. Plain C++, so that a benchmark runs the very same steps without Python. Errors:
// std::invalid_argument for an invalid value, std::logic_error for a broken calling contract, and
// the library's and the planner's own (Orba::Exceptions::ValueError, Planning::PlanningError);
// nothing has changed when one is thrown.
namespace Kol::Python::Edits {

using DataModel::HandlerMap;
using DataModel::UIOsteotomy;
using Point = MMVector<double, 3>;

// A handler as the package takes it: a name that is not empty, finite coordinates.
void CheckHandler(const std::wstring& name, const Point& position);

// A new osteotomy of the type, its cut made by the type's planner.
std::unique_ptr<UIOsteotomy> Create(const std::wstring& type, HandlerMap handlers, double thickness);

// Records that a committed handler is to move (one handler at a time: another pending one is the
// library's contract violation).
void MoveHandler(UIOsteotomy& osteotomy, const std::wstring& name, const Point& position);
// Records a requested thickness, refused at once when the library would refuse to commit it.
void SetThickness(UIOsteotomy& osteotomy, double thickness);
// Commits the pending edits with the recomputed cut: `mesh` when given, else from the planner.
void Commit(UIOsteotomy& osteotomy, std::unique_ptr<MStlBase> mesh = {});
// Drops the pending edits; the committed osteotomy stays bit for bit as it was. False (and nothing
// announced) when none was pending.
bool Discard(UIOsteotomy& osteotomy);

// A new handler set, committed at once with the recomputed cut; refused while edits are pending.
void AddHandler(UIOsteotomy& osteotomy, const std::wstring& name, const Point& position,
                std::unique_ptr<MStlBase> mesh = {});
void RemoveHandler(UIOsteotomy& osteotomy, const std::wstring& name, std::unique_ptr<MStlBase> mesh = {});
void RenameHandler(UIOsteotomy& osteotomy, const std::wstring& from, const std::wstring& to,
                   std::unique_ptr<MStlBase> mesh = {});

// The handler names in natural name order, for messages: "A, B, C".
QString HandlerNames(const UIOsteotomy& osteotomy);

} // namespace Kol::Python::Edits
