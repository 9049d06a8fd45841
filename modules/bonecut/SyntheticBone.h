#pragma once

#include <MStlBase.h>

#include <cstddef>
#include <memory>

namespace Kol::Bone {

// The shape of a synthetic long bone: a capsule (a cylinder closed by two hemispheres) along the z
// axis. The shaft is a straight prism over a regular polygon of `segments` sides, so every cross
// section of the shaft is that polygon; each cap has `capRings` rings of latitude.
struct CapsuleShape {
    double centerX = 0.0;
    double centerY = 0.0;
    double bottomZ = 0.0; // the shaft's ends; the caps reach a radius beyond them
    double topZ = 100.0;
    double radius = 10.0;
    std::size_t segments = 48;
    std::size_t shaftRings = 20; // shaft sections between the ends
    std::size_t capRings = 8;
};

// A bent tube: a regular polygon of `segments` sides (the tube's profile, of radius outerRadius)
// swept around the z axis on a circle of bendRadius in the plane z = 0, from fromDegrees to
// toDegrees (angles about z from the x axis) in `steps` straight pieces, with flat ends. With an
// innerRadius above zero it is hollow, a canal of that radius running through it (one shell: the
// ends are rings). The profile at each step lies exactly in its plane through the z axis; at
// multiples of 90 degrees its corners' coordinates across that plane are exactly 0.
struct BentTubeShape {
    double bendRadius = 40.0;
    double outerRadius = 8.0;
    double innerRadius = 4.0;
    double fromDegrees = -30.0;
    double toDegrees = 120.0;
    std::size_t steps = 10;
    std::size_t segments = 24;
};

// Closed test and demonstration bones, outward-oriented, with shared corners bit for bit equal.
class SyntheticBone {
public:
    // Throws std::invalid_argument for fewer than 3 segments, no shaft ring or cap ring, a radius
    // that is not positive or a shaft that is not longer than zero.
    static std::unique_ptr<MStlBase> Capsule(const CapsuleShape& shape);
    // The number of triangles that Capsule makes.
    static std::size_t TriangleCount(const CapsuleShape& shape);
    // Throws std::invalid_argument for fewer than 3 segments or 1 step, radii that do not fit
    // (0 <= inner < outer < bend) or a bend of zero or of a full turn or more.
    static std::unique_ptr<MStlBase> BentTube(const BentTubeShape& shape);
};

} // namespace Kol::Bone
