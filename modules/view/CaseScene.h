#pragma once

#include <Views.h>

#include <MCoordinateSystem.h>
#include <MMVector.h>
#include <MStlBase.h>

#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace Kol::View {

// A mesh of the case: the bone, a fragment, the removed part or an osteotomy's slab.
struct ScenePiece {
    enum class Look { Opaque, Translucent, Hidden };

    QString name; // its legend entry
    const MStlBase* mesh = nullptr;
    // The frame the mesh's vertices are given in; world coordinates when empty.
    std::optional<MCoordinateSystem> frame;
    QColor color;
    Look look = Look::Opaque; // how the page first shows it
};

// A handler point in world coordinates; a pending one is where an edit moves it.
struct SceneMarker {
    QString name;
    MMVector<double, 3> position;
    bool pending = false;
};

// The handlers of one osteotomy, in the order its outline joins them.
struct MarkerSet {
    QString name;
    QColor color;
    std::vector<SceneMarker> markers;
};

// A standard direction to look from.
struct SceneView {
    QString name;    // its button: "axial"
    QString looking; // "looking down the z axis"
    Render::ViewDirection direction;
};

// An osteotomy whose handlers are given in a frame of its own, so that a picked point's handler
// argument is written in that frame.
struct HandlerFrame {
    QString name;
    MCoordinateSystem frame;
};

// Everything the page shows. Coordinates are millimetres.
struct CaseScene {
    QString plan;        // the plan's file name
    QString planWritten; // when the plan was last written, for people
    QString written;     // when the page was written
    std::vector<ScenePiece> pieces;
    std::vector<MarkerSet> markerSets;
    std::vector<SceneView> views; // the first is the one the page opens with
    std::vector<HandlerFrame> handlerFrames;
    // A JSON object whose members the panel lists by name ("plan": what `show --json` says, ...).
    std::string summary = "{}";
};

} // namespace Kol::View
