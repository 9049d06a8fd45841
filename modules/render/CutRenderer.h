#pragma once

#include "Views.h"

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Kol::Render {

// A shaded picture of osteotomy cuts for planners: the committed meshes drawn back to front with
// Lambert shading, handler points marked and named (names moved apart where they would overlap),
// a pending handler shown where it is to go and a pending thickness in the caption, world axes and
// a millimetre scale bar. Several osteotomies get distinct colours and a legend; several views
// share one picture in a grid of two columns. Needs a QGuiApplication (for fonts), no display.
// Saving the picture is the caller's business.
class CutRenderer {
public:
    // An osteotomy to draw and its index in the plan (the legend names it).
    struct Item {
        const DataModel::UIOsteotomy* osteotomy;
        std::size_t index;
    };
    // Another mesh drawn with the cuts, in world coordinates, with its colour and legend entry.
    struct Mesh {
        const MStlBase* mesh;
        QColor color;
        QString label;
    };

    // title is written in the top left corner. Every panel has the same scale and millimetre ticks
    // along its bottom and left edges; with other meshes the cuts are drawn see-through. lookAlong:
    // the direction of View::Along.
    static QImage Render(const std::vector<Item>& items, const std::vector<View>& views, QSize size,
                         const QString& title, const std::vector<Mesh>& meshes = {},
                         const std::optional<MMVector<double, 3>>& lookAlong = std::nullopt);
    // The colours Render gives the osteotomies when they are drawn with that many other meshes (other
    // pictures and views of the same case use them too).
    static std::vector<QColor> Colours(const std::vector<Item>& items, std::size_t otherMeshes);
};

} // namespace Kol::Render
