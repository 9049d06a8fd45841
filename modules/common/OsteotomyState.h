#pragma once

#include <Color.h>
#include <MCoordinateSystem.h>
#include <ObjectInterfaces.h>
#include <UIOsteotomy.h>

#include <optional>
#include <string>
#include <vector>

namespace Kol::Common {

// A value copy of everything an osteotomy holds: its own state, pending edits and the displayed
// mesh's triangle soup, and the base-object part (label, colour, visibility, slice visibility,
// coordinate system). For checking that an operation changed nothing or restored a state.
struct OsteotomyState {
    std::wstring type;
    DataModel::HandlerMap handlerCoordinates;
    double thickness = 0.0;
    std::vector<float> mesh; // 9 floats per triangle
    DataModel::PendingHandler pendingHandler;
    std::optional<double> pendingThickness;

    std::wstring label;
    VorSDK::Common::Color color;
    ViewSelector visibleViews = 0;
    bool sliceVisible = false;
    MCoordinateSystem coordinateSystem;

    static OsteotomyState Capture(const DataModel::UIOsteotomy& osteotomy);
};

} // namespace Kol::Common
