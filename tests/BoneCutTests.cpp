// Cutting a bone with an osteotomy: the cutter module on synthetic long bones (fragments, the
// removed volume, volumes that add up, refused meshes), then `osteotomy cut` end to end (result
// files, replacing them, refusals that write nothing, JSON) and the demo's cut.

#include "BoneCheckCache.h"
#include "BoneCutter.h"
#include "MeshFile.h"
#include "PlanarPlanner.h"
#include "Platform.h"
#include "SyntheticBone.h"
#include "support/SolidChecks.h"
#include "support/ToolRun.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

using Kol::Bone::BoneCut;
using Kol::Bone::BoneCutter;
using Kol::Bone::CapsuleShape;
using Kol::Bone::CutError;
using Kol::Bone::SolidError;
using Kol::Bone::SyntheticBone;

namespace {

// A long bone 100 mm long (shaft), 10 mm in radius, along z from the origin.
CapsuleShape TestBone() {
    // With half-sphere caps of radius 10 beyond the shaft's ends, the poles lie at z = -10 and z =
    // 110. Tests place their slabs by these heights: one at z = 300 misses the bone, and one whose
    // upper face is at -9.999 only grazes it.
    CapsuleShape shape;
    shape.radius = 10.0;
    shape.bottomZ = 0.0;
    shape.topZ = 100.0;
    shape.segments = 32;
    shape.shaftRings = 20;
    shape.capRings = 4;
    return shape;
}

// A planar osteotomy's slab: a square of side 2 * half around (x, y) at height z.
std::unique_ptr<MStlBase> Slab(double z, double half, double thickness, double x = 0.0, double y = 0.0) {
    // The thickness is spread evenly about the plane of the four handlers: z = 30 with thickness 2
    // gives faces at 29 and 31. The handlers run counterclockwise seen from above. A half side of
    // 20 reaches past the shaft's radius of 10, so such a slab cuts right through.
    return Kol::Planning::PlanarPlanner::Plan({{L"A", {x - half, y - half, z}},
                                               {L"B", {x + half, y - half, z}},
                                               {L"C", {x + half, y + half, z}},
                                               {L"D", {x - half, y + half, z}}},
                                              thickness);
}

// The shaft's cross section as stored: the polygon of the corners at the shaft's lower end.
double ShaftSectionArea(const MStlBase& bone) {
    // The area is taken from the stored corners because the bone is a prism with 32 sides, not a
    // cylinder: the polygon has about 312.1 mm^2 where a circle of radius 10 has 314.2. Tests
    // compare to 1e-9, so the circle's formula would fail them.
    std::vector<std::pair<double, double>> ring;
    const MStlHybrid::Soup soup(*bone.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& corner : soup.GetTriangle(t)) {
            if (corner.z() == 0.0f) {
                ring.emplace_back(corner.x(), corner.y());
            }
        }
    }
    // Ordering by angle about the z axis walks the ring counterclockwise, which the area formula
    // needs. Copies of one corner have one angle and end up side by side, as std::unique requires.
    std::sort(ring.begin(), ring.end(), [](const auto& a, const auto& b) {
        return std::atan2(a.second, a.first) < std::atan2(b.second, b.first);
    });
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    // The shoelace sum: each edge adds twice the signed area of its triangle with the origin,
    // positive for a counterclockwise ring. The index wraps so that the last corner joins the
    // first.
    double twice = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % ring.size()];
        twice += a.first * b.second - a.second * b.first;
    }
    return twice / 2.0;
}

// The distance between the slab's two faces, which must be level.
double SlabThickness(const MStlBase& slab) {
    // Starting from an empty range, infinity down to minus infinity, lets the first corner set
    // both bounds.
    float low = std::numeric_limits<float>::infinity(), high = -low;
    const MStlHybrid::Soup soup(*slab.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& corner : soup.GetTriangle(t)) {
            low = std::min(low, corner.z());
            high = std::max(high, corner.z());
        }
    }
    // A second pass, since low and high are final only after the first. The comparison is exact:
    // one corner between the two heights would mean that their difference is no longer the
    // thickness.
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& corner : soup.GetTriangle(t)) {
            EXPECT_TRUE(corner.z() == low || corner.z() == high) << "the slab is not level";
        }
    }
    // Measured from the stored floats, so that expected volumes include whatever rounding the
    // slab's corners went through. Widening before subtracting keeps the difference from being
    // rounded once more.
    return static_cast<double>(high) - static_cast<double>(low);
}

// The volume of a mesh about the middle of its box, so that far from the origin it stays exact.
long double VolumeAbout(const MStlBase& mesh) {
    // Sums the signed volumes of the tetrahedra between each triangle and one common point. For a
    // closed surface the sum doesn't depend on that point, so the point is free to be chosen for
    // accuracy.
    const MStlHybrid::Soup soup(*mesh.hybrid);
    const std::vector<float>& data = soup.Data();
    // With corners near 9e5 mm, products of three coordinates reach about 7e17 while the solid may
    // hold 1/6 mm^3, so sums about the origin would lose the volume in rounding. About the box's
    // middle the factors are as small as the solid.
    long double middle[3];
    for (int k = 0; k < 3; ++k) {
        float lo = std::numeric_limits<float>::infinity(), hi = -lo;
        for (std::size_t i = k; i < data.size(); i += 3) {
            lo = std::min(lo, data[i]);
            hi = std::max(hi, data[i]);
        }
        middle[k] = (static_cast<long double>(lo) + hi) / 2;
    }
    long double sum = 0.0L;
    for (std::size_t t = 0; t + 9 <= data.size(); t += 9) {
        long double c[9];
        for (int i = 0; i < 9; ++i) {
            c[i] = data[t + i] - middle[i % 3];
        }
        // The determinant of the three corner vectors is six times the tetrahedron's signed
        // volume, positive where the triangle faces away from the reference point; the division by
        // six comes once, at the end.
        sum += c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
               c[2] * (c[3] * c[7] - c[4] * c[6]);
    }
    return sum / 6.0L;
}

// The volume of a piece's exact corners, as its double-precision file holds them.
double ExactVolume(const Kol::Bone::CutPiece& piece) {
    // exactTriangles holds three vertex numbers per triangle and exactVertices three coordinates
    // per vertex. Corners are taken relative to the first vertex, which keeps the products small
    // as the box's middle does in VolumeAbout. With no triangles the loop reads nothing and the
    // volume is 0.
    long double sum = 0.0L;
    const auto& v = piece.exactVertices;
    for (std::size_t t = 0; t < piece.exactTriangles.size(); t += 3) {
        long double c[9];
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a) {
                c[3 * k + a] = v[3 * piece.exactTriangles[t + k] + a] - v[a];
            }
        }
        sum += c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) +
               c[2] * (c[3] * c[7] - c[4] * c[6]);
    }
    return static_cast<double>(sum / 6.0L);
}

// Every piece closed, outward and as large as reported: a file in single precision to a
// millionth of its own volume, one in double precision exactly.
void ExpectPiece(const Kol::Bone::CutPiece& piece) {
    // Closedness is asked of the single-precision mesh in either case, so rounding must not open
    // the surface even where it changes the volume too much.
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*piece.mesh));
    EXPECT_GT(piece.volume, 0.0);
    // This choice decides which corners the volume is held to. A piece that needs double precision
    // is measured on its exact corners, to 1e-12, because its rounded mesh may miss the reported
    // volume by more than the 1e-6 allowed in the other branch.
    if (piece.NeedsDoublePrecision()) {
        EXPECT_NEAR(ExactVolume(piece), piece.volume, 1e-12 * piece.volume);
    } else {
        EXPECT_NEAR(static_cast<double>(VolumeAbout(*piece.mesh)), piece.volume, 1e-6 * piece.volume);
    }
}

// The checks that hold for a cut wherever the slab lies; tests add their own counts and volumes.
// An empty fragment list passes, as when the slab swallows the bone.
void ExpectSolidPieces(const BoneCut& cut) {
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        SCOPED_TRACE("fragment " + std::to_string(k + 1));
        ExpectPiece(cut.fragments[k]);
        if (k > 0) {
            EXPECT_GE(cut.fragments[k - 1].volume, cut.fragments[k].volume) << "largest first";
        }
    }
    // The removed piece has a mesh even when nothing was removed, then with no triangles. Such a
    // piece has volume 0 and would fail ExpectPiece, which asks for more.
    if (cut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        SCOPED_TRACE("removed");
        ExpectPiece(cut.removed);
    }
    // Slivers are kept as volumes without a mesh, so the only thing to check is that each is below
    // the limit under which a piece isn't kept.
    for (const double sliver : cut.slivers) {
        EXPECT_GE(sliver, 0.0);
        EXPECT_LT(sliver, BoneCut::kSliverFraction * cut.boneVolume);
    }
    EXPECT_LE(cut.VolumeMismatch(), 1e-9);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own bone.
class BoneCutterTest : public ::testing::Test {
protected:
    std::unique_ptr<MStlBase> bone = SyntheticBone::Capsule(TestBone());
};

} // namespace

// --- the cutter

TEST_F(BoneCutterTest, SlabAcrossTheShaft_TwoFragmentsAndTheSectionTimesTheThicknessRemoved) {
    // The slab fills z = 29 to 31, inside the shaft where the cross section is constant, so the
    // removed piece is a plain prism. Below it remain 29 mm of shaft and above it 69 mm, each with
    // a cap, which gives volumes in a ratio of about 2.
    const auto slab = Slab(30.0, 20.0, 2.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    EXPECT_EQ(cut.boneTriangles, bone->hybrid->GetTriangleCount());
    EXPECT_NEAR(cut.boneVolume, KolTest::SignedVolume(*bone), 1e-12 * cut.boneVolume);
    ASSERT_EQ(cut.fragments.size(), 2u);
    EXPECT_TRUE(cut.Separates());
    const double expected = ShaftSectionArea(*bone) * SlabThickness(*slab);
    EXPECT_NEAR(cut.removed.volume, expected, 1e-9 * expected);
    // Above the slab lies the longer part of the shaft.
    EXPECT_GT(cut.fragments[0].volume, 1.5 * cut.fragments[1].volume);
    ExpectSolidPieces(cut);
}

// The slab's corners are at (+-3, +-3), 4.2 mm from the axis and so well within the radius of 10:
// the slab's surface never meets the bone's.
TEST_F(BoneCutterTest, SlabInsideTheShaft_OneFragmentWithACavityAndABoxRemoved) {
    const auto slab = Slab(50.0, 3.0, 2.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    ASSERT_EQ(cut.fragments.size(), 1u);
    EXPECT_FALSE(cut.Separates());
    // The square's side is 2 * 3 = 6 mm, so with a thickness of 2 the box holds 72 mm^3.
    const double box = 6.0 * 6.0 * SlabThickness(*slab);
    EXPECT_NEAR(cut.removed.volume, box, 1e-9 * box);
    // Equal counts show that the slab's triangles come through whole: where no surfaces cross
    // there is nothing to split.
    EXPECT_EQ(cut.removed.mesh->hybrid->GetTriangleCount(), slab->hybrid->GetTriangleCount());
    // The bone's surface and the cavity's.
    EXPECT_EQ(cut.fragments[0].mesh->hybrid->GetTriangleCount(),
              bone->hybrid->GetTriangleCount() + slab->hybrid->GetTriangleCount());
    ExpectSolidPieces(cut);
}

// The bone ends at z = 110 and the slab begins at 299. This is the case that fixes what "nothing
// removed" looks like: a mesh with no triangles and a volume of exactly 0.
TEST_F(BoneCutterTest, SlabMissesTheBone_TheWholeBoneIsOneFragmentAndNothingIsRemoved) {
    const auto slab = Slab(300.0, 20.0, 2.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    ASSERT_EQ(cut.fragments.size(), 1u);
    EXPECT_FALSE(cut.Separates());
    EXPECT_EQ(cut.removed.mesh->hybrid->GetTriangleCount(), 0u);
    EXPECT_EQ(cut.removed.volume, 0.0);
    // The same number of triangles as before: a bone the slab doesn't touch must not be split up
    // again.
    EXPECT_EQ(cut.fragments[0].mesh->hybrid->GetTriangleCount(), bone->hybrid->GetTriangleCount());
    EXPECT_NEAR(cut.fragments[0].volume, cut.boneVolume, 1e-12 * cut.boneVolume);
    ExpectSolidPieces(cut);
}

TEST_F(BoneCutterTest, SlabIntoOneSideOfTheShaft_ANotchAndOneFragment) {
    const auto slab = Slab(50.0, 10.0, 2.0, 12.0, 0.0); // reaches from x = 2 to x = 22
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    ASSERT_EQ(cut.fragments.size(), 1u);
    EXPECT_FALSE(cut.Separates());
    EXPECT_GT(cut.removed.volume, 0.0);
    // The slab takes the part of the section beyond x = 2, which is less than half of it, so the
    // notch must stay below half of the full slice, about 312 mm^3.
    EXPECT_LT(cut.removed.volume, ShaftSectionArea(*bone) * SlabThickness(*slab) / 2.0);
    ExpectSolidPieces(cut);
}

// Elsewhere the tests pass {} as the frame, which leaves the slab where it was built. Here the
// slab is built at z = 0 and the frame's origin carries it to z = 30; the cut must match the one
// with the slab built there.
TEST_F(BoneCutterTest, SlabInTheOsteotomysFrame_PlacedByTheFrame) {
    const auto slab = Slab(0.0, 20.0, 2.0);
    MCoordinateSystem frame;
    frame.origin = {0.0, 0.0, 30.0};
    const BoneCut framed = BoneCutter::Cut(*bone, *slab, frame);
    const BoneCut placed = BoneCutter::Cut(*bone, *Slab(30.0, 20.0, 2.0), {});
    ASSERT_EQ(framed.fragments.size(), 2u);
    EXPECT_NEAR(framed.removed.volume, placed.removed.volume, 1e-9 * placed.removed.volume);
}

TEST_F(BoneCutterTest, SlabContainsTheBone_NoFragmentAndTheWholeBoneRemoved) {
    // The slab runs from z = -25 to 125 and 40 mm to each side, so it holds the whole bone with
    // its poles at -10 and 110.
    const auto slab = Slab(50.0, 40.0, 150.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    EXPECT_TRUE(cut.fragments.empty());
    EXPECT_NEAR(cut.removed.volume, cut.boneVolume, 1e-12 * cut.boneVolume);
    ExpectSolidPieces(cut);
}

namespace {

using Soup = std::vector<float>;

// Nine floats per triangle, three corners of x, y and z. The result is a copy, so a test may
// damage it and leave the mesh as it was.
Soup SoupOf(const MStlBase& mesh) {
    return MStlHybrid::Soup(*mesh.hybrid).Data();
}

// The way back from SoupOf. Nothing is checked here, so that broken triangle lists reach the
// cutter as they are.
std::unique_ptr<MStlBase> MeshOf(Soup soup) {
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(std::move(soup));
    return mesh;
}

// Swaps the second corner with the third, floats 3 to 5 with 6 to 8 of the triangle. No point
// moves, but the order of the corners turns round and with it the side the triangle faces.
// Triangles count from 0.
void Flip(Soup& soup, std::size_t triangle) {
    std::swap_ranges(soup.begin() + static_cast<std::ptrdiff_t>(9 * triangle + 3),
                     soup.begin() + static_cast<std::ptrdiff_t>(9 * triangle + 6),
                     soup.begin() + static_cast<std::ptrdiff_t>(9 * triangle + 6));
}

// Three edges of length 1 meet at right angles, so the volume is 1/6 mm^3, the number tests look
// for when the tetrahedron is kept or removed whole.
Soup Tetrahedron(float x) {
    // Outward, with its corner at (x, 0, 0).
    const float a[3] = {x, 0, 0}, b[3] = {x + 1, 0, 0}, c[3] = {x, 1, 0}, d[3] = {x, 0, 1};
    // The list below names twelve corners, three for each of the four triangles, and each is
    // copied as three floats.
    Soup soup;
    for (const auto* t : {a, c, b, a, b, d, a, d, c, b, c, d}) {
        soup.insert(soup.end(), t, t + 3);
    }
    return soup;
}

} // namespace

// Each case has one fault and must be refused with the message for that fault. The faults are
// built so that the checks for the others don't hide it, for example by keeping the surface closed
// where closedness isn't the point.
TEST_F(BoneCutterTest, BoneThatIsNoSolid_RefusedSayingWhatIsWrong) {
    // The undamaged corners, shared by the cases that start from a sound bone. They copy it first,
    // so no case sees another's damage.
    const Soup capsule = SoupOf(*bone);
    const struct {
        const char* name;
        std::function<Soup()> make;
        const char* message;
    } cases[] = {
        {"a triangle missing", [&] { return Soup(capsule.begin() + 9, capsule.end()); },
         "is not closed: 3 boundary edges"},
        {"a triangle flipped",
         [&] {
             // Turned round, the triangle runs along each of its three edges in the same direction
             // as its neighbour there, where joined triangles must run opposite ways: hence 3
             // edges. The surface itself stays closed.
             Soup s = capsule;
             Flip(s, 100);
             return s;
         },
         "is not consistently oriented: 3 edges between triangles that face opposite ways"},
        {"a triangle twice",
         [&] {
             // Each edge of the first triangle now belongs to three triangles, the two copies and
             // the neighbour, which makes 3 such edges.
             Soup s = capsule;
             s.insert(s.end(), capsule.begin(), capsule.begin() + 9);
             return s;
         },
         "is not closed: 3 edges shared by more than two triangles"},
        {"every triangle flipped",
         [&] {
             // With all triangles turned, neighbours still agree and each edge still has its two
             // triangles. What gives the fault away is the sign of the enclosed volume.
             Soup s = capsule;
             for (std::size_t t = 0; t < s.size() / 9; ++t) {
                 Flip(s, t);
             }
             return s;
         },
         "is inside out"},
        {"two bones through each other",
         [&] {
             // The second bone stands 5 mm beside the first, less than their diameter of 20, so
             // they overlap. Each is a sound solid by itself. The loop reads from capsule because
             // s grows as it runs.
             Soup s = capsule;
             for (std::size_t i = 0; i < capsule.size(); i += 3) {
                 s.insert(s.end(), {capsule[i] + 5.0f, capsule[i + 1], capsule[i + 2]});
             }
             return s;
         },
         "crosses itself: "},
        {"a degenerate triangle",
         [&] {
             // The first two corners are the same point (1, 2, 3). The added triangle also has
             // edges without a partner, yet the message must name the degenerate triangle.
             Soup s = capsule;
             s.insert(s.end(), {1, 2, 3, 1, 2, 3, 4, 5, 6});
             return s;
         },
         "has 1 degenerate triangle (two corners at one point)"},
        {"two solids touching at a corner",
         [] {
             // Both solids are closed and each edge has two triangles, so counting edges finds
             // nothing. Only at the corner (1, 0, 0) do two separate parts of the surface meet.
             Soup s = Tetrahedron(0.0f);
             const Soup other = Tetrahedron(1.0f); // shares the corner (1, 0, 0)
             s.insert(s.end(), other.begin(), other.end());
             return s;
         },
         "touches itself: at 1 corner parts of the surface meet that share no edge there"},
        {"a flat sheet, both sides",
         [] {
             // One triangle and its reverse: each edge has two triangles running opposite ways, so
             // the sheet counts as closed and oriented, and only its volume of zero betrays it.
             Soup s{0, 0, 0, 1, 0, 0, 0, 1, 0};
             s.insert(s.end(), {0, 0, 0, 0, 1, 0, 1, 0, 0});
             return s;
         },
         "encloses no volume"},
        {"a corner that is not a number",
         [&] {
             // Float 4 is the y of the first triangle's second corner.
             Soup s = capsule;
             s[4] = std::numeric_limits<float>::quiet_NaN();
             return s;
         },
         "has a corner that is not a finite number"},
        {"a zero-area triangle, its corners on one line",
         [] {
             // A tetrahedron whose edge ab is split at m by a flat triangle (m, a, b).
             const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, 1},
                         m[3] = {0.5f, 0, 0};
             // The flat triangle (m, a, b) comes last, as number 6 counted from 1, which is the
             // number the message must give. It joins the undivided edge ab of one side to the
             // halves am and mb of the other, so the surface is closed and the lack of area is the
             // only fault.
             Soup s;
             for (const auto* t : {a, c, b, a, m, d, m, b, d, a, d, c, b, c, d, m, a, b}) {
                 s.insert(s.end(), t, t + 3);
             }
             return s;
         },
         "has 1 degenerate triangle (its three corners on one line), for example triangle 6 (counted from "
         "1)"},
        {"a corner far beyond the range where volumes are exact",
         [&] {
             Soup s = capsule;
             // Copies, not references: the loop changes s[0] itself, and later copies of the
             // corner must still be compared with its old place.
             const float x = s[0], y = s[1], z = s[2];
             // The corner is stored once in each triangle that uses it. All its copies move
             // together, otherwise the surface would tear and be refused as open instead.
             for (std::size_t i = 0; i < s.size(); i += 3) {
                 if (s[i] == x && s[i + 1] == y && s[i + 2] == z) {
                     s[i] = 6.5e23f;
                 }
             }
             return s;
         },
         "mm, farther than 1e+06 mm from the origin on x: the cut's volumes are exact only for corners "
         "within "
         "1e+06 mm of it"},
    };
    // A sound slab, so a refusal can only concern the bone.
    const auto slab = Slab(30.0, 20.0, 2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BoneCutter::Cut(*MeshOf(c.make()), *slab, {});
            // Reached only if the cut went through. An exception of another type isn't caught here
            // and fails the test as well.
            ADD_FAILURE() << "not refused";
        } catch (const SolidError& error) {
            EXPECT_EQ(error.Which(), SolidError::Mesh::Bone);
            EXPECT_NE(QString::fromStdString(error.what()).indexOf(QString::fromUtf8(c.message)), -1)
                << error.what();
        }
    }
}

// The same fault as the open bone, on the other input. The error must say which of the two meshes
// it means, because callers build their message from that.
TEST_F(BoneCutterTest, CuttingSolidThatIsNoSolid_RefusedAsTheCuttingSolid) {
    Soup slab = SoupOf(*Slab(30.0, 20.0, 2.0));
    // Nine floats are the last triangle; without it its three edges have one triangle each.
    slab.resize(slab.size() - 9);
    try {
        BoneCutter::Cut(*bone, *MeshOf(slab), {});
        ADD_FAILURE() << "not refused";
    } catch (const SolidError& error) {
        EXPECT_EQ(error.Which(), SolidError::Mesh::CuttingSolid);
        EXPECT_NE(std::string(error.what()).find("is not closed: 3 boundary edges"), std::string::npos)
            << error.what();
    }
}

TEST_F(BoneCutterTest, SelfCrossing_NamesAPairOfCrossingTriangles) {
    // Two tetrahedra through each other: triangles 1 to 4 and 5 to 8.
    Soup soup = Tetrahedron(0.0f);
    const Soup other = Tetrahedron(0.5f);
    soup.insert(soup.end(), other.begin(), other.end());
    try {
        // The slab would cut both tetrahedra at half their height, but the bone is refused first.
        BoneCutter::Cut(*MeshOf(soup), *Slab(0.5, 2.0, 0.1), {});
        ADD_FAILURE() << "not refused";
    } catch (const SolidError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("pairs of triangles intersect, for example triangles "), std::string::npos)
            << text;
        // The numbers are read from the text after "example": the search finds "triangles " there
        // and skips its 10 characters. Starting from "example" passes over the earlier "pairs of
        // triangles".
        int first = 0, second = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + text.find("triangles ", text.find("example")) + 10, "%d and %d",
                              &first, &second),
                  2)
            << text;
        // The pair must take one triangle from each tetrahedron, the lower number first. Triangles
        // of the same tetrahedron only meet along shared edges and corners and are no crossing.
        EXPECT_LE(first, 4) << text;
        EXPECT_GE(second, 5) << text;
    }
}

namespace {

// A planar osteotomy's slab: a square of side 2 * half around `centre` in the plane of u and v.
using Vector = MMVector<double, 3>;

std::unique_ptr<MStlBase> SlabAcross(const Vector& centre, const Vector& u, const Vector& v, double half,
                                     double thickness) {
    // Maps (a, b) in the slab's own plane to space. The vectors u and v are used as given, not
    // scaled to length 1: with u = (1, 0, 0.1) the side of 40 becomes about 40.2. The four corners
    // form a parallelogram and so lie in one plane.
    auto corner = [&](double a, double b) {
        return Vector(centre.x() + a * u.x() + b * v.x(), centre.y() + a * u.y() + b * v.y(),
                      centre.z() + a * u.z() + b * v.z());
    };
    return Kol::Planning::PlanarPlanner::Plan({{L"A", corner(-half, -half)},
                                               {L"B", corner(half, -half)},
                                               {L"C", corner(half, half)},
                                               {L"D", corner(-half, half)}},
                                              thickness);
}

// The corners in stored order, so that comparing two of these lists also compares the order of the
// triangles.
std::vector<float> Corners(const MStlBase& mesh) {
    return MStlHybrid::Soup(*mesh.hybrid).Data();
}

} // namespace

// The number of jobs may change the speed of a cut but not its result. The cases differ in how the
// slab meets the bone: right across, as a slot that ends inside the shaft's length, closed in, and
// from one side.
TEST_F(BoneCutterTest, AnySlabAnyJobs_TheSameResultBitForBit) {
    // Slabs thinnest along z, x and y (the cut turns its axes for each), tilted, inside, notching.
    const struct {
        const char* name;
        std::unique_ptr<MStlBase> slab;
    } cases[] = {
        {"level across", Slab(30.0, 20.0, 2.0)},
        {"tilted across", SlabAcross({0, 0, 40}, {1, 0, 0.1}, {0, 0.995, 0.1}, 20.0, 1.5)},
        {"thin along x", SlabAcross({1.5, 0, 50}, {0, 1, 0}, {0, 0, 1}, 30.0, 2.0)},
        {"thin along y, tilted", SlabAcross({0, -2, 60}, {0.98, 0.2, 0}, {0, 0, 1}, 30.0, 1.0)},
        {"inside", Slab(50.0, 3.0, 2.0)},
        {"notch", Slab(50.0, 10.0, 2.0, 12.0, 0.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BoneCut one = BoneCutter::Cut(*bone, *c.slab, {});
        // Checks the pieces of the reference once; the other runs must equal them and need no
        // check of their own.
        ExpectSolidPieces(one);
        // An even count, an odd one and one that may exceed the machine's cores, so that the work
        // is divided at different places.
        for (const unsigned jobs : {2u, 5u, 16u}) {
            SCOPED_TRACE("jobs " + std::to_string(jobs));
            const BoneCut many = BoneCutter::Cut(*bone, *c.slab, {}, Kol::Bone::CutOptions().Jobs(jobs));
            // Fatal, because the loop below indexes both lists by the same k.
            ASSERT_EQ(many.fragments.size(), one.fragments.size());
            for (std::size_t k = 0; k < one.fragments.size(); ++k) {
                EXPECT_EQ(Corners(*many.fragments[k].mesh), Corners(*one.fragments[k].mesh));
                // Exact equality on doubles: even the order in which a volume is summed must not
                // depend on the jobs.
                EXPECT_EQ(many.fragments[k].volume, one.fragments[k].volume);
            }
            EXPECT_EQ(Corners(*many.removed.mesh), Corners(*one.removed.mesh));
            EXPECT_EQ(many.removed.volume, one.removed.volume);
        }
    }
}

TEST_F(BoneCutterTest, TwoSolids_SeparatesWhenOneOfThemFallsApart) {
    // The bone and a small tetrahedron beside it, at the height of the slab.
    Soup two = SoupOf(*bone);
    const Soup beside = Tetrahedron(14.0f);
    // Moves the tetrahedron to z = 29.6 to 30.6, within the slab's 29 to 31. Its x from 14 to 15
    // is beyond the bone's radius of 10 but within the slab's reach of 20, so it is a solid apart
    // that the slab takes whole.
    for (std::size_t i = 0; i < beside.size(); i += 3) {
        two.insert(two.end(), {beside[i], beside[i + 1] - 0.5f, beside[i + 2] + 29.6f});
    }
    const auto bones = MeshOf(two);
    // Across both: the bone in two, the tetrahedron removed whole: 2 fragments of 2 solids.
    const BoneCut across = BoneCutter::Cut(*bones, *Slab(30.0, 20.0, 2.0), {});
    EXPECT_EQ(across.boneSolids, 2u);
    ASSERT_EQ(across.fragments.size(), 2u);
    // The counts alone would mislead here: two fragments from two solids look like no separation.
    // What matters is whether one solid ended up in more than one fragment.
    EXPECT_TRUE(across.Separates());
    ExpectSolidPieces(across);
    // Notching the bone only: 2 fragments, one per solid, none apart.
    const BoneCut notch = BoneCutter::Cut(*bones, *Slab(50.0, 10.0, 2.0, -12.0, 0.0), {});
    ASSERT_EQ(notch.fragments.size(), 2u);
    // The same two fragments from two solids, now without separation: the notch at x = -22 to -2
    // leaves the shaft in one piece and the tetrahedron at z = 30 untouched.
    EXPECT_FALSE(notch.Separates());
    ExpectSolidPieces(notch);
}

TEST_F(BoneCutterTest, AShellFarFromTheOrigin_VolumesNearTheCutStayExact) {
    // A tetrahedron 900 m away makes the bone's box huge: each shell is measured about itself.
    Soup far = SoupOf(*bone);
    // 900,000 mm is still within the limit of 1e+06 mm that the cutter accepts. Floats are 1/16 mm
    // apart there, so the corners at x and x + 1 are exact and the volume is 1/6 without rounding.
    const Soup tetrahedron = Tetrahedron(9e5f);
    far.insert(far.end(), tetrahedron.begin(), tetrahedron.end());
    const auto slab = Slab(30.0, 20.0, 2.0);
    const BoneCut cut = BoneCutter::Cut(*MeshOf(far), *slab, {});
    const BoneCut near = BoneCutter::Cut(*bone, *slab, {});
    // The far solid must not cost the near one any accuracy: the removed volume has to match that
    // of the bone cut alone to 1e-12.
    EXPECT_NEAR(cut.removed.volume, near.removed.volume, 1e-12 * near.removed.volume);
    ASSERT_EQ(cut.fragments.size(), 3u);
    // Fragments come largest first, so the tetrahedron is the last of the three.
    EXPECT_NEAR(cut.fragments[2].volume, 1.0 / 6.0, 1e-12);
    ExpectSolidPieces(cut);
}

TEST_F(BoneCutterTest, ACutThatGrazesTheBone_ASliverReportedNotKept) {
    // The slab's upper face 1 um above the lower pole: a cap of some 1e-8 mm^3.
    const BoneCut cut = BoneCutter::Cut(*bone, *Slab(-10.999, 20.0, 2.0), {});
    ASSERT_EQ(cut.fragments.size(), 1u);
    // The piece is below the sliver limit, so the cut looks as if the slab had missed, except for
    // the entry in slivers. The bone holds some 35,000 mm^3, and a limit of 1e-9 of that is about
    // 3.5e-5 mm^3, far above this cap.
    EXPECT_EQ(cut.removed.mesh->hybrid->GetTriangleCount(), 0u);
    EXPECT_EQ(cut.removed.volume, 0.0);
    ASSERT_EQ(cut.slivers.size(), 1u);
    EXPECT_GT(cut.slivers[0], 0.0);
    // A sliver doesn't count as a part that came off.
    EXPECT_FALSE(cut.Separates());
    ExpectSolidPieces(cut);
}

TEST_F(BoneCutterTest, AThinTiltedSlab_PiecesThatRoundingWouldChangeKeepTheirExactCorners) {
    // Floats near 60 are about 3.8e-6 mm apart, so rounding may move a corner by half of that.
    // Against a thickness of 0.01 mm this is about 2e-4, well beyond the 1e-6 of its volume that a
    // single-precision piece is allowed to be off.
    const BoneCut cut =
        BoneCutter::Cut(*bone, *SlabAcross({0, 0, 60.3}, {1, 0, 0.02}, {0, 1, 0.03}, 20.0, 0.01), {});
    ASSERT_EQ(cut.fragments.size(), 2u);
    EXPECT_TRUE(cut.removed.NeedsDoublePrecision());
    ExpectSolidPieces(cut);
    // Its single-precision corners still make a bone that the cutter takes.
    EXPECT_NO_THROW(BoneCutter::Cut(*cut.removed.mesh, *Slab(300.0, 20.0, 2.0), {}));
}

// A coarse bone with uneven corners, as segmentations have them: every corner moved along its
// radius by a function of where it is, so that the triangles stay joined. Slabs in many tilts then
// meet corners whose triangles reach into the slab's reach on alternate sides.
std::unique_ptr<MStlBase> UnevenBone() {
    CapsuleShape shape = TestBone();
    // Few segments and rings make large triangles, so one triangle can reach through the slab and
    // beyond it on both sides.
    shape.segments = 13;
    shape.shaftRings = 7;
    shape.capRings = 3;
    Soup soup = SoupOf(*SyntheticBone::Capsule(shape));
    for (std::size_t i = 0; i < soup.size(); i += 3) {
        // All three are read before x and y are overwritten, since the scale must come from the
        // place the corner had at first.
        const float x = soup[i], y = soup[i + 1], z = soup[i + 2];
        // The factor lies between 0.92 and 1.08 and depends on the position alone. Copies of a
        // corner in different triangles therefore get the same factor and stay together. Heights
        // don't change.
        const float scale = 1.0f + 0.08f * std::sin(3.0f * x + 5.0f * y + 0.7f * z);
        soup[i] = x * scale;
        soup[i + 1] = y * scale;
    }
    return MeshOf(soup);
}

TEST_F(BoneCutterTest, ManyTiltsOnAnUnevenCoarseBone_ThePiecesTileTheBone) {
    const auto uneven = UnevenBone();
    for (int k = 0; k < 12; ++k) {
        // The slab's height goes from 20 to 75 mm as k runs, so each tilt also meets a different
        // part of the shaft.
        SCOPED_TRACE("tilt " + std::to_string(k));
        // Normals up to 34 degrees from the shaft's axis, turning round it.
        const double tilt = 0.05 * k, turn = 0.9 * k;
        // The normal and u are perpendicular unit vectors, and v is their cross product, so the
        // slab is a true square at each tilt. With k = 0 the normal is (0, 0, 1) and u is (1, 0,
        // 0): a level slab.
        const Vector n(std::sin(tilt) * std::cos(turn), std::sin(tilt) * std::sin(turn), std::cos(tilt));
        const Vector u(std::cos(tilt) * std::cos(turn), std::cos(tilt) * std::sin(turn), -std::sin(tilt));
        const Vector v(n.y() * u.z() - n.z() * u.y(), n.z() * u.x() - n.x() * u.z(),
                       n.x() * u.y() - n.y() * u.x());
        const BoneCut across =
            BoneCutter::Cut(*uneven, *SlabAcross({0, 0, 20.0 + 5.0 * k}, u, v, 20.0, 1.5), {});
        EXPECT_EQ(across.fragments.size(), 2u);
        EXPECT_TRUE(across.Separates());
        ExpectSolidPieces(across);
        // A half side of 8 puts the slab's corners 11.3 mm from its centre, and the centre is 12
        // mm from the axis. However it is turned, the slab stops short of the axis, so it can
        // notch the shaft but not part it.
        const BoneCut notch =
            BoneCutter::Cut(*uneven, *SlabAcross({-12.0, 0, 20.0 + 5.0 * k}, u, v, 8.0, 1.5), {});
        EXPECT_EQ(notch.fragments.size(), 1u);
        EXPECT_GT(notch.removed.volume, 0.0);
        ExpectSolidPieces(notch);
    }
    // A second bone within the slab's reach but beside its outline, kept whole, and a small one
    // inside the slab, removed whole.
    Soup three = SoupOf(*uneven);
    // The first tetrahedron starts at x = 30, beyond the slab's edge near 20, although its height
    // of 51 to 52 is within the slab's 50.7 to 52.7 if that were continued. The second, at x = 13
    // to 14 and z = 50.3 to 51.3, lies between the slab's faces.
    for (const auto& [x, y, z] :
         {std::tuple<float, float, float>{30.0f, 10.0f, 51.2f}, {13.0f, 0.0f, 50.5f}}) {
        const Soup small = Tetrahedron(x);
        for (std::size_t i = 0; i < small.size(); i += 3) {
            three.insert(three.end(), {small[i], small[i + 1] + y, small[i + 2] + z - 0.2f});
        }
    }
    const auto slab = SlabAcross({0, 0, 50.0}, {1, 0, 0.05}, {0, 1, 0.02}, 20.0, 2.0);
    const BoneCut alone = BoneCutter::Cut(*uneven, *slab, {});
    const BoneCut with = BoneCutter::Cut(*MeshOf(three), *slab, {});
    // Two parts of the bone and the tetrahedron beside the slab. A cutter that looked only at the
    // planes of the two faces would split that tetrahedron.
    ASSERT_EQ(with.fragments.size(), 3u);
    EXPECT_NEAR(with.fragments[2].volume, 1.0 / 6.0, 1e-12);
    // The tetrahedron inside the slab adds its whole 1/6 mm^3 to what the bone alone loses.
    EXPECT_NEAR(with.removed.volume, alone.removed.volume + 1.0 / 6.0, 1e-9 * with.removed.volume);
    ExpectSolidPieces(with);
}

// A ring standing on its rim, 20 mm to the middle of its tube of radius 6, round the y axis: its
// height has saddles at the top and the foot of the hole, where a corner (0, 0, +-14) lies whose
// neighbours along the ring are lower and whose neighbours round the tube are higher.
Soup StandingRing() {
    // 32 steps along the ring and 16 round the tube give 512 four-sided patches, or 1024
    // triangles.
    constexpr int kRound = 32, kTube = 16;
    constexpr double kPi = 3.14159265358979323846;
    // The remainders bring the last step back to index 0, so the seam gets the very same floats as
    // the start. The sine and cosine of a full turn differ from those of zero in their last digits
    // and would leave the ring open.
    const auto at = [](int i, int j) {
        const double theta = 2.0 * kPi * (i % kRound) / kRound, phi = 2.0 * kPi * (j % kTube) / kTube;
        const double reach = 20.0 + 6.0 * std::cos(phi);
        return std::array<float, 3>{static_cast<float>(reach * std::cos(theta)),
                                    static_cast<float>(6.0 * std::sin(phi)),
                                    static_cast<float>(reach * std::sin(theta))};
    };
    Soup soup;
    for (int i = 0; i < kRound; ++i) {
        for (int j = 0; j < kTube; ++j) {
            // One patch between two steps each way, split along its diagonal from a to c. The
            // order of the corners makes both triangles face out of the tube.
            const auto a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
            for (const auto& corner : {a, b, c, a, c, d}) {
                soup.insert(soup.end(), corner.begin(), corner.end());
            }
        }
    }
    return soup;
}

TEST_F(BoneCutterTest, SlabsThatStopJustShortOfASaddle_ThePiecesTileTheBone) {
    // The slab's face just above the saddle at the top of the hole, just below it, and the same
    // at the foot: the faces the slab can reach meet the saddle's corner from two sides.
    const auto ring = MeshOf(StandingRing());
    // Each value is the slab's lower face, with the upper one 2 mm higher: 14.1 leaves 0.1 mm
    // above the saddle at 14, and 11.9 puts the upper face at 13.9, just below it. The half side
    // of 40 covers the ring, which reaches 26 mm from its middle.
    for (const double low : {14.1, 11.9, -16.1, -13.9}) {
        SCOPED_TRACE("slab from " + std::to_string(low));
        const BoneCut cut =
            BoneCutter::Cut(*ring, *SlabAcross({0, 0, low + 1.0}, {1, 0, 0}, {0, 1, 0}, 40.0, 2.0), {});
        EXPECT_EQ(cut.fragments.size(), 2u);
        EXPECT_TRUE(cut.Separates());
        ExpectSolidPieces(cut);
    }
}

TEST(BoneCheckCacheTest, RemembersPassedBonesByKeyWithinItsLimit) {
    const QTemporaryDir folder;
    // A limit of two entries, so that the third one already pushes another out.
    const Kol::Bone::BoneCheckCache cache(folder.path(), 2);
    EXPECT_FALSE(cache.Passed("00aa"));
    cache.Store("00aa");
    EXPECT_TRUE(cache.Passed("00aa"));
    EXPECT_FALSE(cache.Passed("00ab")) << "another bone";
    // A file that is not an entry of ours is none.
    QFile garbage(QDir(folder.path()).filePath("00ac"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("passed");
    garbage.close();
    EXPECT_FALSE(cache.Passed("00ac"));
    EXPECT_FALSE(cache.Passed("../x")) << "keys are hex";
    // Beyond the limit the least recently used entries go.
    QFile::remove(garbage.fileName());
    cache.Store("00ad");
    // Sets an entry's modification time back. Entries stored one right after the other could carry
    // the same time, and then which one goes would be left to chance. An assertion that fails here
    // leaves only the lambda, not the test.
    const auto age = [&](const char* key, int seconds) {
        QFile entry(QDir(folder.path()).filePath(key));
        ASSERT_TRUE(entry.open(QIODevice::ReadWrite));
        ASSERT_TRUE(entry.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                                      QFileDevice::FileModificationTime));
    };
    // 00aa is now the older of the two by 50 seconds, so it is the one the next Store must drop.
    age("00aa", 100);
    age("00ad", 50);
    cache.Store("00ae");
    EXPECT_FALSE(cache.Passed("00aa"));
    EXPECT_TRUE(cache.Passed("00ad"));
    EXPECT_TRUE(cache.Passed("00ae"));
    // A folder that cannot be made only means no memory.
    const Kol::Bone::BoneCheckCache nowhere(QDir(folder.path()).filePath("00ad/sub"));
    // "00ad" is a file, so no folder can be made below it. Store has to accept that quietly: a cut
    // must not fail because its cache can't be written.
    nowhere.Store("00af");
    EXPECT_FALSE(nowhere.Passed("00af"));
}

TEST_F(BoneCutterTest, CheckCache_ABoneThatPassedIsNotTestedAgainAndOneThatCrossesIsNotRemembered) {
    const QTemporaryDir folder;
    const auto cache = std::make_shared<const Kol::Bone::BoneCheckCache>(folder.path());
    const auto slab = Slab(30.0, 20.0, 2.0);
    // The first cut finds an empty folder and leaves one entry, for the bone. The second finds
    // that entry and must give the same corners and volume, here with other jobs as well.
    const BoneCut cold = BoneCutter::Cut(*bone, *slab, {}, Kol::Bone::CutOptions().CheckCache(cache));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    const BoneCut warm = BoneCutter::Cut(*bone, *slab, {}, Kol::Bone::CutOptions().CheckCache(cache).Jobs(4));
    EXPECT_EQ(Corners(*warm.fragments[0].mesh), Corners(*cold.fragments[0].mesh));
    EXPECT_EQ(warm.removed.volume, cold.removed.volume);
    // Two tetrahedra through each other, far from the cut: refused, and again, never remembered.
    const Soup tetrahedra = [] {
        Soup t = Tetrahedron(40.0f);
        const Soup other = Tetrahedron(40.5f);
        t.insert(t.end(), other.begin(), other.end());
        return t;
    }();
    Soup far = SoupOf(*bone);
    far.insert(far.end(), tetrahedra.begin(), tetrahedra.end());
    for (const unsigned jobs : {1u, 6u}) {
        // The second run matters: had the first one stored the bone as passed, the crossing would
        // go unnoticed now.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE("jobs " + std::to_string(jobs) + ", run " + std::to_string(run));
            try {
                BoneCutter::Cut(*MeshOf(far), *slab, {},
                                Kol::Bone::CutOptions().CheckCache(cache).Jobs(jobs));
                ADD_FAILURE() << "not refused";
            } catch (const SolidError& error) {
                EXPECT_NE(std::string(error.what()).find("crosses itself: "), std::string::npos)
                    << error.what();
            }
        }
    }
    // Still the one entry of the sound bone after four refusals.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
}

// --- osteotomy cut, end to end

namespace {

using CutRun = KolTest::ToolRun;

// Pixels of the palette's second fragment colour (blue) and of its first (ivory), shaded.
int CountPixels(const QImage& image, const std::function<bool(const QColor&)>& wanted) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += wanted(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// Compares the channels with each other instead of with a fixed colour, because shading changes
// the brightness. A pixel of (60, 100, 180) counts, as 180 is above 60 + 60 and above 100 + 20; a
// grey one has equal channels and doesn't.
int BluePixels(const QImage& image) {
    return CountPixels(image,
                       [](const QColor& c) { return c.blue() > c.red() + 60 && c.blue() > c.green() + 20; });
}

int IvoryPixels(const QImage& image) {
    // Ivory has less blue than red and green. The floor of 60 for red leaves out pixels so dark
    // that small differences mean little.
    return CountPixels(image, [](const QColor& c) {
        return c.red() > c.blue() + 15 && c.green() > c.blue() + 10 && c.red() > 60;
    });
}

class CutToolTest : public ::testing::Test {
protected:
    // The bone is written anew into each test's own folder, so a test that tried to overwrite it
    // can't affect the next.
    void SetUp() override { Kol::MeshIO::MeshFile::Write(bonePath, *SyntheticBone::Capsule(TestBone())); }

    static CutRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A plan whose planar osteotomy is a square slab of side 2 * half at height z, 2 mm thick.
    QString Plan(double z, double half, const QString& name = QStringLiteral("plan.xml")) const {
        const QString plan = Path(name);
        // --force lets a test build a plan again under a name it has used, as the default name
        // invites.
        QStringList arguments{"create", "-o", plan, "--type", "Planar", "--thickness", "2", "--force"};
        const char* names[] = {"A", "B", "C", "D"};
        const double corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
        for (int i = 0; i < 4; ++i) {
            arguments
                << "--handler"
                << QStringLiteral("%1=%2,%3,%4").arg(names[i]).arg(corners[i][0]).arg(corners[i][1]).arg(z);
        }
        const CutRun run = Osteotomy(arguments);
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(run.exitCode, 0) << run;
        return plan;
    }

    static QJsonObject Json(const CutRun& run) {
        // The whole of the standard output must parse, so a stray line of text beside the JSON
        // fails here. After a parse error the object is empty and the caller's lookups give
        // default values.
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run;
        return document.object();
    }

    static QByteArray Bytes(const QString& path) {
        // A file that can't be opened gives an empty array, the same as an empty file.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared before the two paths, whose initialisers use it: members are initialised in the
    // order of their declaration. The folder and its contents go when the fixture is destroyed.
    QTemporaryDir dir;
    QString bonePath = dir.filePath(QStringLiteral("bone.stl"));
    QString results = dir.filePath(QStringLiteral("cut"));
};

} // namespace

TEST_F(CutToolTest, Cut_SlabAcrossTheShaft_FragmentsAndRemovedBoneWrittenAndReported) {
    const QString plan = Plan(30.0, 20.0);
    const CutRun run = Osteotomy({"cut", plan, bonePath, "-o", results, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject json = Json(run);
    const QJsonObject bone = json["bone"].toObject();
    EXPECT_EQ(bone["file"].toString(), bonePath);
    EXPECT_EQ(bone["triangles"].toInt(), static_cast<int>(SyntheticBone::TriangleCount(TestBone())));
    EXPECT_TRUE(json["separates"].toBool());
    const QJsonArray fragments = json["fragments"].toArray();
    ASSERT_EQ(fragments.size(), 2);
    // Starts with the removed volume; the loop adds the fragments, and the total has to be the
    // bone's volume.
    double sum = json["removed"].toObject()["volume"].toDouble();
    for (int k = 0; k < fragments.size(); ++k) {
        SCOPED_TRACE("fragment " + std::to_string(k + 1));
        const QJsonObject fragment = fragments[k].toObject();
        EXPECT_EQ(fragment["file"].toString(),
                  QDir(results).filePath(QStringLiteral("fragment-%1.stl").arg(k + 1)));
        const auto mesh = Kol::MeshIO::MeshFile::Read(fragment["file"].toString());
        EXPECT_TRUE(KolTest::IsClosedAndOriented(*mesh));
        EXPECT_EQ(fragment["triangles"].toInt(), static_cast<int>(mesh->hybrid->GetTriangleCount()));
        // The files hold single-precision corners, so a volume measured from one is only compared
        // to a millionth of the bone's volume. The reported numbers, summed below, are held to
        // 1e-9.
        EXPECT_NEAR(KolTest::SignedVolume(*mesh), fragment["volume"].toDouble(),
                    1e-6 * bone["volume"].toDouble());
        sum += fragment["volume"].toDouble();
    }
    EXPECT_NEAR(sum, bone["volume"].toDouble(), 1e-9 * bone["volume"].toDouble());
    const QString removed = json["removed"].toObject()["file"].toString();
    EXPECT_EQ(removed, QDir(results).filePath("removed.stl"));
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*Kol::MeshIO::MeshFile::Read(removed)));
    // Binary STL: an 80-byte header, a count and 50 bytes per triangle.
    EXPECT_EQ(QFileInfo(removed).size() % 50, 34);

    const CutRun text = Osteotomy({"cut", plan, bonePath, "-o", results, "--force"});
    ASSERT_EQ(text.exitCode, 0) << text;
    EXPECT_TRUE(text.out.contains("2 fragments: the cut separates the bone")) << text;
    EXPECT_TRUE(text.out.contains(QDir(results).filePath("fragment-2.stl") + ": ")) << text;
    EXPECT_TRUE(text.out.contains(" mm^3 removed by the cut")) << text;
}

TEST_F(CutToolTest, Cut_EarlierResults_RefusedWithoutForceAndReplacedWholeWithIt) {
    const QString across = Plan(30.0, 20.0, "across.xml");
    ASSERT_EQ(Osteotomy({"cut", across, bonePath, "-o", results}).exitCode, 0);
    // Kept to show that the refusal below leaves the earlier file byte for byte as it was.
    const QByteArray first = Bytes(QDir(results).filePath("fragment-1.stl"));

    const QString inside = Plan(50.0, 3.0, "inside.xml");
    // Refused although the new cut would give fewer files: any result from before counts, and the
    // message lists them.
    const CutRun refused = Osteotomy({"cut", inside, bonePath, "-o", results});
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains("holds the results of an earlier cut (fragment-1.stl, fragment-2.stl, "
                                     "removed.stl); --force replaces them"))
        << refused;
    EXPECT_EQ(Bytes(QDir(results).filePath("fragment-1.stl")), first);

    // The slab inside the shaft leaves one fragment: the earlier second one must not linger.
    const CutRun replaced = Osteotomy({"cut", inside, bonePath, "-o", results, "--force"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced;
    EXPECT_TRUE(replaced.out.contains("1 fragment: the cut does not separate the bone")) << replaced;
    // The complete list of the folder, in the order of names, so a file left over from the earlier
    // cut would show.
    EXPECT_EQ(QDir(results).entryList(QDir::Files),
              QStringList({"cut.json", "fragment-1.stl", "removed.stl"}));

    const QString missing = Plan(300.0, 20.0, "missing.xml");
    const CutRun miss = Osteotomy({"cut", missing, bonePath, "-o", results, "--force", "--json"});
    ASSERT_EQ(miss.exitCode, 0) << miss;
    const QJsonObject json = Json(miss);
    EXPECT_FALSE(json["separates"].toBool());
    // A key that is absent reads as undefined, not as null, so this also requires the report to
    // contain "file" when there is none.
    EXPECT_TRUE(json["removed"].toObject()["file"].isNull());
    EXPECT_EQ(json["removed"].toObject()["volume"].toDouble(), 0.0);
    EXPECT_EQ(QDir(results).entryList(QDir::Files), QStringList({"cut.json", "fragment-1.stl"}));
    const CutRun missText = Osteotomy({"cut", missing, bonePath, "-o", results, "--force"});
    EXPECT_TRUE(missText.out.contains("1 fragment: the cut misses the bone; nothing is removed")) << missText;
}

// The messages must name the input at fault by its path, or the osteotomy by its number, so that
// the user knows what to mend.
TEST_F(CutToolTest, Cut_Refusals_ExitOneNamingTheFileAndNothingWritten) {
    const QString plan = Plan(30.0, 20.0);
    // A bone with a hole.
    const auto capsule = SyntheticBone::Capsule(TestBone());
    // Capsule without its last triangle, used twice: as the bone file and, through import, as the
    // mesh of an osteotomy.
    std::vector<float> open = MStlHybrid::Soup(*capsule->hybrid).Data();
    open.resize(open.size() - 9);
    auto openBone = std::make_unique<MStlBase>();
    openBone->hybrid->SetStandardData(open);
    const QString openPath = Path("open.stl");
    Kol::MeshIO::MeshFile::Write(openPath, *openBone);
    // An osteotomy whose cut mesh is that open surface.
    const QString openCut = Path("open-cut.xml");
    ASSERT_EQ(Osteotomy({"import", openPath, "-o", openCut, "--type", "Planar", "--handler", "A=0,0,0",
                         "--handler", "B=1,0,0", "--handler", "C=0,1,0", "--thickness", "2"})
                  .exitCode,
              0);
    // A pending edit.
    const QString pending = Plan(30.0, 20.0, "pending.xml");
    // This changes the thickness in the plan but leaves the mesh as computed for 2 mm, until a
    // commit. Cutting with that mesh would not match the plan.
    ASSERT_EQ(Osteotomy({"thickness", pending, "3"}).exitCode, 0);

    const struct {
        const char* name;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"open bone",
         {"cut", plan, openPath, "-o", results},
         openPath + ": the bone is not closed: 3 boundary edges"},
        {"no bone", {"cut", plan, Path("none.stl"), "-o", results}, Path("none.stl") + ": no such file"},
        {"open cut mesh",
         {"cut", openCut, bonePath, "-o", results},
         openCut + ": the cut mesh of osteotomy 0 is not closed: 3 boundary edges"},
        {"pending edit",
         {"cut", pending, bonePath, "-o", results},
         pending + ": osteotomy 0 has a pending edit (thickness); 'osteotomy commit' recomputes"},
        {"bone among the results",
         {"cut", plan, QDir(results).filePath("fragment-1.stl"), "-o", results},
         "the input is one of the cut's result files"},
    };
    // With --force, so that only the refusal under test stops the cut; what is there stays.
    ASSERT_TRUE(QDir().mkpath(results));
    const QString earlier = QDir(results).filePath("fragment-1.stl");
    // The bone's copy takes the name of a result, so it serves both as an earlier result that must
    // survive and, in the last case, as an input that the cut would overwrite.
    ASSERT_TRUE(QFile::copy(bonePath, earlier));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CutRun run = Osteotomy(QStringList(c.arguments) << "--force");
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << run;
        // Nothing on the standard output, so a script reading it can't take a refusal for a
        // report.
        EXPECT_TRUE(run.out.isEmpty()) << run;
        EXPECT_EQ(QDir(results).entryList(QDir::Files), QStringList({"fragment-1.stl"})) << run;
        EXPECT_EQ(Bytes(earlier), Bytes(bonePath));
    }
    // Clears the folder away; rmdir only removes an empty one. The next run then starts without a
    // result folder and must not leave one behind.
    QFile::remove(QDir(results).filePath("fragment-1.stl"));
    QDir().rmdir(results);
    const CutRun run = Osteotomy({"cut", plan, openPath, "-o", results});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_FALSE(QFileInfo::exists(results)) << "the result directory is made only for results";
}

TEST_F(CutToolTest, Cut_AnyJobsWithOrWithoutTheCache_TheSameFilesAndTheBoneCheckedOnce) {
    const QString plan = Plan(30.0, 20.0);
    // The variable belongs to the test process and is inherited by the programs it starts. It is
    // saved here and set back at the end, so that the tests after this one don't use this folder.
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", Path("cache").toLocal8Bit());
    const QString entries = Path("cache/osteotomy/bone-checks");
    // The order matters: the first run must leave no entry, the second stores one, and the third
    // finds it and adds none. The first run's files are the reference for the others.
    const struct {
        const char* directory;
        QStringList options;
        int entriesAfter;
    } runs[] = {
        {"one", {"--jobs", "1", "--no-cache"}, 0},
        {"all", {}, 1},
        {"three", {"--jobs", "3"}, 1},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.directory);
        const CutRun run =
            Osteotomy(QStringList{"cut", plan, bonePath, "-o", Path(r.directory)} << r.options);
        ASSERT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(QDir(entries).entryList(QDir::Files).size(), r.entriesAfter);
        for (const char* name : {"fragment-1.stl", "fragment-2.stl", "removed.stl"}) {
            EXPECT_EQ(Bytes(QDir(Path(r.directory)).filePath(name)), Bytes(QDir(Path("one")).filePath(name)))
                << name;
        }
    }
    const CutRun zero = Osteotomy({"cut", plan, bonePath, "-o", Path("zero"), "--jobs", "0"});
    // Exit code 2 is for a wrong command line, as opposed to 1 for inputs that can't be cut.
    EXPECT_EQ(zero.exitCode, 2) << zero;
    EXPECT_TRUE(zero.err.contains("--jobs \"0\" is not a whole number from 1 to 1024")) << zero;
    qputenv("XDG_CACHE_HOME", previousCache);
}

TEST_F(CutToolTest, Cut_AThinSlabAndAGrazingOne_AnExactPieceInDoublePrecisionAndASliverNotWritten) {
    const QString thin = Path("thin.xml");
    // The four heights fit one plane, as opposite corners have the same sum: 60.3 + 60.33 = 60.31
    // + 60.32. The slope is slight, so the removed piece is a thin tilted slice whose volume
    // rounding would change.
    ASSERT_EQ(Osteotomy({"create", "-o", thin, "--type", "Planar", "--thickness", "0.01", "--handler",
                         "A=-20,-20,60.3", "--handler", "B=20,-20,60.31", "--handler", "C=20,20,60.33",
                         "--handler", "D=-20,20,60.32"})
                  .exitCode,
              0);
    const CutRun run = Osteotomy({"cut", thin, bonePath, "-o", results, "--json"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject removed = Json(run)["removed"].toObject();
    // The extension shows the precision: this piece is written as PLY with its exact corners,
    // while fragment-2 of the same cut is still an STL file.
    ASSERT_EQ(removed["file"].toString(), QDir(results).filePath("removed.ply"));
    // Read back in single precision, it is a bone the tool cuts.
    const auto piece = Kol::MeshIO::MeshFile::Read(removed["file"].toString());
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*piece));
    EXPECT_NO_THROW(BoneCutter::Cut(*piece, *Slab(300.0, 20.0, 2.0), {}));
    EXPECT_TRUE(QFile::exists(QDir(results).filePath("fragment-2.stl")));
    // The manifest names the files as written, with their sizes.
    const QJsonObject listed =
        QJsonDocument::fromJson(Bytes(QDir(results).filePath("cut.json"))).object()["removed"].toObject();
    // The manifest gives the bare name where the report on the output gives the full path, so the
    // folder can be moved as a whole.
    EXPECT_EQ(listed["file"].toString(), "removed.ply");
    EXPECT_EQ(static_cast<qint64>(listed["bytes"].toDouble()), QFileInfo(removed["file"].toString()).size());

    // The grazing cut replaces those results: the old removed.ply goes, the sliver is only named.
    const CutRun graze = Osteotomy({"cut", Plan(-10.999, 20.0), bonePath, "-o", results, "--force"});
    ASSERT_EQ(graze.exitCode, 0) << graze;
    EXPECT_TRUE(
        graze.out.contains(QRegularExpression("sliver of [0-9.e-]+ mm\\^3 not written \\(below 1e-09 of the "
                                              "bone's volume\\)")))
        << graze;
    EXPECT_TRUE(graze.out.contains("1 fragment: the cut only grazes the bone; what it removes is a sliver"))
        << graze;
    EXPECT_EQ(QDir(results).entryList(QDir::Files), QStringList({"cut.json", "fragment-1.stl"}));
    const QJsonObject manifest = QJsonDocument::fromJson(Bytes(QDir(results).filePath("cut.json"))).object();
    // Here "removed" itself is null, unlike the report of a cut that misses, where it is an object
    // with a null file and volume 0.
    EXPECT_TRUE(manifest["removed"].isNull());
    EXPECT_EQ(manifest["slivers"].toArray().size(), 1);
}

TEST_F(CutToolTest, Cut_AResultCannotBeWritten_NoResultKept) {
    const QString plan = Plan(30.0, 20.0);
    // Declared outside the block so that the limit on file sizes ends before the results are
    // checked, and applies to nothing but the program's run.
    CutRun run;
    {
        // Smaller than any fragment file, which the program inherits.
        const Kol::Platform::FileSizeLimit limit(4096);
        // Without a working limit the files would simply be written and the checks below would
        // fail for no fault of the tool.
        if (!limit.Active()) {
            GTEST_SKIP() << "this system has no file size limit";
        }
        run = Osteotomy({"cut", plan, bonePath, "-o", results});
    }
    EXPECT_EQ(run.exitCode, 1) << run;
    // 4096 bytes hold the 84 bytes at the start of a binary STL and at most 80 triangles, so
    // already the first fragment fails and is the one named.
    EXPECT_TRUE(run.err.contains(QDir(results).filePath("fragment-1.stl") + ": ")) << run;
    // The folder goes too, since this run made it.
    EXPECT_FALSE(QFileInfo::exists(results)) << run;
}

TEST_F(CutToolTest, Demo_CutsItsBoneIntoTwoClosedFragments) {
    const QString demo = Path("demo");
    const CutRun run = Osteotomy({"demo", demo});
    ASSERT_EQ(run.exitCode, 0) << run;
    // The demo's own text has to announce the cut; the files are then read back from its cut-bone
    // folder.
    EXPECT_TRUE(run.out.contains(QRegularExpression("cut bone +bone.stl .* into 2 fragments"))) << run;
    for (const char* name : {"fragment-1.stl", "fragment-2.stl", "removed.stl"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(KolTest::IsClosedAndOriented(*Kol::MeshIO::MeshFile::Read(demo + "/cut-bone/" + name)));
    }
    EXPECT_GT(BluePixels(QImage(demo + "/cut-bone.png")), 1000) << "the second fragment is drawn";
}

TEST_F(CutToolTest, RenderBone_TheFragmentsInDistinctColoursWithTheCut) {
    const QString plan = Plan(30.0, 20.0);
    const QString plain = Path("plain.png"), cut = Path("cut.png");
    // The same plan without a bone, drawn for comparison: it shows how much blue the picture has
    // before any fragment is in it.
    ASSERT_EQ(Osteotomy({"render", plan, "-o", plain}).exitCode, 0);
    for (const char* view : {"oblique", "coronal", "axial"}) {
        SCOPED_TRACE(view);
        const CutRun run =
            Osteotomy({"render", plan, "--bone", bonePath, "--view", view, "-o", cut, "--force"});
        ASSERT_EQ(run.exitCode, 0) << run;
        const QImage picture(cut);
        // Seen from the side, the upper fragment is ivory and the lower blue; from above, the slab
        // hides the lower one.
        EXPECT_EQ(BluePixels(picture) > 1000, std::string(view) != "axial") << BluePixels(picture);
        // From above, the slab covers most of the upper fragment's surroundings and the fragment
        // shows only its end, so a single ivory pixel is enough in that view.
        EXPECT_GT(IvoryPixels(picture), std::string(view) == "axial" ? 0 : 1000);
    }
    EXPECT_LT(BluePixels(QImage(plain)), 200) << "only the z axis is blue";
    const CutRun refused = Osteotomy({"render", plan, "--bone", Path("none.stl"), "-o", cut, "--force"});
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains("none.stl: no such file")) << refused;
    // The output path is the bone's own file, and --force is given. Even so the run must be
    // refused and the bone stay as it was, byte for byte.
    const QByteArray bone = Bytes(bonePath);
    const CutRun overBone = Osteotomy({"render", plan, "--bone", bonePath, "-o", bonePath, "--force"});
    EXPECT_EQ(overBone.exitCode, 1) << overBone;
    EXPECT_EQ(Bytes(bonePath), bone) << "the picture never replaces the bone it shows";
}
