#pragma once

#include "SyntheticBone.h"

#include <cstddef>

namespace KolBench {

// A femur-sized capsule, 28 mm across and 400 mm long (shaft), of nearly equilateral triangles:
// about 1M triangles for segments = 340.
inline Kol::Bone::CapsuleShape LongBone(std::size_t segments) {
    Kol::Bone::CapsuleShape shape;
    shape.radius = 14.0;
    shape.bottomZ = 0.0;
    shape.topZ = 400.0;
    shape.segments = segments;
    const double edge = 2.0 * 3.14159265358979 * shape.radius / static_cast<double>(segments);
    shape.capRings = static_cast<std::size_t>(3.14159265358979 / 2.0 * shape.radius / edge) + 1;
    shape.shaftRings = static_cast<std::size_t>(400.0 / edge) + 1;
    return shape;
}

} // namespace KolBench
