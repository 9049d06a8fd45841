// What the bone module finds in a bone file: its shells (a segmentation of several bones, a
// cavity, islands), how each falls short of a solid, volumes, axes and lengths, and which shells
// nest or meet; and planes taken through a bone.

#include "BonePlane.h"
#include "BoneShells.h"
#include "SyntheticBone.h"
#include "support/BoneShapes.h"
#include "support/Meshes.h"
#include "support/SolidChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using Kol::Bone::BoneShells;
using Kol::Bone::CapsuleShape;
using Kol::Bone::Plane;
using Kol::Bone::PlaneError;
using Kol::Bone::Shell;
using Kol::Bone::ShellRelation;
using Kol::Bone::SyntheticBone;
using Kol::Bone::Vector3;

namespace {

using Soup = std::vector<float>;

// With inward set the faces turn toward the box's inside, which is how a cavity is built; its
// enclosed volume then counts as negative.
std::unique_ptr<MStlBase> Box(float x0, float y0, float z0, float x1, float y1, float z1, bool inward = false) {
    return KolTest::MakeBox({x0, y0, z0}, {x1, y1, z1}, inward);
}

// Parts are appended in list order, so the first one's triangles take the lowest indices. Tests
// that check firstTriangle or shellOfTriangle rely on that order.
std::unique_ptr<MStlBase> Joined(std::initializer_list<const MStlBase*> parts) {
    auto mesh = std::make_unique<MStlBase>();
    for (const MStlBase* part : parts) {
        KolTest::AppendMesh(*mesh, *part);
    }
    return mesh;
}

// The soup holds nine floats per triangle, x, y, z for three corners in turn, without normals or
// shared indices. Corners at the same place are therefore repeated, and only the analysis joins
// them.
std::unique_ptr<MStlBase> FromSoup(Soup soup) {
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(std::move(soup));
    return mesh;
}

// A tolerance of 0 is allowed and demands equal components; it is used where the arithmetic is
// exact.
void ExpectNear(const Vector3& actual, const Vector3& expected, double tolerance) {
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(actual[k], expected[k], tolerance) << "component " << k;
    }
}

// The shaft stands parallel to z through x = 3, y = -2 with radius 8. With its caps it reaches
// from z = 2 to z = 98, and the expected values below follow from that.
CapsuleShape Capsule() {
    return KolTest::TestCapsule(3.0, -2.0);
}

} // namespace

// --- one shell

TEST(BoneShells, Capsule_OneClosedSolidWithItsVolumeLongAxisAndLength) {
    const auto bone = SyntheticBone::Capsule(Capsule());
    const BoneShells shells = BoneShells::Analyze(*bone);
    ASSERT_EQ(shells.shells.size(), 1u);
    const Shell& shell = shells.Main();
    EXPECT_EQ(shell.triangles, bone->hybrid->GetTriangleCount());
    EXPECT_TRUE(shell.Closed());
    EXPECT_TRUE(shell.Oriented());
    // The count is an optional, and an empty one never equals 0, so this also proves that the
    // crossing test ran by default.
    EXPECT_EQ(shell.selfIntersections, 0u);
    EXPECT_TRUE(shell.solid);
    EXPECT_TRUE(shells.IsSolid());
    // The reference volume comes from the test support's own sum over the same mesh, so faceting
    // plays no part and the tolerance can be tight.
    EXPECT_NEAR(shell.volume, KolTest::SignedVolume(*bone), 1e-12 * shell.volume);
    ExpectNear(shell.centroid, {3.0, -2.0, 50.0}, 1e-6);
    // The sign is checked too: the long axis must point toward +z, otherwise axisStart and axisEnd
    // below would change places.
    ExpectNear(shell.axes[0], {0.0, 0.0, 1.0}, 1e-9);
    // The poles lie a radius beyond the shaft's ends.
    EXPECT_NEAR(shell.length, 80.0 + 2 * 8.0, 1e-5);
    ExpectNear(shell.axisStart, {3.0, -2.0, 2.0}, 1e-5);
    ExpectNear(shell.axisEnd, {3.0, -2.0, 98.0}, 1e-5);
    EXPECT_TRUE(shells.relations.empty());
}

TEST(BoneShells, Box_PrincipalAxesAndMomentsOfTheSolid) {
    // 40 x 20 x 10: the axes are x, y, z, the moments V (b^2 + c^2) / 12 and so on.
    const auto box = Box(-5, 1, 2, 35, 21, 12);
    // The shell is copied out because the BoneShells it belongs to is a temporary that ends with
    // this statement.
    const Shell shell = BoneShells::Analyze(*box).Main();
    const double a = 40, b = 20, c = 10, volume = a * b * c;
    EXPECT_NEAR(shell.volume, volume, 1e-9 * volume);
    EXPECT_NEAR(shell.area, 2 * (a * b + b * c + c * a), 1e-9);
    ExpectNear(shell.centroid, {15.0, 11.0, 7.0}, 1e-12);
    ExpectNear(shell.axes[0], {1, 0, 0}, 1e-12);
    ExpectNear(shell.axes[1], {0, 1, 0}, 1e-12);
    ExpectNear(shell.axes[2], {0, 0, 1}, 1e-12);
    // Moments pair with axes by index and rise from the long axis on. With a volume of 8000 they
    // are about 333333, 1133333 and 1333333, so the longest side has the smallest moment.
    const double moments[3] = {volume * (b * b + c * c) / 12, volume * (a * a + c * c) / 12,
                               volume * (a * a + b * b) / 12};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(shell.moments[static_cast<std::size_t>(k)], moments[k], 1e-9 * moments[k]);
    }
    EXPECT_DOUBLE_EQ(shell.length, 40.0);
}

// --- a file that is no solid is described

TEST(BoneShells, BrokenSurfaces_DescribedEdgeByEdge) {
    const Soup box = Box(0, 0, 0, 10, 10, 10)->hybrid->CopyStandardData();
    struct Case {
        const char* name;
        Soup soup;
        std::size_t boundary, misoriented, degenerate;
    };
    // Dropping nine floats removes the first triangle. Each of its three edges keeps one
    // neighbour, hence 3 boundary edges.
    Soup open(box.begin() + 9, box.end());
    Soup flipped = box;
    // Swapping the second and third corners of the first triangle reverses its direction. Its
    // three edges stay shared but now run the same way as in their neighbours, hence 3 misoriented
    // and no boundary edges.
    std::swap_ranges(flipped.begin() + 3, flipped.begin() + 6, flipped.begin() + 6);
    Soup degenerate = box;
    // The added triangle has two corners at the origin and one at a box corner. It must be counted
    // without disturbing the edge counts of the twelve sound triangles, yet it still keeps the
    // file from being a solid.
    degenerate.insert(degenerate.end(), {0, 0, 0, 0, 0, 0, 10, 0, 0});
    const Case cases[] = {
        {"one triangle missing", open, 3, 0, 0},
        {"one triangle flipped", flipped, 0, 3, 0},
        {"a triangle with two corners at one point", degenerate, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoneShells shells = BoneShells::Analyze(*FromSoup(c.soup));
        ASSERT_EQ(shells.shells.size(), 1u);
        const Shell& shell = shells.Main();
        EXPECT_EQ(shell.boundaryEdges, c.boundary);
        EXPECT_EQ(shell.misorientedEdges, c.misoriented);
        EXPECT_EQ(shell.degenerateTriangles, c.degenerate);
        EXPECT_FALSE(shells.IsSolid());
    }
    // An open surface has the axes of its surface, not of a solid.
    const Shell shell = BoneShells::Analyze(*FromSoup(open)).Main();
    EXPECT_FALSE(shell.solid);
    EXPECT_GT(shell.length, 0.0);
}

TEST(BoneShells, CornersThatAreNoNumbers_TheirTrianglesLeftOut) {
    Soup soup = Box(0, 0, 0, 10, 10, 10)->hybrid->CopyStandardData();
    soup.insert(soup.end(), {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0, 0, 0, 1, 0});
    const BoneShells shells = BoneShells::Analyze(*FromSoup(soup));
    // The total covers the whole soup, 12 box triangles and the one left out, so indices into
    // shellOfTriangle still match the file.
    EXPECT_EQ(shells.triangles, 13u);
    EXPECT_EQ(shells.nonFiniteTriangles, 1u);
    ASSERT_EQ(shells.shells.size(), 1u);
    EXPECT_TRUE(shells.Main().solid);
    // Shells are numbered from 1, which leaves 0 to mark a triangle that belongs to none.
    EXPECT_EQ(shells.shellOfTriangle.back(), 0u);
}

TEST(BoneShells, NegativeZero_WeldedWithZero) {
    Soup soup = Box(0, 0, 0, 10, 10, 10)->hybrid->CopyStandardData();
    for (std::size_t i = 0; i < soup.size(); i += 9) {
        // The two zeros compare equal but differ in their bits. Welding by bits would split
        // corners at x = 0, giving more than 8 vertices and open edges.
        soup[i] = soup[i] == 0.0f ? -0.0f : soup[i]; // only the first corner of each triangle
    }
    const BoneShells shells = BoneShells::Analyze(*FromSoup(soup));
    ASSERT_EQ(shells.shells.size(), 1u);
    EXPECT_TRUE(shells.Main().Closed());
    EXPECT_EQ(shells.vertices, 8u);
}

TEST(BoneShells, ShellThatCrossesItself_CountedWithAPair) {
    // A box whose top corner is pulled down through its bottom.
    Soup soup = Box(0, 0, 0, 10, 10, 10)->hybrid->CopyStandardData();
    // Every copy of the corner is moved, whichever triangle it is in, so the surface stays closed
    // and only the crossing makes it unsound. Comparing floats exactly works because the box's
    // corners are whole numbers.
    for (std::size_t i = 0; i < soup.size(); i += 3) {
        if (soup[i] == 10 && soup[i + 1] == 10 && soup[i + 2] == 10) {
            soup[i] = 5, soup[i + 1] = 5, soup[i + 2] = -5;
        }
    }
    const BoneShells shells = BoneShells::Analyze(*FromSoup(soup));
    ASSERT_EQ(shells.shells.size(), 1u);
    const Shell& shell = shells.Main();
    EXPECT_TRUE(shell.Closed());
    ASSERT_TRUE(shell.selfIntersections.has_value());
    EXPECT_GT(*shell.selfIntersections, 0u);
    ASSERT_TRUE(shell.firstSelfIntersection.has_value());
    EXPECT_NE(shell.firstSelfIntersection->first, shell.firstSelfIntersection->second);
    EXPECT_FALSE(shells.IsSolid());
    // Without the crossing test nothing is claimed about crossings.
    const BoneShells quick = BoneShells::Analyze(*FromSoup(soup), Kol::Bone::ShellOptions().Crossings(false));
    EXPECT_FALSE(quick.crossingsChecked);
    // An empty count means not tested, which callers must keep apart from a count of 0.
    EXPECT_FALSE(quick.Main().selfIntersections.has_value());
}

// --- several shells

TEST(BoneShells, TwoTouchingBoxes_TwoBonesThatMeet) {
    // Talus and calcaneus in miniature: two closed boxes, face against face, no corner shared.
    const auto big = Box(0, 0, 0, 20, 10, 10), small = Box(20, 2, 2, 26, 8, 8);
    // The small box goes in first to show that numbering ignores file order: its area is 216
    // against 1000, so it becomes shell 2 although it holds triangles 0 to 11.
    const BoneShells shells = BoneShells::Analyze(*Joined({small.get(), big.get()}));
    ASSERT_EQ(shells.shells.size(), 2u);
    EXPECT_EQ(shells.At(1).triangles, 12u);
    EXPECT_EQ(shells.At(1).firstTriangle, 12u) << "numbered by area, largest first";
    EXPECT_EQ(shells.At(2).firstTriangle, 0u);
    for (const Shell& shell : shells.shells) {
        EXPECT_TRUE(shell.solid);
        EXPECT_EQ(shell.selfIntersections, 0u) << "each bone on its own is sound";
    }
    ASSERT_EQ(shells.relations.size(), 1u);
    const ShellRelation& meet = shells.relations.front();
    EXPECT_EQ(meet.kind, ShellRelation::Kind::Meet);
    EXPECT_EQ(meet.first, 1u);
    EXPECT_EQ(meet.second, 2u);
    EXPECT_GT(meet.pairs, 0u);
    EXPECT_GE(meet.firstPair.first, 12u) << "the first of the pair is in shell 1";
    EXPECT_LT(meet.firstPair.second, 12u);
    // Both shells are solid alone, but their meeting is enough to deny that the file as a whole is
    // one.
    EXPECT_FALSE(shells.IsSolid());
    for (std::size_t t = 0; t < 24; ++t) {
        EXPECT_EQ(shells.shellOfTriangle[t], t < 12 ? 2u : 1u);
    }
}

TEST(BoneShells, CavityAndIsland_NestedInsideTheOuterShell) {
    const auto outer = Box(0, 0, 0, 30, 30, 30), cavity = Box(5, 5, 5, 15, 15, 15, true),
               island = Box(8, 8, 8, 12, 12, 12), apart = Box(40, 0, 0, 42, 2, 2);
    // The areas are 5400, 600, 96 and 24, so shells 1 to 4 follow the order of the list.
    const BoneShells shells = BoneShells::Analyze(*Joined({outer.get(), cavity.get(), island.get(), apart.get()}));
    ASSERT_EQ(shells.shells.size(), 4u);
    // The volume is -1000, yet the cavity still ranks second because the order goes by area, not
    // by signed volume.
    EXPECT_LT(shells.At(2).volume, 0.0) << "the cavity faces inward";
    EXPECT_TRUE(shells.At(2).solid);
    std::vector<std::pair<std::size_t, std::size_t>> inside;
    for (const ShellRelation& relation : shells.relations) {
        EXPECT_EQ(relation.kind, ShellRelation::Kind::Inside);
        inside.emplace_back(relation.first, relation.second);
    }
    // The island lies inside the cavity and the outer shell; the far box lies apart.
    const std::vector<std::pair<std::size_t, std::size_t>> expected{{2, 1}, {3, 1}, {3, 2}};
    // Each pair reads inner shell, then outer. Comparing whole vectors also fixes the order of the
    // relations, and shell 4 must appear in none.
    EXPECT_EQ(inside, expected);
}

// --- planes

TEST(BonePlane, FromWhatAPlannerHas) {
    const Plane p = Plane::FromPointNormal({1, 2, 3}, {0, 0, 5});
    ExpectNear(p.normal, {0, 0, 1}, 0);
    // The order of the landmarks decides the side: these run counter-clockwise seen from above, so
    // the normal points to +z.
    const Plane through = Plane::Through({0, 0, 7}, {10, 0, 7}, {0, 10, 7});
    ExpectNear(through.normal, {0, 0, 1}, 1e-15);
    EXPECT_DOUBLE_EQ(through.Distance({3, 4, 9}), 2.0);
    const auto [u, v] = through.InPlaneAxes();
    ExpectNear(u, {1, 0, 0}, 0);
    ExpectNear(v, {0, 1, 0}, 0);

    const Shell shell = BoneShells::Analyze(*SyntheticBone::Capsule(Capsule())).Main();
    const Plane middle = Plane::AtLength(shell, 0.25);
    // The fraction is measured from axisStart at z = 2 over the length of 96, so 0.25 gives z =
    // 26.
    ExpectNear(middle.point, {3, -2, 2 + 0.25 * 96}, 1e-5);
    ExpectNear(middle.normal, {0, 0, 1}, 1e-9);
    // The angle is between the line and the plane itself, not its normal, so a plane square to the
    // axis gives 90.
    EXPECT_NEAR(middle.AngleToLine(shell.axes[0]), 90.0, 1e-9);
    // Only the part of the direction across the axis counts: (1, 0, 5) leans the normal toward +x.
    // A tilt of 30 degrees gives sin 30 = 0.5 in x and cos 30 in z, leaving 60 degrees between
    // plane and axis.
    const Plane tilted = Plane::AtLength(shell, 0.5, 30.0, Vector3{1, 0, 5});
    ExpectNear(tilted.normal, {0.5, 0, std::sqrt(3.0) / 2}, 1e-9);
    EXPECT_NEAR(tilted.AngleToLine(shell.axes[0]), 60.0, 1e-9);
}

TEST(BonePlane, WhatFixesNoPlane_RefusedSayingWhy) {
    // The lambdas below capture this shell by reference, so it has to outlive the loop that calls
    // them.
    const Shell shell = BoneShells::Analyze(*SyntheticBone::Capsule(Capsule())).Main();
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* says;
    };
    const Case cases[] = {
        {"zero normal", [] { Plane::FromPointNormal({0, 0, 0}, {0, 0, 0}); }, "zero length"},
        {"collinear landmarks", [] { Plane::Through({0, 0, 0}, {1, 1, 1}, {3, 3, 3}); }, "on one line"},
        {"one landmark twice", [] { Plane::Through({0, 0, 0}, {0, 0, 0}, {3, 1, 3}); }, "on one line"},
        {"fraction beyond the bone", [&] { Plane::AtLength(shell, 1.5); }, "between 0 and 1"},
        {"tilt of 90 degrees", [&] { Plane::AtLength(shell, 0.5, 90.0); }, "less than 90"},
        {"tilt toward the axis", [&] { Plane::AtLength(shell, 0.5, 10.0, Vector3{0, 0, 2}); }, "along the long axis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.make();
            // Reached only when no exception was thrown. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "not refused";
        } catch (const PlaneError& error) {
            // Only a fragment of the message is compared, so its wording may change around the
            // reason; a mismatch prints the full text.
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}
