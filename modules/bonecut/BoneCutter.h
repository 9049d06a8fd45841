#pragma once

#include "CutOptions.h"

#include <MCoordinateSystem.h>
#include <MStlBase.h>

#include <QString>

#include <cstddef>
#include <cstdint>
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
// and outward-oriented triangle mesh (several shells when the solid has cavities) that passes the
// checks of a bone when read back.
struct CutPiece {
    std::unique_ptr<MStlBase> mesh;
    // mm^3, of the exact cut's result in double precision (before rounding to single precision).
    double volume = 0.0;
    // When rounding to single precision would move the piece's volume by more than a millionth of
    // it (a thin or small piece), its exact corners, x, y and z of each vertex, and its triangles,
    // three vertex numbers each, for a file in double precision; empty otherwise.
    std::vector<double> exactVertices;
    std::vector<std::uint32_t> exactTriangles;

    bool NeedsDoublePrecision() const { return !exactTriangles.empty(); }
};

struct BoneCut {
    // Pieces smaller than this fraction of the bone's volume are slivers: reported, not kept as
    // meshes (rounded to single precision they may enclose nothing).
    static constexpr double kSliverFraction = 1e-9;

    std::size_t boneTriangles = 0;
    double boneVolume = 0.0; // mm^3
    std::size_t boneSolids = 0;
    std::vector<CutPiece> fragments; // the bone outside the cutting solid, one per solid, largest first
    CutPiece removed;                // the bone inside the cutting solid; no triangles when none
    // The volumes (mm^3) of the slivers among the fragments and of the removed bone's, largest first.
    std::vector<double> slivers;
    // Some solid of the bone falls apart into more than one fragment.
    bool separates = false;

    bool Separates() const { return separates; }
    // |bone - (fragments + removed + slivers)| / bone: how well the volumes add up.
    double VolumeMismatch() const;
};

// Applies a cutting solid to a bone with exact mesh booleans (exact predicates; intersection
// points rounded once to double precision): the bone minus the solid, split into its solids, and
// the bone inside the solid. The bone's and the cutting solid's triangles are welded at exactly
// equal corners.
class BoneCutter {
public:
    // Corners farther than this from the origin on any axis (mm) are refused: beyond it a single-
    // precision corner is coarser than 1/16 mm and the pieces' files could not hold the exact cut.
    static constexpr double kCoordinateRange = 1e6;

    // The cutting solid's vertices are in the frame `frame` (the osteotomy's coordinate system);
    // the bone's are in world coordinates. Throws SolidError when either mesh is not closed, not
    // consistently oriented, faces inward, crosses itself, has degenerate triangles, encloses no
    // volume or has a corner beyond kCoordinateRange, and CutError when the result cannot be held
    // as closed meshes that pass these checks once rounded to single precision, or its volumes do
    // not add up to the bone's within the options' tolerance.
    static BoneCut Cut(const MStlBase& bone, const MStlBase& cuttingSolid, const MCoordinateSystem& frame,
                       const CutOptions& options = {});
    // The same, freeing the bone's triangles as soon as they are welded (a bone of millions of
    // triangles is then not held twice).
    static BoneCut Cut(std::unique_ptr<MStlBase> bone, const MStlBase& cuttingSolid,
                       const MCoordinateSystem& frame, const CutOptions& options = {});
};

} // namespace Kol::Bone
