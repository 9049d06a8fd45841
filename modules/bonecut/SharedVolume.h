#pragma once

#include <MStlBase.h>

#include <QString>

#include <stdexcept>

namespace Kol::Bone {

// Two meshes whose shared volume cannot be found: what() says why in plain words; Which() tells
// which mesh is at fault, when one is.
class SharedVolumeError : public std::runtime_error {
public:
    enum class Mesh { First, Second, Both };
    SharedVolumeError(Mesh mesh, const QString& problem);
    Mesh Which() const { return mesh; }

private:
    Mesh mesh;
};

// The volume (mm^3) that two closed, outward-oriented solids have in common, from the exact
// intersection of their surfaces (exact predicates, intersection points rounded to double
// precision): 0 when they do not meet or only touch. Throws SharedVolumeError for a mesh that is
// not closed and consistently oriented, faces inward or crosses itself where the two meet, and for
// an intersection that no closed mesh can hold (solids touching along an edge only).
double SharedVolume(const MStlBase& first, const MStlBase& second);

} // namespace Kol::Bone
