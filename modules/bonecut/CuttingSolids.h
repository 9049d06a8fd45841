#pragma once

#include "BoneCutter.h"

#include <MCoordinateSystem.h>
#include <MStlBase.h>

#include <memory>
#include <utility>
#include <vector>

namespace Kol::Bone {

// Several osteotomies applied in one cut: their cutting solids joined into one.
class CuttingSolids {
public:
    // The union of closed, outward-oriented solids, each with its frame (vertices in the frame, as
    // an osteotomy's cut is), in world coordinates: exact booleans (intersection points rounded to
    // double once), then single precision as meshes hold it. Solids apart stay apart (one shell
    // each). Throws SolidError (Mesh::CuttingSolid) for a solid that is not closed and oriented,
    // and CutError when the union cannot be computed or held as a closed single-precision mesh.
    static std::unique_ptr<MStlBase> Union(const std::vector<std::pair<const MStlBase*, MCoordinateSystem>>& solids);
};

} // namespace Kol::Bone
