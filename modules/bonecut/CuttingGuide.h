#pragma once

#include "GuideOptions.h"

#include <MCoordinateSystem.h>
#include <MMVector.h>
#include <MStlBase.h>

#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Kol::Bone {

// A guide that cannot be made from these options, this cut and this bone: what() says why in plain
// words ("the cut misses the bone"), without naming files, which the caller knows.
class GuideError : public std::runtime_error {
public:
    explicit GuideError(const QString& problem);
};

// The osteotomy a guide is made for: its cutting solid (a slab around a plane) in its own frame,
// the plane in that frame and the slab's thickness.
struct GuideCut {
    const MStlBase* slab = nullptr;
    MCoordinateSystem frame;
    MMVector<double, 3> planePoint{};
    MMVector<double, 3> planeNormal{};
    double thickness = 0.0;
};

// A pin hole as made: where its axis meets the bone's surface, and the axis (outward).
struct PlacedPin {
    double diameter = 0.0;
    MMVector<double, 3> position{};
    MMVector<double, 3> axis{};
};

// A cutting guide and what was measured on it, as written (single precision, world coordinates).
struct Guide {
    std::unique_ptr<MStlBase> mesh;
    double volume = 0.0; // mm^3
    MMVector<double, 3> boxMin{};
    MMVector<double, 3> boxMax{};
    double blade = 0.0;
    double designedSlot = 0.0; // blade + 2 * clearance
    // Measured on the result: the distance between the slot's faces, the thinnest wall beside the
    // slot or base under it, and the largest and smallest distance from the bone's surface on the
    // band to the guide.
    double slotWidth = 0.0;
    double minimumWall = 0.0;
    double seatingGapMin = 0.0;
    double seatingGapMax = 0.0;
    // Of the guide with the bone, by an exact test: 0, or the guide is refused.
    double intersectionVolume = 0.0;
    std::vector<PlacedPin> pins;
    MMVector<double, 3> approach{}; // the direction the blade travels
};

// Cutting guides fitted to the bone: a slot around the osteotomy's plane (its slab widened to the
// blade plus clearance, reaching past the bone in the cut's plane), walls on both sides of the
// slot standing on a base that follows the bone's surface at a small offset, and pin holes. The
// result is one closed, outward-oriented solid that does not cross itself and does not touch the
// bone.
class CuttingGuide {
public:
    // Throws GuideError for options out of range, a cut that misses the bone, pins off the base,
    // or a guide that cannot be made as one solid clear of the bone; SolidError when the bone is not
    // closed, consistently and outward oriented, or crosses itself near the cut.
    static Guide Make(const MStlBase& bone, const GuideCut& cut, const GuideOptions& options = {});

    // The option checks alone, so that a refusal comes before any work: throws GuideError.
    static void CheckOptions(const GuideOptions& options, double thickness);

    // Whether two closed, outward meshes share any point (surfaces crossing or touching, or one
    // inside the other), with exact predicates: the test a guide passes against its bone, which needs
    // no more memory than the second mesh's triangles near the first. Throws GuideError for a mesh
    // that is not closed.
    static bool Intersect(const MStlBase& a, const MStlBase& b);
    // Whether a closed guide and any other surface (a neighbouring bone of the file, closed or not)
    // share a point: their triangles cross or touch, a corner of the surface lies in the guide, or
    // the surface closes round the guide. Throws GuideError for a guide that is not closed.
    static bool Meets(const MStlBase& guide, const MStlBase& surface);
};

} // namespace Kol::Bone
