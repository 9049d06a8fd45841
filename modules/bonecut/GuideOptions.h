#pragma once

#include <IProgressDelegate.h>
#include <MMVector.h>

#include <memory>
#include <optional>
#include <vector>

namespace Kol::Bone {

// A hole for a fixation pin: its diameter and a point on or near the bone, which is moved to the
// nearest point of the bone's surface; the hole runs along the surface normal there.
struct GuidePin {
    double diameter = 2.0;          // mm
    MMVector<double, 3> position{}; // world coordinates, mm
};

// Everything a cutting guide is made from, with its defaults; lengths in millimetres. The guide
// holds the saw blade in a slot around the osteotomy's mid-plane, seats on the bone's surface on
// the side the blade comes from and never touches the bone.
struct GuideOptions {
    // The most that blade, clearance, wall, base, reach and height may be.
    static constexpr double LongestLength = 100.0;
    // The saw blade's thickness; unset: the osteotomy's thickness.
    std::optional<double> blade;
    // Room on each side of the blade: the slot is blade + 2 * clearance wide. 0.1 suits resin
    // printing; filament printing needs about 0.4.
    double clearance = 0.1;
    // The material on each side of the slot, and of the base under it; at least 1.
    double wall = 3.0;
    // How far the base runs over the bone on each side of the slot.
    double base = 8.0;
    // The gap between bone and base, room for soft tissue; more than 0.
    double offset = 0.5;
    // How far the slot goes past the bone in the cut's plane, so that the blade can travel through
    // the far cortex and past the bone's sides.
    double reach = 10.0;
    // How high the walls stand above the bone, toward the surgeon: the length over which the slot
    // guides the blade.
    double height = 10.0;
    // The direction the blade travels, from the surgeon into the bone (projected into the cut's
    // plane). Unset: from the centre of the osteotomy's outline toward the centre of the bone's
    // section, or along +y (+x when the cut is nearly perpendicular to y) for a cut centred on the
    // bone.
    std::optional<MMVector<double, 3>> approach;
    // Holes for fixation pins, through the base beside the walls.
    std::vector<GuidePin> pins;
    // The detail of the offset surfaces (the alpha of the wrapping): their triangles are about this
    // size, and the time to make them grows as it shrinks (about 1.5 times for 0.8 against 1).
    // Unset: an eighth of the base's width, from 0.3 to 1 mm: with 1 mm the base's inner face lies
    // within 0.01 mm of its offset and its outer face within 0.03 mm on a 10 mm shaft.
    std::optional<double> detail;
    // Reported from 0 to 1 while the guide is made; none by default.
    std::shared_ptr<VorSDK::Common::IProgressDelegate> progress;
};

} // namespace Kol::Bone
