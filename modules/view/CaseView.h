#pragma once

#include "CaseScene.h"

#include <UIOsteotomy.h>

#include <QByteArray>

#include <stdexcept>
#include <vector>

namespace Kol::View {

// The page cannot be made: a summary that is not a JSON object, or a page too large to hold.
class ViewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 3-D view of a case as one self-contained HTML page: three.js and the page's own script are
// embedded (compiled into the program), every mesh goes in as base64 binary arrays (welded float
// vertices and 32-bit indices), and the page needs no network and no server. In the page: orbit,
// pan, zoom and reset, the standard views, orthographic or perspective projection, each piece
// shown, hidden or translucent, picking of surface points (coordinates, a --handler argument to
// copy, the distance between two picks), a panel with the summary, the plan's name, dates and
// units. window.kolView exposes the same to scripts (for tests in a real browser).
class CaseView {
public:
    // UTF-8 HTML. Triangles with a corner that is not finite are left out (nothing can show
    // them). Throws ViewError.
    static QByteArray Page(const CaseScene& scene);

    // The views of `render` (axial, coronal, sagittal, oblique; oblique first, the page opens with
    // it), then one along each osteotomy's cut normal, where its cut is planar.
    static std::vector<SceneView>
    StandardViews(const std::vector<const DataModel::UIOsteotomy*>& osteotomies);
};

} // namespace Kol::View
