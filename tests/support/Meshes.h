#pragma once

#include <MStlBase.h>

#include <cstddef>
#include <memory>

namespace KolTest {

// A closed tetrahedron with the given edge length along the axes, corner at the origin.
std::unique_ptr<MStlBase> MakeTetrahedron(float size = 10.0f);

// A closed box from corner lo to corner hi, its triangles facing outward (inward: facing into it,
// as a cavity's do).
std::unique_ptr<MStlBase> MakeBox(const MMVector<float, 3>& lo, const MMVector<float, 3>& hi, bool inward = false);

// The triangles of b appended to a's, in order: several shells in one file.
void AppendMesh(MStlBase& a, const MStlBase& b);

// A closed genus-0 surface (a UV sphere) with about the given number of triangles.
std::unique_ptr<MStlBase> MakeClosedSphere(std::size_t approximateTriangles, float radius = 25.0f);

} // namespace KolTest
