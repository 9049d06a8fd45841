// Cutting guides: the guide module on a capsule and on a bent tube (a closed, outward solid, clear of
// the bone, its slot measured on the result, the blade's path free, the base seated at its offset),
// pin holes, refused options; then `osteotomy guide` end to end (STL and 3MF, JSON, refusals that
// write nothing) and `render --guide`.

#include "CuttingGuide.h"
#include "MeshFile.h"
#include "PlanarPlanner.h"
#include "SyntheticBone.h"
#include "support/SolidChecks.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using Kol::Bone::CapsuleShape;
using Kol::Bone::CuttingGuide;
using Kol::Bone::Guide;
using Kol::Bone::GuideCut;
using Kol::Bone::GuideError;
using Kol::Bone::GuideOptions;
using Kol::Bone::SyntheticBone;

namespace {

using V3 = std::array<double, 3>;
constexpr double kPi = 3.14159265358979323846;

V3 Sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }


// The distances along a ray at which it crosses the mesh's triangles, nearest first (brute force,
// independent of the module's own measurements).
std::vector<double> Crossings(const MStlBase& mesh, const V3& from, const V3& direction) {
    std::vector<double> hits;
    const MStlHybrid::Soup soup(*mesh.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        const auto& tri = soup.GetTriangle(t);
        const V3 a{tri[0].x(), tri[0].y(), tri[0].z()}, b{tri[1].x(), tri[1].y(), tri[1].z()},
            c{tri[2].x(), tri[2].y(), tri[2].z()};
        const V3 ab = Sub(b, a), ac = Sub(c, a);
        const V3 p = Cross(direction, ac);
        const double det = Dot(ab, p);
        if (std::abs(det) < 1e-14) {
            continue;
        }
        const V3 s = Sub(from, a);
        const double u = Dot(s, p) / det;
        const V3 q = Cross(s, ab);
        const double v = Dot(direction, q) / det;
        const double distance = Dot(ac, q) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && distance > 0) {
            hits.push_back(distance);
        }
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

double FirstCrossing(const MStlBase& mesh, const V3& from, const V3& direction) {
    const auto hits = Crossings(mesh, from, direction);
    return hits.empty() ? std::numeric_limits<double>::infinity() : hits.front();
}

// A capsule bone 20 mm across along z, finely divided so that it is round to 0.003 mm.
CapsuleShape Capsule() {
    CapsuleShape shape;
    shape.radius = 10.0;
    shape.topZ = 100.0;
    shape.segments = 128;
    shape.shaftRings = 40;
    shape.capRings = 8;
    return shape;
}

// A planar osteotomy's slab in the plane z = height: the rectangle [x0, x1] x [y0, y1].
std::unique_ptr<MStlBase> Slab(double height, double x0, double x1, double y0, double y1, double thickness) {
    return Kol::Planning::PlanarPlanner::Plan(
        {{L"A", {x0, y0, height}}, {L"B", {x1, y0, height}}, {L"C", {x1, y1, height}}, {L"D", {x0, y1, height}}},
        thickness);
}

GuideCut CutOf(const MStlBase& slab, double height, double thickness) {
    GuideCut cut;
    cut.slab = &slab;
    cut.planePoint = {0.0, 0.0, height};
    cut.planeNormal = {0.0, 0.0, 1.0};
    cut.thickness = thickness;
    return cut;
}

// A bent tube: a torus about the z axis, tube radius r around a circle of radius R.
std::unique_ptr<MStlBase> Torus(double R, double r, int around, int across) {
    auto mesh = std::make_unique<MStlBase>();
    const auto at = [&](int i, int j) {
        const double phi = 2 * kPi * (i % around) / around, psi = 2 * kPi * (j % across) / across;
        const double radial = R + r * std::cos(psi);
        return MStlHybrid::Vertex(static_cast<float>(radial * std::cos(phi)), static_cast<float>(radial * std::sin(phi)),
                                  static_cast<float>(r * std::sin(psi)));
    };
    for (int i = 0; i < around; ++i) {
        for (int j = 0; j < across; ++j) {
            mesh->hybrid->AddTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            mesh->hybrid->AddTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
    return mesh;
}

// A bone's surface point and its outward normal.
struct SurfacePoint {
    V3 point;
    V3 normal;
};

// Every band point has the guide's inner face above it within offset + 0.05 mm, never nearer than 0.
void ExpectSeated(const MStlBase& guide, const std::vector<SurfacePoint>& band, double offset) {
    ASSERT_FALSE(band.empty());
    for (const SurfacePoint& s : band) {
        const double gap = FirstCrossing(guide, s.point, s.normal);
        EXPECT_GT(gap, 0.0);
        EXPECT_LE(gap, offset + 0.05) << "at (" << s.point[0] << ", " << s.point[1] << ", " << s.point[2] << ")";
    }
}

// The slot's width where the walls stand: from points on the cut's plane, along the normal both ways.
void ExpectSlotWidth(const MStlBase& guide, const std::vector<V3>& points, const V3& normal, double width) {
    ASSERT_FALSE(points.empty());
    for (const V3& p : points) {
        const double up = FirstCrossing(guide, p, normal);
        const double down = FirstCrossing(guide, p, {-normal[0], -normal[1], -normal[2]});
        EXPECT_NEAR(up + down, width, 0.01) << "at (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
}

void ExpectSolidClearOfBone(const Guide& guide, const MStlBase& bone) {
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*guide.mesh));
    EXPECT_GT(KolTest::SignedVolume(*guide.mesh), 0.0);
    EXPECT_NEAR(KolTest::SignedVolume(*guide.mesh), guide.volume, 1e-6 * guide.volume);
    EXPECT_FALSE(CuttingGuide::Intersect(*guide.mesh, bone));
    EXPECT_EQ(guide.intersectionVolume, 0.0);
}

class CapsuleGuideTest : public ::testing::Test {
protected:
    std::unique_ptr<MStlBase> bone = SyntheticBone::Capsule(Capsule());
    // A through cut at z = 50, 1.5 mm thick, reaching well past the bone.
    std::unique_ptr<MStlBase> slab = Slab(50.0, -30.0, 30.0, -30.0, 30.0, 1.5);
};

} // namespace

TEST_F(CapsuleGuideTest, ThroughCut_OneSolidClearOfTheBoneWithTheSlotOfTheBladePlusClearance) {
    GuideOptions options;
    options.blade = 1.27;
    options.clearance = 0.1;
    const Guide guide = CuttingGuide::Make(*bone, CutOf(*slab, 50.0, 1.5), options);
    ExpectSolidClearOfBone(guide, *bone);
    const double width = 1.27 + 2 * 0.1;
    EXPECT_NEAR(guide.slotWidth, width, 0.01);
    EXPECT_NEAR(guide.designedSlot, width, 1e-12);
    // The blade comes along +y (the cut is centred on the bone): the guide seats on the -y half.
    EXPECT_NEAR(guide.approach.y(), 1.0, 1e-12);
    EXPECT_LT(guide.boxMax.y(), 5.0);
    EXPECT_NEAR(guide.boxMin.y(), -20.0, 1e-4) << "the walls stand 10 mm above the bone";
    // The slot reaches 10 mm past the bone's sides, the walls join 3 mm beyond it.
    EXPECT_NEAR(guide.boxMin.x(), -23.0, 1e-4);
    EXPECT_NEAR(guide.boxMax.x(), 23.0, 1e-4);

    std::vector<V3> onPlane;
    for (double x = -18.0; x <= 18.0; x += 6.0) {
        for (double y = -19.0; y <= -12.0; y += 3.5) {
            onPlane.push_back({x, y, 50.0});
        }
    }
    ExpectSlotWidth(*guide.mesh, onPlane, {0, 0, 1}, width);
    EXPECT_NEAR(guide.minimumWall, 3.0, 0.05);

    // The blade swept over its whole path near the bone, from above the guide through the far cortex
    // and past the bone's sides, touches nothing.
    const auto blade = Slab(50.0, -19.5, 19.5, -29.5, 19.5, 1.27);
    EXPECT_FALSE(CuttingGuide::Intersect(*guide.mesh, *blade));
    // A blade as thick as the slot would.
    EXPECT_TRUE(CuttingGuide::Intersect(*guide.mesh, *Slab(50.0, -19.5, 19.5, -29.5, 19.5, width + 0.05)));

    std::vector<SurfacePoint> band;
    for (double z : {51.5, 53.0, 55.0, 57.0, 48.5, 47.0, 45.0, 43.0}) {
        for (int k = 1; k < 12; ++k) {
            const double angle = kPi + kPi * k / 12.0;
            band.push_back({{10.0 * std::cos(angle), 10.0 * std::sin(angle), z}, {std::cos(angle), std::sin(angle), 0}});
        }
    }
    ExpectSeated(*guide.mesh, band, 0.5);
    EXPECT_LE(guide.seatingGapMax, 0.55);
    EXPECT_GT(guide.seatingGapMin, 0.0);
}

TEST(BentTubeGuide, SeatsOnTheInsideOfTheBend_ClearOfTheTubeWithTheSlotMeasured) {
    // A tube 16 mm across bent round a circle of 40 mm; the cut crosses it at y = 40, where the
    // plane x = 0 meets it (and again at y = -40, outside the outline).
    const auto tube = Torus(40.0, 8.0, 240, 96);
    ASSERT_GT(KolTest::SignedVolume(*tube), 0.0);
    const auto slab = Kol::Planning::PlanarPlanner::Plan(
        {{L"A", {0, 20, -20}}, {L"B", {0, 60, -20}}, {L"C", {0, 60, 20}}, {L"D", {0, 20, 20}}}, 1.2);
    GuideCut cut;
    cut.slab = slab.get();
    cut.planePoint = {0.0, 40.0, 0.0};
    cut.planeNormal = {1.0, 0.0, 0.0};
    cut.thickness = 1.2;
    GuideOptions options;
    options.clearance = 0.4;
    const Guide guide = CuttingGuide::Make(*tube, cut, options);
    ExpectSolidClearOfBone(guide, *tube);
    const double width = 1.2 + 2 * 0.4;
    EXPECT_NEAR(guide.slotWidth, width, 0.01);
    // Along +y: the guide sits on the inside of the bend, where the surface is saddle-shaped.
    EXPECT_NEAR(guide.approach.y(), 1.0, 1e-12);
    EXPECT_LT(guide.boxMax.y(), 45.0);
    EXPECT_GT(guide.boxMin.y(), 0.0) << "nothing near the tube's other crossing";

    std::vector<V3> onPlane;
    for (double z = -12.0; z <= 12.0; z += 6.0) {
        for (double y : {22.0, 24.0, 26.0}) {
            onPlane.push_back({0.0, y, z});
        }
    }
    ExpectSlotWidth(*guide.mesh, onPlane, {1, 0, 0}, width);
    EXPECT_NEAR(guide.minimumWall, 3.0, 0.06);

    std::vector<SurfacePoint> band;
    for (int j = 0; j <= 8; ++j) {
        const double psi = kPi * (0.65 + 0.7 * j / 8.0);
        for (double x : {-7.0, -5.0, -3.0, -1.8, 1.8, 3.0, 5.0, 7.0}) {
            const double radial = 40.0 + 8.0 * std::cos(psi);
            const double phi = kPi / 2 + std::asin(-x / radial);
            band.push_back({{radial * std::cos(phi), radial * std::sin(phi), 8.0 * std::sin(psi)},
                            {std::cos(psi) * std::cos(phi), std::cos(psi) * std::sin(phi), std::sin(psi)}});
        }
    }
    ExpectSeated(*guide.mesh, band, 0.5);
    EXPECT_LE(guide.seatingGapMax, 0.55);
}
