#pragma once

#include "MMVector.h"

// A rigid frame in double precision: an origin and three orthonormal axes.
// The default is the identity frame.
struct MCoordinateSystem {
    MMVector<double, 3> origin{0.0, 0.0, 0.0};
    MMVector<double, 3> xAxis{1.0, 0.0, 0.0};
    MMVector<double, 3> yAxis{0.0, 1.0, 0.0};
    MMVector<double, 3> zAxis{0.0, 0.0, 1.0};

    friend bool operator==(const MCoordinateSystem& a, const MCoordinateSystem& b) {
        return a.origin == b.origin && a.xAxis == b.xAxis && a.yAxis == b.yAxis && a.zAxis == b.zAxis;
    }
    friend bool operator!=(const MCoordinateSystem& a, const MCoordinateSystem& b) { return !(a == b); }
};
