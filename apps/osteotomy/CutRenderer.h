#pragma once

#include <MStlBase.h>
#include <UIOsteotomy.h>

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Kol::Tool {

// The direction a picture is taken from, in the osteotomies' world frame: axial looks down the
// z axis, coronal along +y, sagittal along -x; oblique from the front, right and above.
enum class View { Axial, Coronal, Sagittal, Oblique };

// A shaded picture of osteotomy cuts for planners: the committed meshes drawn back to front with
// Lambert shading, handler points marked and named (names moved apart where they would overlap),
// a pending handler shown where it is to go and a pending thickness in the caption, world axes and
// a millimetre scale bar. Several osteotomies get distinct colours and a legend; several views
// share one picture in a 2x2 grid. Needs a QGuiApplication (for fonts), no display.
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

    static std::optional<View> ParseView(const QString& name);
    // One view by name, or "all": the four.
    static std::optional<std::vector<View>> ParseViews(const QString& name);
    static QString ViewName(View view);
    // "axial view", or "4 views (axial, coronal, sagittal, oblique)".
    static QString ViewsName(const std::vector<View>& views);

    // title is written in the top left corner.
    static QImage Render(const std::vector<Item>& items, const std::vector<View>& views, QSize size,
                         const QString& title, const std::vector<Mesh>& meshes = {});
    // Writes a PNG atomically; throws InputError naming the file when it cannot be written.
    static void Save(const QImage& image, const QString& path);
};

} // namespace Kol::Tool
