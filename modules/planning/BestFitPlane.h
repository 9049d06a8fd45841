#pragma once

#include <MMVector.h>

namespace Kol::Planning {

// The least-squares plane of a point set: through the centroid, normal along the direction of
// least spread. uAxis, vAxis and normal form a right-handed orthonormal frame.
struct BestFitPlane {
    MMVector<double, 3> centroid;
    MMVector<double, 3> uAxis;
    MMVector<double, 3> vAxis;
    MMVector<double, 3> normal;
};

} // namespace Kol::Planning
