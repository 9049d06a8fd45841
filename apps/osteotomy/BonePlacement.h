#pragma once

#include "BoneInput.h"

#include <UIOsteotomy.h>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <cstddef>

namespace Kol::Tool {

// How an osteotomy planned on a bone lies on it, computed from the bone file (a plan does not
// hold its bone): the angle between the cut plane and the long axis of the shell the plane cuts
// most, and the width of bone the handler outline leaves uncut in that plane (the hinge of a
// partial cut; 0 when the outline covers the section).
struct BonePlacement {
    bool planar = false; // the osteotomy has a cut plane (a planar one whose handlers span a plane)
    bool meets = false;  // the plane meets the bone in closed outlines
    std::size_t shell = 0;
    double angle = 0.0;  // degrees; 90 for a cut across the axis
    double hinge = 0.0;  // mm
    double sectionArea = 0.0;

    static BonePlacement Of(const DataModel::UIOsteotomy& osteotomy, BoneInput& bone);

    // Rows for `show`, in its layout.
    QString Rows(const QString& bonePath) const;
    nlohmann::ordered_json Json(const QString& bonePath) const;
    // "at 90° to the long axis, hinge 3 mm": for captions; empty when there is nothing to say.
    QString Caption() const;
};

} // namespace Kol::Tool
