#pragma once

#include "CutOptions.h"

#include <MCoordinateSystem.h>
#include <MStlBase.h>

#include <QString>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Kol::Bone {

// A mesh that does not bound a solid: what() says what is wrong in plain words ("412 boundary
// edges"), without naming the file, which the caller knows.
class SolidError : public std::runtime_error {
public:
    enum class Mesh { Bone, CuttingSolid };
    SolidError(Mesh mesh, const QString& problem);
    Mesh Which() const { return mesh; }

private:
    Mesh mesh;
};

// A cut that cannot be carried out or stored, for example one whose pieces would touch along an
// edge only; what() says why in plain words.
class CutError : public std::runtime_error {
public:
    explicit CutError(const QString& problem);
};

// One solid result of a cut, in single precision as mesh files hold it: a closed, consistently
// and outward-oriented triangle mesh (several shells when the solid has cavities).
struct CutPiece {
    std::unique_ptr<MStlBase> mesh;
    // mm^3, of the exact cut's result in double precision (before rounding to single precision).
    double volume = 0.0;
};

struct BoneCut {
    std::size_t boneTriangles = 0;
    double boneVolume = 0.0; // mm^3
    std::size_t boneSolids = 0;
    std::vector<CutPiece> fragments; // the bone outside the cutting solid, one per solid, largest first
    CutPiece removed;                // the bone inside the cutting solid; no triangles when none
    // A solid of the bone falls apart into pieces; judged by count: more fragments than the bone
    // had solids.
    bool Separates() const { return fragments.size() > boneSolids; }
    // |bone - (fragments + removed)| / bone: how well the volumes add up.
    double VolumeMismatch() const;
};

// Applies a cutting solid to a bone with exact mesh booleans (exact predicates; intersection
// points rounded once to double precision): the bone minus the solid, split into its solids, and
// the bone inside the solid. The bone's and the cutting solid's triangles are welded at exactly
// equal corners.
class BoneCutter {
public:
    // The cutting solid's vertices are in the frame `frame` (the osteotomy's coordinate system);
    // the bone's are in world coordinates. Throws SolidError when either mesh is not closed, not
    // consistently oriented, faces inward, crosses itself, has degenerate triangles or encloses no
    // volume, and CutError when the result cannot be held as closed meshes or its volumes do not add
    // up to the bone's within the options' tolerance.
    static BoneCut Cut(const MStlBase& bone, const MStlBase& cuttingSolid, const MCoordinateSystem& frame,
                       const CutOptions& options = {});
};

} // namespace Kol::Bone
