#pragma once

#include <cmath>

namespace Kol::Bone::Detail {

// A sum of many terms of both signs, kept to about one rounding of the result (Neumaier): volumes
// and areas of meshes of millions of triangles.
class CompensatedSum {
public:
    void Add(double term) {
        const double t = sum + term;
        compensation += std::abs(sum) >= std::abs(term) ? (sum - t) + term : (term - t) + sum;
        sum = t;
    }
    double Value() const { return sum + compensation; }

private:
    double sum = 0.0;
    double compensation = 0.0;
};

} // namespace Kol::Bone::Detail
