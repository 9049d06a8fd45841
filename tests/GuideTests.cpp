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

V3 Sub(const V3& a, const V3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V3 Cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The distances along a ray at which it crosses the mesh's triangles, nearest first (brute force,
// independent of the module's own measurements).
std::vector<double> Crossings(const MStlBase& mesh, const V3& from, const V3& direction) {
    // For each triangle the point a + u*ab + v*ac is equated with from + distance*direction and
    // solved by determinants, the Möller-Trumbore method. Distances are in units of the
    // direction's length, so they are millimetres only for a unit direction. A ray through an edge
    // shared by two triangles can be listed twice, since the bounds on u and v include the edges.
    std::vector<double> hits;
    const MStlHybrid::Soup soup(*mesh.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        const auto& tri = soup.GetTriangle(t);
        const V3 a{tri[0].x(), tri[0].y(), tri[0].z()}, b{tri[1].x(), tri[1].y(), tri[1].z()},
            c{tri[2].x(), tri[2].y(), tri[2].z()};
        const V3 ab = Sub(b, a), ac = Sub(c, a);
        const V3 p = Cross(direction, ac);
        const double det = Dot(ab, p);
        // The determinant is zero when the ray runs parallel to the triangle or the triangle has
        // no area, and the divisions below would fail. It scales with the triangle's area, so a
        // larger limit would drop small triangles.
        if (std::abs(det) < 1e-14) {
            continue;
        }
        const V3 s = Sub(from, a);
        const double u = Dot(s, p) / det;
        const V3 q = Cross(s, ab);
        const double v = Dot(direction, q) / det;
        const double distance = Dot(ac, q) / det;
        // u and v are the weights of b and c, and 1 - u - v is that of a; the point is in the
        // triangle when none is negative. Hits behind the start or exactly at it are dropped.
        if (u >= 0 && v >= 0 && u + v <= 1 && distance > 0) {
            hits.push_back(distance);
        }
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

// Infinity stands for a ray that meets nothing. It fails the upper bounds and EXPECT_NEAR checks
// of the helpers below, so a missing wall cannot pass as a measurement.
double FirstCrossing(const MStlBase& mesh, const V3& from, const V3& direction) {
    const auto hits = Crossings(mesh, from, direction);
    return hits.empty() ? std::numeric_limits<double>::infinity() : hits.front();
}

// A capsule bone 20 mm across along z, finely divided so that it is round to 0.003 mm.
CapsuleShape Capsule() {
    // With 128 segments a chord lies at most 10 * (1 - cos(180/128 degrees)), about 0.003 mm,
    // inside the true circle. This is small beside the 0.05 mm allowed when seating is checked
    // against the ideal cylinder.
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
    // The corners go round the outline in order, anticlockwise seen from +z. The thickness lies
    // half on each side of the plane: 1.5 at z = 50 fills 49.25 to 50.75.
    return Kol::Planning::PlanarPlanner::Plan({{L"A", {x0, y0, height}},
                                               {L"B", {x1, y0, height}},
                                               {L"C", {x1, y1, height}},
                                               {L"D", {x0, y1, height}}},
                                              thickness);
}

// The cut keeps a pointer to the slab, so the slab must outlive it. Height and thickness have to
// repeat the values the slab was made with, as nothing here derives them from the mesh.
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
        // The remainders bring the last ring and column back to index 0, so they get exactly the
        // coordinates of the first. At an angle of 2 pi the computed sine is not exactly 0, and
        // the seam would not close.
        const double phi = 2 * kPi * (i % around) / around, psi = 2 * kPi * (j % across) / across;
        const double radial = R + r * std::cos(psi);
        return MStlHybrid::Vertex(static_cast<float>(radial * std::cos(phi)),
                                  static_cast<float>(radial * std::sin(phi)),
                                  static_cast<float>(r * std::sin(psi)));
    };
    for (int i = 0; i < around; ++i) {
        for (int j = 0; j < across; ++j) {
            // The winding faces outward: at i = j = 0 the first edge runs along +y and the next
            // along +z, and y cross z is +x, away from the tube's centre line.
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
        // The ray leaves the bone's ideal surface outward, so its first hit is the guide's face
        // over the bone. With an offset of 0.5 the limit is 0.55; a point that the guide does not
        // cover gives infinity and fails.
        const double gap = FirstCrossing(guide, s.point, s.normal);
        EXPECT_GT(gap, 0.0);
        EXPECT_LE(gap, offset + 0.05)
            << "at (" << s.point[0] << ", " << s.point[1] << ", " << s.point[2] << ")";
    }
}

// The slot's width where the walls stand: from points on the cut's plane, along the normal both ways.
void ExpectSlotWidth(const MStlBase& guide, const std::vector<V3>& points, const V3& normal, double width) {
    ASSERT_FALSE(points.empty());
    for (const V3& p : points) {
        // The sum does not depend on where in the slot the point lies: 0.7 up and 0.77 down give
        // 1.47 as well as 0.735 twice. The points must be between the walls but need not be
        // centred.
        const double up = FirstCrossing(guide, p, normal);
        const double down = FirstCrossing(guide, p, {-normal[0], -normal[1], -normal[2]});
        EXPECT_NEAR(up + down, width, 0.01) << "at (" << p[0] << ", " << p[1] << ", " << p[2] << ")";
    }
}

void ExpectSolidClearOfBone(const Guide& guide, const MStlBase& bone) {
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*guide.mesh));
    // A closed mesh whose triangles face inward has a negative signed volume, so the sign settles
    // which way they face.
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
    // The blade differs from the cut's 1.5 mm, so a slot made from the wrong one of the two shows:
    // 1.27 + 2 * 0.1 = 1.47 against 1.7.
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

    // Seven places across and three depths give 21 points inside the slot: |x| up to 18 is short
    // of its end at 20, and y from -19 to -14 lies between the walls' top at -20 and the bone.
    std::vector<V3> onPlane;
    for (double x = -18.0; x <= 18.0; x += 6.0) {
        for (double y : {-19.0, -16.5, -14.0}) {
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

    // The points lie on the ideal cylinder, 1.5 to 7 mm from the plane on both sides and so
    // outside the slot's half width of 0.735. The angles run from 195 to 345 degrees in steps of
    // 15, the -y half on which the guide seats, without its ends.
    std::vector<SurfacePoint> band;
    for (double z : {51.5, 53.0, 55.0, 57.0, 48.5, 47.0, 45.0, 43.0}) {
        for (int k = 1; k < 12; ++k) {
            const double angle = kPi + kPi * k / 12.0;
            band.push_back(
                {{10.0 * std::cos(angle), 10.0 * std::sin(angle), z}, {std::cos(angle), std::sin(angle), 0}});
        }
    }
    ExpectSeated(*guide.mesh, band, 0.5);
    EXPECT_LE(guide.seatingGapMax, 0.55);
    EXPECT_GT(guide.seatingGapMin, 0.0);
}

TEST(BentTubeGuide, InsideOrOutsideTheBend_ClearOfTheTubeWithTheSlotMeasuredAndSeated) {
    // A tube 16 mm across bent round a circle of 40 mm; the cut crosses it at y = 40, where the
    // plane x = 0 meets it (and again at y = -40, outside the outline).
    const auto tube = Torus(40.0, 8.0, 240, 96);
    ASSERT_GT(KolTest::SignedVolume(*tube), 0.0);
    // In the plane x = 0 the tube covers y from 32 to 48 and z from -8 to 8, so this outline
    // clears it by 12 mm on each side.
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
    // No blade is given, so the slot is expected to take the cut's thickness: 1.2 + 0.8 = 2.0.
    const double width = 1.2 + 2 * 0.4;
    EXPECT_NEAR(guide.slotWidth, width, 0.01);
    // Along +y: the guide sits on the inside of the bend, where the surface is saddle-shaped.
    EXPECT_NEAR(guide.approach.y(), 1.0, 1e-12);
    EXPECT_LT(guide.boxMax.y(), 45.0);
    EXPECT_GT(guide.boxMin.y(), 0.0) << "nothing near the tube's other crossing";

    // The tube's inner face is at y = 40 - 8 = 32, so these points stand 6 to 10 mm off it. With z
    // up to 12 they also go past the tube's sides at 8.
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
        // The angle round the tube runs from 0.65 pi to 1.35 pi, centred on pi, where radial is 40
        // - 8 = 32: the inside of the bend.
        const double psi = kPi * (0.65 + 0.7 * j / 8.0);
        for (double x : {-7.0, -5.0, -3.0, -1.8, 1.8, 3.0, 5.0, 7.0}) {
            const double radial = 40.0 + 8.0 * std::cos(psi);
            // Chosen so that the point's first coordinate comes out as x: cos(pi/2 + a) is
            // -sin(a), so radial * cos(phi) = x. For x = 5 and radial = 32, phi is about 81
            // degrees. The distance to the cut's plane is thus known, and 1.8 is outside the
            // slot's half width of 1.
            const double phi = kPi / 2 + std::asin(-x / radial);
            band.push_back({{radial * std::cos(phi), radial * std::sin(phi), 8.0 * std::sin(psi)},
                            {std::cos(psi) * std::cos(phi), std::cos(psi) * std::sin(phi), std::sin(psi)}});
        }
    }
    ExpectSeated(*guide.mesh, band, 0.5);
    EXPECT_LE(guide.seatingGapMax, 0.55);

    // Coming from the other side, the guide seats on the outside of the bend.
    options.approach = MMVector<double, 3>{0.0, -1.0, 0.0};
    // Only the approach has changed, so the same slot width is expected. The tube's outer face is
    // at y = 48, and the bound of 35 shows that nothing reaches its inner face at 32.
    const Guide outside = CuttingGuide::Make(*tube, cut, options);
    ExpectSolidClearOfBone(outside, *tube);
    EXPECT_GT(outside.boxMin.y(), 35.0);
    EXPECT_NEAR(outside.slotWidth, width, 0.01);
    EXPECT_LE(outside.seatingGapMax, 0.55);
}

TEST_F(CapsuleGuideTest, Pins_HolesAlongTheSurfaceNormalThroughTheBase) {
    GuideOptions options;
    // One on the surface, one 0.4 mm off it, which moves onto it.
    options.pins = {{2.0, {0.0, -10.0, 56.0}}, {2.5, {0.0, -10.4, 44.0}}};
    const Guide guide = CuttingGuide::Make(*bone, CutOf(*slab, 50.0, 1.5), options);
    ExpectSolidClearOfBone(guide, *bone);
    ASSERT_EQ(guide.pins.size(), 2u);
    // One pin stands on either side of the cut's plane at 50. The second was given at y = -10.4
    // and is still expected at -10.
    const double heights[] = {56.0, 44.0};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("pin " + std::to_string(k));
        const auto& pin = guide.pins[k];
        EXPECT_NEAR(pin.position.x(), 0.0, 1e-3);
        EXPECT_NEAR(pin.position.y(), -10.0, 1e-3);
        EXPECT_NEAR(pin.position.z(), heights[k], 1e-3);
        EXPECT_NEAR(pin.axis.y(), -1.0, 1e-4);
        const V3 on{pin.position.x(), pin.position.y(), pin.position.z()};
        const V3 axis{pin.axis.x(), pin.axis.y(), pin.axis.z()};
        // Along the axis nothing is in the way; beside the hole the base is.
        EXPECT_TRUE(Crossings(*guide.mesh, on, axis).empty());
        // This is 0.3 mm outside the hole's rim, or 1.3 mm from the axis for the 2 mm pin. The ray
        // starts in the gap between bone and base, enters the base once and leaves it once, which
        // makes two crossings.
        const double beside = pin.diameter / 2.0 + 0.3;
        EXPECT_EQ(Crossings(*guide.mesh, {beside, -10.0, heights[k]}, axis).size(), 2u);
    }
}

TEST_F(CapsuleGuideTest, Refusals_SayWhatIsWrong) {
    const auto above = Slab(300.0, -30.0, 30.0, -30.0, 30.0, 1.5);
    const auto withPin = [](const MMVector<double, 3>& at) {
        GuideOptions options;
        options.pins = {{2.0, at}};
        return options;
    };
    GuideOptions along;
    along.approach = MMVector<double, 3>{0.0, 0.0, -2.0};
    // The slab is held by reference, so it has to outlive the table. The pins miss the base in
    // different ways: z = 70 is 20 mm from the plane, z = 52 is within the wall, and y = 10 has
    // the right height on the wrong side. For the last pin the nearest base point to (0, -30, 56)
    // is (0, -10, 56), 20 mm away.
    const struct {
        const char* name;
        const MStlBase& slab;
        double height;
        GuideOptions options;
        const char* message;
    } cases[] = {
        {"cut above the bone", *above, 300.0, {}, "the cut misses the bone"},
        {"pin beyond the base", *slab, 50.0, withPin({0.0, -10.0, 70.0}), "is not on the guide's base"},
        {"pin in the wall", *slab, 50.0, withPin({0.0, -10.0, 52.0}), "is not on the guide's base"},
        {"pin on the far side", *slab, 50.0, withPin({0.0, 10.0, 56.0}), "is not on the guide's base"},
        {"approach along the normal", *slab, 50.0, along, "the approach runs along the cut's normal"},
        {"pin off the bone", *slab, 50.0, withPin({0.0, -30.0, 56.0}),
         "is not on the guide's base, the bone's surface 5.35 mm to 7.35 mm from the cut's plane on the side "
         "the blade comes from: the base's nearest point is 20 mm away"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CuttingGuide::Make(*bone, CutOf(c.slab, c.height, 1.5), c.options);
            ADD_FAILURE() << "made a guide";
        } catch (const GuideError& error) {
            EXPECT_TRUE(std::string(error.what()).find(c.message) != std::string::npos) << error.what();
        }
    }
}

namespace {

class GuideToolTest : public ::testing::Test {
protected:
    // A thinner bone than the module's tests: the tool's runs only need to show what it writes.
    void SetUp() override {
        // Radius 6 sets the numbers expected of the tool: the bone's surface is at y = -6 and the
        // walls' top, 10 mm above it, at -16.
        CapsuleShape shape = Capsule();
        shape.radius = 6.0;
        shape.segments = 48;
        Kol::MeshIO::MeshFile::Write(bonePath, *SyntheticBone::Capsule(shape));
    }

    static KolTest::ToolRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A plan whose planar osteotomy is a square slab 60 mm across at height z, 1.5 mm thick.
    QString Plan(double z, const QString& name = QStringLiteral("plan.xml")) const {
        const QString plan = Path(name);
        QStringList arguments{"create", "-o", plan, "--type", "Planar", "--thickness", "1.5", "--force"};
        const char* names[] = {"A", "B", "C", "D"};
        const double corners[4][2] = {{-30, -30}, {30, -30}, {30, 30}, {-30, 30}};
        for (int i = 0; i < 4; ++i) {
            arguments
                << "--handler"
                << QStringLiteral("%1=%2,%3,%4").arg(names[i]).arg(corners[i][0]).arg(corners[i][1]).arg(z);
        }
        const KolTest::ToolRun run = Osteotomy(arguments);
        // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a
        // function that returns a string.
        EXPECT_EQ(run.exitCode, 0) << run;
        return plan;
    }

    // Declared before bonePath, whose initializer uses it, since members are built in order of
    // declaration. The directory and its files go when the fixture does.
    QTemporaryDir dir;
    QString bonePath = dir.filePath(QStringLiteral("bone.stl"));
};

QJsonArray Triple(double x, double y, double z) {
    return QJsonArray{x, y, z};
}

} // namespace

TEST_F(GuideToolTest, Guide_StlAndJson_TheWrittenSolidAsReported) {
    const QString plan = Plan(50.0);
    const QString guidePath = Path("guide.stl");
    // The pin is given as diameter@x,y,z. Without --blade the plan's thickness of 1.5 is expected
    // as the blade, hence the slot of 1.5 + 2 * 0.4 = 2.3 below.
    const KolTest::ToolRun run = Osteotomy(
        {"guide", plan, bonePath, "-o", guidePath, "--clearance", "0.4", "--pin", "2@0,-6,56", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run;
    QJsonParseError error{};
    const QJsonObject json = QJsonDocument::fromJson(run.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run;
    // The solid is read back, so the report is compared with what was written to the file.
    const auto guide = Kol::MeshIO::MeshFile::Read(guidePath);
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*guide));
    const QJsonObject file = json["guide"].toObject();
    EXPECT_EQ(file["file"].toString(), guidePath);
    EXPECT_EQ(file["triangles"].toInt(), static_cast<int>(guide->hybrid->GetTriangleCount()));
    EXPECT_NEAR(file["volume"].toDouble(), KolTest::SignedVolume(*guide), 1e-6 * file["volume"].toDouble());
    EXPECT_DOUBLE_EQ(json["blade"].toDouble(), 1.5);
    EXPECT_NEAR(json["slotWidth"].toDouble(), 2.3, 0.01);
    EXPECT_NEAR(json["minimumWall"].toDouble(), 3.0, 0.05);
    EXPECT_LE(json["seatingGap"].toObject()["max"].toDouble(), 0.55);
    EXPECT_GT(json["seatingGap"].toObject()["min"].toDouble(), 0.0);
    EXPECT_EQ(json["intersectionVolume"].toDouble(), 0.0);
    EXPECT_EQ(json["approach"].toArray(), Triple(0, 1, 0));
    const QJsonArray box = json["boundingBox"].toObject()["min"].toArray();
    EXPECT_NEAR(box[1].toDouble(), -16.0, 1e-4);
    const QJsonArray pins = json["pins"].toArray();
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins[0].toObject()["diameter"].toDouble(), 2.0);
    EXPECT_NEAR(pins[0].toObject()["position"].toArray()[2].toDouble(), 56.0, 1e-3);
    EXPECT_FALSE(CuttingGuide::Intersect(*guide, *Kol::MeshIO::MeshFile::Read(bonePath)));

    // As text, and as 3MF: a ZIP package.
    const KolTest::ToolRun text = Osteotomy({"guide", plan, bonePath, "-o", Path("guide.3mf")});
    ASSERT_EQ(text.exitCode, 0) << text;
    EXPECT_TRUE(text.out.startsWith(Path("guide.3mf") + ": cutting guide for osteotomy 0, ")) << text;
    EXPECT_TRUE(text.out.contains("  slot          1.7 mm wide (blade 1.5 mm + 2 x 0.1 mm clearance)\n"))
        << text;
    QFile package(Path("guide.3mf"));
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    EXPECT_TRUE(package.read(2) == "PK");
}

TEST_F(GuideToolTest, Guide_Refusals_ExitOneSayingWhyAndNothingWritten) {
    const QString plan = Plan(50.0);
    const QString above = Plan(300.0, "above.xml");
    const QString pending = Plan(50.0, "pending.xml");
    // Changes the thickness without a commit, so the plan keeps a pending edit.
    ASSERT_EQ(Osteotomy({"thickness", pending, "3"}).exitCode, 0);
    const QString guidePath = Path("guide.stl");
    const struct {
        const char* name;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"pending edit",
         {"guide", pending, bonePath, "-o", guidePath},
         pending +
             ": osteotomy 0 has a pending edit (thickness); 'osteotomy commit' recomputes its cut before a "
             "guide can be made for it"},
        {"cut that misses the bone",
         {"guide", above, bonePath, "-o", guidePath},
         bonePath + ": no guide for osteotomy 0 of " + above + ": the cut misses the bone"},
        {"negative clearance",
         {"guide", plan, bonePath, "-o", guidePath, "--clearance", "-0.1"},
         guidePath + ": the clearance must be at least 0 mm (it is -0.1 mm)"},
        {"thin wall",
         {"guide", plan, bonePath, "-o", guidePath, "--wall", "0.8"},
         guidePath + ": the wall must be at least 1 mm thick to hold the blade (it is 0.8 mm)"},
        {"a blade no saw has (which once kept the geometry running for hours)",
         {"guide", plan, bonePath, "-o", guidePath, "--blade", "1e39"},
         guidePath + ": the blade must be at most 100 mm (it is 1e+39 mm)"},
        {"pin off the base",
         {"guide", plan, bonePath, "-o", guidePath, "--pin", "2@0,-6,80"},
         "is not on the guide's base"},
        {"format that is not for printing",
         {"guide", plan, bonePath, "-o", Path("guide.obj")},
         Path("guide.obj") + ": a guide is written as .stl (binary STL) or .3mf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KolTest::ToolRun run = Osteotomy(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.startsWith("osteotomy: ")) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
        // The pattern also catches guide.obj and leftovers whose names begin with guide. The cases
        // share the directory, so a file left by one would fail the following ones too.
        EXPECT_EQ(QDir(dir.path()).entryList({"guide*"}, QDir::Files), QStringList()) << run;
    }
}

namespace {

// The shells of a segmentation in one file: each mesh's triangles in turn; `flipped` ones face
// inward (a cavity), and `lastDropped` ones lose their last triangle (a hole).
std::unique_ptr<MStlBase> Segmentation(const std::vector<CapsuleShape>& shapes, std::vector<bool> flipped = {},
                                       std::vector<bool> lastDropped = {}) {
    // Missing entries are filled with false, so a caller may give a short list or none.
    flipped.resize(shapes.size());
    lastDropped.resize(shapes.size());
    std::vector<float> soup;
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        std::vector<float> shell = MStlHybrid::Soup(*SyntheticBone::Capsule(shapes[k])->hybrid).Data();
        if (lastDropped[k]) {
            // A triangle is nine floats. Without the last one, its three edges belong to one
            // triangle each, the "3 edges" of the refusal tested below.
            shell.resize(shell.size() - 9);
        }
        // Swapping the second and third corner, floats 3 to 5 with 6 to 8, turns (a, b, c) into
        // (a, c, b) and so reverses the side it faces. For a shell that is not flipped the
        // condition is false at once and the loop does nothing.
        for (std::size_t t = 0; flipped[k] && t + 9 <= shell.size(); t += 9) {
            std::swap_ranges(shell.begin() + static_cast<std::ptrdiff_t>(t + 3),
                             shell.begin() + static_cast<std::ptrdiff_t>(t + 6),
                             shell.begin() + static_cast<std::ptrdiff_t>(t + 6));
        }
        soup.insert(soup.end(), shell.begin(), shell.end());
    }
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(std::move(soup));
    return mesh;
}

} // namespace

TEST_F(GuideToolTest, Guide_OnASegmentation_SeatsOnTheBoneTheCutReachesOrIsRefusedPlainly) {
    const QString plan = Plan(50.0);
    const QString guidePath = Path("guide.stl");
    // What the guide on the bone alone measures, from its triangles and volume to its bounding box.
    const KolTest::ToolRun alone = Osteotomy({"guide", plan, bonePath, "-o", guidePath});
    ASSERT_EQ(alone.exitCode, 0) << alone;
    ASSERT_TRUE(QFile::remove(guidePath));
    // The same measures as the bone written in SetUp, so the output for shell 1 can be compared
    // with that of the bone alone.
    CapsuleShape bone = Capsule();
    bone.radius = 6.0;
    bone.segments = 48;
    const auto at = [](CapsuleShape shape, double x, double y, double radius) {
        shape.centerX = x;
        shape.centerY = y;
        shape.radius = radius;
        return shape;
    };
    CapsuleShape speck = at(bone, 0.0, -12.0, 1.5); // under the guide's base, clear of the slab
    // The speck covers y from -13.5 to -10.5, 4.5 mm off the bone's surface at -6, so it is a
    // separate shell in the space the guide takes.
    speck.bottomZ = 54.0;
    speck.topZ = 57.0;
    // The slab ends at x = 30. A bone of radius 4 centred at 40 starts at 36 and is not reached;
    // one centred at 20 spans 16 to 24 and is. The flipped capsule of radius 3 lies within the
    // first bone, so it is a cavity and not a second bone.
    const struct {
        const char* name;
        std::unique_ptr<MStlBase> mesh;
        QStringList options;
        QString said; // on standard output for a guide, on standard error for a refusal
    } cases[] = {
        // Its defects are not the guide's concern.
        {"another bone apart, with a hole", Segmentation({bone, at(bone, 40.0, 0.0, 4.0)}, {}, {false, true}), {},
         "seated on     shell 1 of 2\n"},
        {"a hollow bone", Segmentation({bone, at(bone, 0.0, 0.0, 3.0)}, {false, true}), {},
         "seated on     shell 1 of 2\n"},
        {"the cut across two bones", Segmentation({bone, at(bone, 20.0, 0.0, 4.0)}), {},
         "the cut of osteotomy 0 reaches shells 1 and 2, each a bone of its own; a guide seats on one: choose it "
         "with --shell N"},
        {"a shell the cut does not reach", Segmentation({bone, at(bone, 40.0, 0.0, 4.0)}), {"--shell", "2"},
         "the cut of osteotomy 0 does not reach shell 2; it reaches shell 1"},
        {"a bone beside the guide", Segmentation({bone, speck}), {},
         "the guide for osteotomy 0 on shell 1 would touch or enter shell 2; make it smaller"},
        {"a hole in the bone the cut reaches", Segmentation({bone, at(bone, 40.0, 0.0, 4.0)}, {}, {true}), {},
         "shell 1, which the cut reaches, is not closed: 3 edges used by one triangle only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = Path("segmentation.stl");
        Kol::MeshIO::MeshFile::Write(file, *c.mesh);
        const KolTest::ToolRun run = Osteotomy(QStringList{"guide", plan, file, "-o", guidePath} + c.options);
        QFile guide(guidePath);
        // The line break tells the two kinds of case apart: a text that ends in one is the last
        // line of a successful run, any other is part of an error message. A new refusal row must
        // not end in a line break.
        if (c.said.endsWith("\n")) {
            ASSERT_EQ(run.exitCode, 0) << run;
            // The output names the guide's path, so this comparison needs both runs to write to
            // the same one.
            EXPECT_EQ(run.out, alone.out + "  " + c.said) << "the guide of the bone alone";
            ASSERT_TRUE(guide.remove());
        } else {
            EXPECT_EQ(run.exitCode, 1) << run;
            EXPECT_TRUE(run.err.contains(file + ": " + c.said)) << run;
            EXPECT_FALSE(guide.exists());
        }
    }
}

TEST_F(GuideToolTest, RenderGuide_TheGuideDrawnOnTheBone) {
    const QString plan = Plan(50.0);
    ASSERT_EQ(Osteotomy({"guide", plan, bonePath, "-o", Path("guide.stl")}).exitCode, 0);
    // Counts pixels whose red is over twice the green and whose blue exceeds the green by more
    // than 10. (180, 40, 70) counts; grey (128, 128, 128) fails the first condition and orange
    // (200, 90, 20) the second.
    const auto crimson = [](const QImage& picture) {
        int count = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                count += c.red() > 2 * c.green() && c.blue() > c.green() + 10 ? 1 : 0;
            }
        }
        return count;
    };
    // The same view without a guide is the baseline: if few of its pixels match, the colour in the
    // other picture comes from the guide.
    ASSERT_EQ(Osteotomy({"render", plan, "--bone", bonePath, "-o", Path("bone.png")}).exitCode, 0);
    const KolTest::ToolRun run = Osteotomy(
        {"render", plan, "--bone", bonePath, "--guide", Path("guide.stl"), "-o", Path("guided.png")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_GT(crimson(QImage(Path("guided.png"))), 1000);
    EXPECT_LT(crimson(QImage(Path("bone.png"))), 100);
    const KolTest::ToolRun refused =
        Osteotomy({"render", plan, "--guide", Path("guide.3mf"), "-o", Path("none.png")});
    EXPECT_EQ(refused.exitCode, 1) << refused;
}

TEST(GuideIntersect, ClosedMeshes_SharingAnyPointOrNot) {
    // A slab is centred on its plane, so the plane is set half a side above z0: box(5, 5, 5, 10)
    // has its plane at z = 10 and fills 5 to 15 in each direction.
    const auto box = [](double x0, double y0, double z0, double size) {
        // A cube as the planar tool's slab: a square extruded by its side.
        return Slab(z0 + size / 2, x0, x0 + size, y0, y0 + size, size);
    };
    // One mesh of two closed shells: a cube and a smaller one elsewhere.
    const auto twoShells = [&](double x0, double size, double x1, double small) {
        std::vector<float> soup = MStlHybrid::Soup(*box(x0, 0, 0, size)->hybrid).Data();
        const std::vector<float> more = MStlHybrid::Soup(*box(x1, 1, 1, small)->hybrid).Data();
        soup.insert(soup.end(), more.begin(), more.end());
        auto mesh = std::make_unique<MStlBase>();
        mesh->hybrid->SetStandardData(soup);
        return mesh;
    };
    // Touching counts as intersecting, so a guide has to keep a gap from the bone. In the rows
    // with one solid inside another no surfaces cross, and both orders of the arguments are
    // covered. Where the small cube, x from 32 to 34, lies inside the first mesh, the large one is
    // 20 mm away, so testing a single point of the second mesh would not be enough.
    const struct {
        const char* name;
        std::unique_ptr<MStlBase> a, b;
        bool intersect;
    } cases[] = {
        {"apart", box(0, 0, 0, 10), box(20, 0, 0, 10), false},
        {"crossing", box(0, 0, 0, 10), box(5, 5, 5, 10), true},
        {"touching along a face", box(0, 0, 0, 10), box(10, 0, 0, 10), true},
        {"the second inside the first", box(0, 0, 0, 10), box(2, 2, 2, 3), true},
        {"the first inside the second", box(2, 2, 2, 3), box(0, 0, 0, 10), true},
        {"a shell of the second inside the first", box(30, 0, 0, 10), twoShells(0, 10, 32, 2), true},
        {"a shell of the second beside the first", box(50, 0, 0, 10), twoShells(0, 10, 32, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CuttingGuide::Intersect(*c.a, *c.b), c.intersect);
    }
}
