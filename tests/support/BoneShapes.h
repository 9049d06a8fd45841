#pragma once

// The synthetic bones that the bone tests share; for programs that link the bone module.

#include "SyntheticBone.h"

namespace KolTest {

// A long bone along z: the shaft from z = 10 to 90, radius 8 (its poles at 2 and 98), around
// (x, y); 40 segments, so every section across the shaft is a 40-gon.
inline Kol::Bone::CapsuleShape TestCapsule(double x = 0.0, double y = 0.0) {
    Kol::Bone::CapsuleShape shape;
    shape.centerX = x;
    shape.centerY = y;
    shape.bottomZ = 10.0;
    shape.topZ = 90.0;
    shape.radius = 8.0;
    shape.segments = 40;
    shape.shaftRings = 10;
    shape.capRings = 6;
    return shape;
}

} // namespace KolTest
