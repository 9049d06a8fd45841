#pragma once

#include <MStlBase.h>

#include <cstddef>
#include <memory>

namespace KolTest {

// A closed tetrahedron with the given edge length along the axes, corner at the origin.
std::unique_ptr<MStlBase> MakeTetrahedron(float size = 10.0f);

// A closed genus-0 surface (a UV sphere) with about the given number of triangles.
std::unique_ptr<MStlBase> MakeClosedSphere(std::size_t approximateTriangles, float radius = 25.0f);

} // namespace KolTest
