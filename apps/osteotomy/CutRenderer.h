#pragma once

#include <UIOsteotomy.h>

#include <MStlBase.h>

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace Kol::Tool {

// The direction a picture is taken from, in the osteotomies' world frame: axial looks down the
// z axis, coronal along +y, sagittal along -x; oblique from the front, right and above.
enum class View { Axial, Coronal, Sagittal, Oblique };

// A closed mesh in world coordinates drawn with the cuts, for example a fragment of a cut bone.
struct ShadedMesh {
    const MStlBase* mesh = nullptr;
    QColor color;
};

// A shaded picture of osteotomy cuts for planners: the committed meshes drawn back to front with
// Lambert shading, handler points marked and named, a pending handler shown where it is to go,
// world axes and a millimetre scale bar. Needs a QGuiApplication (for fonts), no display.
class CutRenderer {
public:
    static std::optional<View> ParseView(const QString& name);
    static QString ViewName(View view);

    // title is written in the top left corner; solids are drawn with the cuts, depth-sorted together.
    static QImage Render(const std::vector<const DataModel::UIOsteotomy*>& osteotomies, View view, QSize size,
                         const QString& title, const std::vector<ShadedMesh>& solids = {});
    // Writes a PNG atomically; throws InputError naming the file when it cannot be written.
    static void Save(const QImage& image, const QString& path);
};

} // namespace Kol::Tool
