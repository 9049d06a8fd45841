#pragma once

#include "BoneCutter.h"
#include "BonePlane.h"
#include "CutOptions.h"

#include <MCoordinateSystem.h>
#include <MMVector.h>
#include <MStlBase.h>

#include <QString>

#include <cstddef>
#include <optional>
#include <stdexcept>

namespace Kol::Bone {

using Point3 = MMVector<double, 3>;

// A line through a point along a unit direction. A positive angle about it turns right-handed
// about the direction.
struct Axis {
    Point3 point;
    Point3 direction;
};

// A correction that cannot be made as asked: what() says why in plain words, without naming
// files, which the caller knows.
class CorrectionError : public std::runtime_error {
public:
    explicit CorrectionError(const QString& problem);
};

// An osteotomy's planned cut: the cutting solid in its frame, the middle plane of the cut in
// world coordinates and the cut's thickness.
struct PlannedCut {
    const MStlBase* solid = nullptr;
    MCoordinateSystem frame;
    Plane plane;
    double thickness = 0.0;
};

// What an opening wedge is asked to do.
struct OpeningRequest {
    double degrees = 0.0; // more than 0, at most Correction::MostDegrees
    // The hinge; when none, it is found from the cut. A given axis must lie in the cut's plane
    // (within half the thickness, tilted by at most a degree) and is projected onto it.
    std::optional<Axis> hinge;
    // The moved part lies on the side of the cut's plane that this points to; when none, the
    // smaller part moves.
    std::optional<Point3> moveSide;
};

// A bone after the correction, the pieces as single-precision meshes with the volumes of the
// double-precision result.
struct CorrectedBone {
    BoneCut cut;            // what the cutting solid makes of the bone (closing: the wedge's cut)
    double degrees = 0.0;   // the correction achieved
    Axis axis;              // the moved part turned by +degrees about it
    bool axisFound = false; // opening: the hinge was found from the cut
    // The fixed and the moved part joined into one closed solid, with the bone's solids that the
    // cut does not touch, which stay as they are.
    CutPiece corrected;
    CutPiece fixed;   // the part that stays, with the untouched solids
    CutPiece moved;   // the moved part in its new place
    CutPiece gap;     // opening: the space opened (the cut's kerf and the wedge); closing: none
    double gapHeight = 0.0;    // opening: mm between the cut faces at the cortex opposite the hinge
    double hingeOverlap = 0.0; // opening: mm^3 of bone beyond the hinge that the two parts share
    Point3 farEnd;             // the moved part's corner farthest from the axis, before the move
    Point3 displacement;       // where that corner went, less where it was
    std::size_t untouchedSolids = 0;
};

// Carries a planned osteotomy through: opens a wedge about the hinge that a bounded cut leaves,
// or closes the wedge between two cuts whose planes meet inside the bone. The bone is cut with
// BoneCutter (its checks and errors: SolidError, CutError); the moved part is turned in double
// precision and joined to the fixed part with exact mesh booleans. Throws CorrectionError for a
// correction that cannot be made as asked.
class Correction {
public:
    static constexpr double MostDegrees = 45.0;

    // Opening wedge. The hinge found from the cut is the line in the cut's plane along the slab's
    // edge inside the bone: parallel to the chord between the two points where the slab's outline
    // leaves the bone, through the point of that outline farthest towards the bone bridge (for a
    // straight outline edge, that edge). The moved part turns so that the cut opens. Refused: a cut
    // that misses the bone, separates it, stays inside it, or leaves more than one bridge; a hinge
    // that crosses the cut; an angle out of range.
    static CorrectedBone OpenWedge(const MStlBase& bone, const PlannedCut& cut, const OpeningRequest& request,
                                   const CutOptions& options = {});

    // Closing wedge. The cut faces are the two slabs' faces that look away from each other; the
    // bone between them, up to the line where their planes meet (the hinge), is removed, and the
    // moved part turns about that line until its cut face lies on the other. Refused: parallel
    // planes, cuts on opposite sides of the line, a hinge that misses the bone, a wedge of more
    // than MostDegrees or one that separates the bone.
    static CorrectedBone CloseWedge(const MStlBase& bone, const PlannedCut& first, const PlannedCut& second,
                                    const std::optional<Point3>& moveSide, const CutOptions& options = {});
};

} // namespace Kol::Bone
