#pragma once

// The exact crossing test of the shell analysis, kept apart because it includes the geometry
// library: BoneShells.cpp calls it, nothing outside the module sees it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kol::Bone::Detail {

struct CrossingInput {
    const std::vector<std::array<double, 3>>* points;
    const std::vector<std::array<std::uint32_t, 3>>* triangles; // welded corners; none coincide
};

struct Crossings {
    // Pairs of triangles (indices into the input) that meet beyond the corners and edges they
    // share: crossing, overlapping or touching.
    std::vector<std::array<std::uint32_t, 2>> pairs;
    // Triangles whose three corners lie on one line.
    std::vector<std::uint32_t> flat;
};

// Exact predicates on the corners as given (doubles holding the file's floats).
Crossings FindCrossings(const CrossingInput& input);

} // namespace Kol::Bone::Detail
