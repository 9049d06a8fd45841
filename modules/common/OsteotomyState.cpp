/*
 * Copies a live osteotomy member by member into a plain value, using the friend accessors for the
 * mesh and the pending edits.
 */
#include "OsteotomyState.h"

#include <UIOsteotomy_AsFriend.h>

namespace Kol::Common {

OsteotomyState OsteotomyState::Capture(const DataModel::UIOsteotomy& osteotomy) {
    using Friend = DataModel::UIOsteotomy::AsFriend;
    OsteotomyState state;
    state.type = osteotomy.GetType();
    state.handlerCoordinates = osteotomy.GetHandlerCoordinates();
    state.thickness = osteotomy.GetThickness();
    // The triangles are copied into the state's own vector, so later changes to the osteotomy's
    // mesh do not reach it.
    state.mesh = Friend::GetUIStl(osteotomy).GetStl()->hybrid->CopyStandardData();
    state.pendingHandler = Friend::GetPendingHandler(osteotomy);
    state.pendingThickness = Friend::GetPendingThickness(osteotomy);
    state.label = osteotomy.GetLabel();
    state.color = osteotomy.GetMColor();
    state.visibleViews = osteotomy.GetVisibleViews();
    state.sliceVisible = osteotomy.IsSliceVisible();
    state.coordinateSystem = osteotomy.GetCoordinateSystem();
    return state;
}

} // namespace Kol::Common
