#pragma once

#include <cstddef>
#include <limits>

namespace VorSDK::Math {

// An axis-aligned box given by its minimum and maximum corners. The default box is empty:
// minimum +inf and maximum -inf on every axis, so that growing it by a point gives that point.
template <class T, std::size_t N, class V> struct boundingbox {
    V min;
    V max;

    boundingbox() {
        for (std::size_t i = 0; i < N; ++i) {
            min[i] = std::numeric_limits<T>::infinity();
            max[i] = -std::numeric_limits<T>::infinity();
        }
    }
    boundingbox(const V& lo, const V& hi)
        : min(lo)
        , max(hi) {}

    bool IsEmpty() const {
        for (std::size_t i = 0; i < N; ++i) {
            if (!(min[i] <= max[i])) {
                return true;
            }
        }
        return false;
    }
};

} // namespace VorSDK::Math
