#pragma once

#include <array>
#include <cstddef>

// A fixed-size point or vector of the host's geometry: MMVector<double,3> is (x, y, z).
template <class T, std::size_t N> struct MMVector {
    std::array<T, N> v{};

    constexpr MMVector() = default;
    template <class... A, class = std::enable_if_t<sizeof...(A) == N>>
    constexpr MMVector(A... a)
        : v{{static_cast<T>(a)...}} {}

    constexpr T& operator[](std::size_t i) { return v[i]; }
    constexpr const T& operator[](std::size_t i) const { return v[i]; }
    constexpr T& x() { return v[0]; }
    constexpr T& y() { return v[1]; }
    constexpr T& z() { return v[2]; }
    constexpr const T& x() const { return v[0]; }
    constexpr const T& y() const { return v[1]; }
    constexpr const T& z() const { return v[2]; }

    // Value equality: NaN components compare unequal, as doubles do.
    friend constexpr bool operator==(const MMVector& a, const MMVector& b) { return a.v == b.v; }
    friend constexpr bool operator!=(const MMVector& a, const MMVector& b) { return !(a == b); }
};
