#pragma once

#include <MMVector.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace Kol::Tool {

// Numbers in the tool's JSON: exact, the sign of -0 kept, and null for what JSON cannot hold
// (NaN, infinity).
inline nlohmann::ordered_json JsonNumber(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

inline nlohmann::ordered_json JsonPoint(const MMVector<double, 3>& p) {
    return nlohmann::ordered_json::array({JsonNumber(p.x()), JsonNumber(p.y()), JsonNumber(p.z())});
}

} // namespace Kol::Tool
