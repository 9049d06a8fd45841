// Cross-sections of bones: outlines of a capsule and of a hollow bent tube whose sections are known
// from the meshes' own corners (areas to 1e-9), corners exactly on the plane, holes, open surfaces,
// shells on their own, and agreement with the geometry library's slicer on oblique planes.

#include "BoneSection.h"
#include "BoneShells.h"
#include "SyntheticBone.h"
#include "support/BoneShapes.h"
#include "support/Meshes.h"
#include "support/SolidChecks.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_slicer.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

using Kol::Bone::BentTubeShape;
using Kol::Bone::BoneSection;
using Kol::Bone::BoneShells;
using Kol::Bone::CapsuleShape;
using Kol::Bone::Plane;
using Kol::Bone::SectionOutline;
using Kol::Bone::SyntheticBone;
using Kol::Bone::Vector3;

namespace {

CapsuleShape Capsule() {
    return KolTest::TestCapsule(3.0, -2.0);
}

BentTubeShape Tube() {
    BentTubeShape shape;
    shape.bendRadius = 40.0;
    shape.outerRadius = 8.0;
    shape.innerRadius = 4.5;
    shape.fromDegrees = -30.0;
    shape.toDegrees = 120.0;
    shape.steps = 10; // a profile every 15 degrees, at 0 and 90 among them
    shape.segments = 24;
    return shape;
}

using Point2 = std::array<double, 2>;

double PolygonArea(std::vector<Point2> corners) {
    // Convex rings: in angle order about their mean.
    Point2 mean{0, 0};
    for (const Point2& p : corners) {
        mean[0] += p[0] / static_cast<double>(corners.size());
        mean[1] += p[1] / static_cast<double>(corners.size());
    }
    std::sort(corners.begin(), corners.end(), [&](const Point2& a, const Point2& b) {
        return std::atan2(a[1] - mean[1], a[0] - mean[0]) < std::atan2(b[1] - mean[1], b[0] - mean[0]);
    });
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    double twice = 0.0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const Point2& a = corners[i];
        const Point2& b = corners[(i + 1) % corners.size()];
        twice += (a[0] - mean[0]) * (b[1] - mean[1]) - (a[1] - mean[1]) * (b[0] - mean[0]);
    }
    return twice / 2.0;
}

// The mesh's corners that pass a test, projected by a function: the known section where the
// plane runs through corners of the mesh.
std::vector<Point2> Corners(const MStlBase& mesh, const std::function<bool(const MStlHybrid::Vertex&)>& keep,
                            const std::function<Point2(const MStlHybrid::Vertex&)>& project) {
    std::vector<Point2> corners;
    const MStlHybrid::Soup soup(*mesh.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& c : soup.GetTriangle(t)) {
            if (keep(c)) {
                corners.push_back(project(c));
            }
        }
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    return corners;
}

double Relative(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(a), std::abs(b));
}

// Areas of the outlines by the geometry library's slicer, largest first, unsigned.
std::vector<double> SlicerAreas(const MStlBase& mesh, const Plane& plane) {
    using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
    std::vector<Kernel::Point_3> points;
    std::vector<std::array<std::size_t, 3>> faces;
    std::map<std::array<float, 3>, std::size_t> index;
    const MStlHybrid::Soup soup(*mesh.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        std::array<std::size_t, 3> face{};
        const MStlHybrid::Triangle triangle = soup.GetTriangle(t);
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& c = triangle[k];
            const auto found = index.emplace(std::array<float, 3>{c.x(), c.y(), c.z()}, points.size());
            if (found.second) {
                points.emplace_back(c.x(), c.y(), c.z());
            }
            face[k] = found.first->second;
        }
        faces.push_back(face);
    }
    Mesh surface;
    CGAL::Polygon_mesh_processing::polygon_soup_to_polygon_mesh(points, faces, surface);
    EXPECT_EQ(surface.number_of_faces(), faces.size());
    CGAL::Polygon_mesh_slicer<Mesh, Kernel> slicer(surface);
    std::vector<std::vector<Kernel::Point_3>> polylines;
    const Kernel::Plane_3 cut(Kernel::Point_3(plane.point.x(), plane.point.y(), plane.point.z()),
                              Kernel::Vector_3(plane.normal.x(), plane.normal.y(), plane.normal.z()));
    slicer(cut, std::back_inserter(polylines));
    const auto [u, v] = plane.InPlaneAxes();
    std::vector<double> areas;
    for (const auto& line : polylines) {
        std::vector<Kernel::Point_3> ring = line;
        if (ring.front() != ring.back()) {
            ring.push_back(ring.front());
        }
        double twice = 0.0;
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            const auto at = [&](const Kernel::Point_3& p, const Vector3& axis) {
                return (p.x() - plane.point.x()) * axis.x() + (p.y() - plane.point.y()) * axis.y() +
                       (p.z() - plane.point.z()) * axis.z();
            };
            twice += at(ring[i], u) * at(ring[i + 1], v) - at(ring[i], v) * at(ring[i + 1], u);
        }
        areas.push_back(std::abs(twice) / 2.0);
    }
    std::sort(areas.rbegin(), areas.rend());
    return areas;
}

} // namespace

// --- known sections

TEST(BoneSection, CapsuleAcrossTheShaft_TheRingPolygonBetweenRingsAndThroughARing) {
    const auto bone = SyntheticBone::Capsule(Capsule());
    // The shaft is a prism: every section across it is the ring of corners at its lower end.
    const double expected =
        PolygonArea(Corners(*bone, [](const auto& c) { return c.z() == 10.0f; },
                            [](const auto& c) { return Point2{c.x(), c.y()}; }));
    for (const double z : {33.3, 50.0 /* through a ring of corners */, 10.0 /* the shaft's end */}) {
        SCOPED_TRACE(z);
        const BoneSection section = BoneSection::Cut(*bone, Plane::FromPointNormal({0, 0, z}, {0, 0, 1}));
        ASSERT_EQ(section.outlines.size(), 1u);
        const SectionOutline& outline = section.outlines.front();
        EXPECT_TRUE(outline.closed);
        // Between rings the plane crosses the quads' diagonals too: corners on the ring's sides.
        EXPECT_EQ(outline.corners.size(), z == 33.3 ? 80u : 40u);
        EXPECT_LE(Relative(outline.area, expected), 1e-9);
        EXPECT_DOUBLE_EQ(section.area, outline.area);
        EXPECT_NEAR(outline.centroid.x(), 3.0, 1e-6);
        EXPECT_NEAR(outline.centroid.y(), -2.0, 1e-6);
        EXPECT_NEAR(outline.centroid.z(), z, 1e-12);
        EXPECT_NEAR(outline.perimeter, 40 * 2 * 8.0 * std::sin(3.14159265358979323846 / 40), 1e-5);
        EXPECT_NEAR(outline.widths[0], 16.0, 1e-5);
        EXPECT_NEAR(outline.high[0] - outline.low[0], 16.0, 1e-5);
    }
    // Flipping the normal flips the plane's axes, not the outline's sign.
    const BoneSection flipped = BoneSection::Cut(*bone, Plane::FromPointNormal({0, 0, 33.3}, {0, 0, -1}));
    ASSERT_EQ(flipped.outlines.size(), 1u);
    EXPECT_LE(Relative(flipped.area, expected), 1e-9);
}

TEST(BoneSection, CapsuleAlongItsAxis_TheMeridianThroughCorners) {
    const auto bone = SyntheticBone::Capsule(Capsule());
    // The plane y = -2 holds the corners at angles 0 and 180 degrees of every ring, exactly.
    const double expected = PolygonArea(Corners(*bone, [](const auto& c) { return c.y() == -2.0f; },
                                                [](const auto& c) { return Point2{c.x(), c.z()}; }));
    const BoneSection section = BoneSection::Cut(*bone, Plane::FromPointNormal({0, -2, 0}, {0, 1, 0}));
    ASSERT_EQ(section.outlines.size(), 1u);
    EXPECT_LE(Relative(section.outlines.front().area, expected), 1e-9);
    EXPECT_NEAR(section.outlines.front().widths[0], 96.0, 1e-5) << "along the axis, pole to pole";
}

TEST(BoneSection, HollowBentTube_AnOutlineAndItsHoleWhereTheProfilesLie) {
    const auto tube = SyntheticBone::BentTube(Tube());
    ASSERT_TRUE(KolTest::IsClosedAndOriented(*tube));
    ASSERT_GT(KolTest::SignedVolume(*tube), 0.0);
    struct Case {
        const char* name;
        Plane plane;
        std::function<bool(const MStlHybrid::Vertex&)> inPlane;
        std::function<Point2(const MStlHybrid::Vertex&)> project;
        double profileCenter; // distance of the profile's centre along the plane from the z axis
    };
    const Case cases[] = {
        {"the profile at 0 degrees", Plane::FromPointNormal({0, 0, 0}, {0, 1, 0}),
         [](const auto& c) { return c.y() == 0.0f && c.x() > 0.0f; }, [](const auto& c) { return Point2{c.x(), c.z()}; },
         40.0},
        {"the profile at 90 degrees", Plane::FromPointNormal({0, 0, 0}, {-1, 0, 0}),
         [](const auto& c) { return c.x() == 0.0f && c.y() > 0.0f; }, [](const auto& c) { return Point2{c.y(), c.z()}; },
         40.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point2> corners = Corners(*tube, c.inPlane, c.project);
        std::vector<Point2> outer, inner;
        for (const Point2& p : corners) {
            (std::hypot(p[0] - c.profileCenter, p[1]) > 6.0 ? outer : inner).push_back(p);
        }
        ASSERT_EQ(outer.size(), 24u);
        ASSERT_EQ(inner.size(), 24u);
        const BoneSection section = BoneSection::Cut(*tube, c.plane);
        ASSERT_EQ(section.outlines.size(), 2u);
        const SectionOutline& bone = section.outlines[0];
        const SectionOutline& hole = section.outlines[1];
        EXPECT_LE(Relative(bone.area, PolygonArea(outer)), 1e-9);
        EXPECT_LE(Relative(hole.area, -PolygonArea(inner)), 1e-9) << "a hole runs the other way";
        EXPECT_LE(Relative(section.area, PolygonArea(outer) - PolygonArea(inner)), 1e-9);
    }
    // Across the plane z = 0 the canal splits the tube into two bands from end to end, each through
    // two corners of every profile (at angles 0 and 180 degrees, exactly in the plane).
    const BoneSection flat = BoneSection::Cut(*tube, Plane::FromPointNormal({0, 0, 0}, {0, 0, 1}));
    ASSERT_EQ(flat.outlines.size(), 2u);
    for (const SectionOutline& band : flat.outlines) {
        EXPECT_GT(band.area, 0.0);
        EXPECT_EQ(band.corners.size(), 22u) << "11 profiles, 2 corners each";
    }
}

TEST(BoneSection, ObliquePlanes_AgreeWithTheSlicerOfTheGeometryLibrary) {
    const auto capsule = SyntheticBone::Capsule(Capsule());
    const auto tube = SyntheticBone::BentTube(Tube());
    struct Case {
        const char* name;
        const MStlBase* mesh;
        Plane plane;
    };
    const Case cases[] = {
        {"capsule, tilted across the shaft", capsule.get(), Plane::FromPointNormal({3, -2, 40}, {0.3, -0.2, 1})},
        {"capsule, through a cap", capsule.get(), Plane::FromPointNormal({3, -2, 95}, {0.1, 0.4, 1})},
        {"capsule, steep along the shaft", capsule.get(), Plane::FromPointNormal({4, -2, 50}, {1, 0.2, 0.05})},
        {"tube, oblique", tube.get(), Plane::FromPointNormal({20, 30, 1}, {1, -0.7, 0.3})},
        {"tube, near the flat plane", tube.get(), Plane::FromPointNormal({0, 0, 0.5}, {0.02, 0.01, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoneSection section = BoneSection::Cut(*c.mesh, c.plane);
        std::vector<double> areas;
        for (const SectionOutline& outline : section.outlines) {
            EXPECT_TRUE(outline.closed);
            areas.push_back(std::abs(outline.area));
        }
        std::sort(areas.rbegin(), areas.rend());
        const std::vector<double> expected = SlicerAreas(*c.mesh, c.plane);
        ASSERT_EQ(areas.size(), expected.size());
        ASSERT_FALSE(areas.empty());
        for (std::size_t i = 0; i < areas.size(); ++i) {
            EXPECT_LE(Relative(areas[i], expected[i]), 1e-6) << "outline " << i;
        }
    }
}

// --- what the plane meets

TEST(BoneSection, PlaneAlongTheSurface_TheFaceItHoldsAndNoOutlineOfZeroArea) {
    const auto box = KolTest::MakeBox({0, 0, 0}, {10, 10, 10});
    // Along a face the plane holds that face of the solid, whichever way the normal points.
    for (const Plane& plane : {Plane::FromPointNormal({0, 0, 10}, {0, 0, 1}), Plane::FromPointNormal({0, 0, 0}, {0, 0, -1})}) {
        const BoneSection section = BoneSection::Cut(*box, plane);
        ASSERT_EQ(section.outlines.size(), 1u);
        EXPECT_EQ(section.area, 100.0);
        EXPECT_EQ(section.outlines.front().corners.size(), 4u);
    }
    // Along an edge or at a corner it only touches the box.
    for (const Plane& plane : {Plane::FromPointNormal({10, 10, 0}, {1, 1, 0}), Plane::FromPointNormal({10, 10, 10}, {1, 1, 1})}) {
        EXPECT_TRUE(BoneSection::Cut(*box, plane).outlines.empty());
    }
    // Through opposite edges: the diagonal rectangle, its corners the box's.
    const BoneSection diagonal = BoneSection::Cut(*box, Plane::FromPointNormal({0, 0, 0}, {1, -1, 0}));
    ASSERT_EQ(diagonal.outlines.size(), 1u);
    EXPECT_NEAR(diagonal.area, 10 * 10 * std::sqrt(2.0), 1e-12);
    EXPECT_EQ(diagonal.outlines.front().corners.size(), 4u);
}

TEST(BoneSection, OpenSurfaceAndSeveralShells_OutlinesNamedAndChosen) {
    const auto big = KolTest::MakeBox({0, 0, 0}, {20, 10, 10}), small = KolTest::MakeBox({30, 0, 0}, {36, 6, 6});
    auto both = std::make_unique<MStlBase>();
    KolTest::AppendMesh(*both, *small);
    KolTest::AppendMesh(*both, *big);
    const BoneShells shells = BoneShells::Analyze(*both, Kol::Bone::ShellOptions().Crossings(false));
    const Plane plane = Plane::FromPointNormal({0, 0, 3}, {0, 0, 1});
    const BoneSection all = BoneSection::Cut(*both, plane, &shells.shellOfTriangle);
    ASSERT_EQ(all.outlines.size(), 2u);
    EXPECT_EQ(all.outlines[0].shell, 1u);
    EXPECT_DOUBLE_EQ(all.outlines[0].area, 200.0);
    EXPECT_EQ(all.outlines[1].shell, 2u);
    EXPECT_DOUBLE_EQ(all.area, 236.0);
    const BoneSection second = BoneSection::Cut(*both, plane, &shells.shellOfTriangle, 2);
    ASSERT_EQ(second.outlines.size(), 1u);
    EXPECT_DOUBLE_EQ(second.area, 36.0);

    // Without its top the box's section is an open line, described with its length.
    std::vector<float> soup = big->hybrid->CopyStandardData();
    soup.erase(soup.begin() + 18, soup.begin() + 36); // the two triangles of the top face
    auto open = std::make_unique<MStlBase>();
    open->hybrid->SetStandardData(soup);
    const BoneSection cut = BoneSection::Cut(*open, Plane::FromPointNormal({0, 5, 0}, {0, 1, 0}));
    ASSERT_EQ(cut.outlines.size(), 1u);
    EXPECT_FALSE(cut.outlines.front().closed);
    EXPECT_DOUBLE_EQ(cut.outlines.front().perimeter, 10 + 20 + 10);
    EXPECT_EQ(cut.area, 0.0);
}
