#pragma once

#include <MMVector.h>
#include <UIOsteotomy.h>

#include <QString>

#include <optional>
#include <vector>

namespace Kol::Render {

// The directions a picture is taken from, in the osteotomies' world frame. CutNormal looks along
// the first drawn osteotomy's cut normal (the cut face on), CutEdge along its plane (the cut edge
// on, the normal up); Along looks along a direction given with the picture (--view-dir).
enum class View { Axial, Coronal, Sagittal, Oblique, CutNormal, CutEdge, Along };

// What a view's direction may depend on: the osteotomies in the picture, and a direction to look
// along (for View::Along).
struct ViewSubject {
    std::vector<const DataModel::UIOsteotomy*> osteotomies;
    std::optional<MMVector<double, 3>> lookAlong;
};

// Screen right, screen up and the direction towards the viewer: orthonormal, right-handed.
struct ViewDirection {
    MMVector<double, 3> right;
    MMVector<double, 3> up;
    MMVector<double, 3> toward;
};

// One row of the view table: a view's name on the command line and in captions, how it looks, and
// its direction.
struct ViewDefinition {
    View view;
    const char* name;
    const char* looking; // "looking down the z axis"
    ViewDirection (*direction)(const ViewSubject& subject);
    bool byName = true; // chosen by its name (Along is chosen by giving its direction)
};

// A named set of views drawn together in one picture, in a grid of two columns.
struct ViewLayout {
    const char* name;
    std::vector<View> views;
};

// The views and layouts that pictures are drawn in, from one table each.
class Views {
public:
    static const std::vector<ViewDefinition>& All();
    static const std::vector<ViewLayout>& Layouts();
    static const ViewDefinition& Of(View view);

    // A view or a layout by name (any case).
    static std::optional<std::vector<View>> Parse(const QString& name);
    // "axial, coronal, sagittal, oblique, cut-normal, cut-edge or all": what Parse takes.
    static QString Choices();
    static QString Name(View view);
    // "axial view", or "4 views (axial, coronal, sagittal, oblique)".
    static QString Names(const std::vector<View>& views);
};

} // namespace Kol::Render
