// Carrying a cut through: the opening wedge about a hinge and the closing wedge on a synthetic
// long bone, checked against independent integrations over the bone's cross-section; the rigid
// motion; then `osteotomy correct`, `transform`, `render --corrected` and the demo's step end to end.

#include "Correction.h"
#include "MeshFile.h"
#include "PlanarPlanner.h"
#include "RigidMotion.h"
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using Kol::Bone::CapsuleShape;
using Kol::Bone::CorrectedBone;
using Kol::Bone::Correction;
using Kol::Bone::CorrectionError;
using Kol::Bone::OpeningRequest;
using Kol::Bone::PlannedCut;
using Kol::Bone::Point3;
using Kol::Bone::RigidMotion;
using Kol::Bone::SyntheticBone;

namespace {

constexpr double kPi = 3.14159265358979323846;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

// A long bone along z: a shaft of radius 10 from z = 0 to 100 whose sections are a 40-gon.
CapsuleShape LongBone() {
    // Forty segments put a corner every 9 degrees, and 20 rings over 100 mm put one every 5 mm, so
    // z = 30 falls exactly on a ring. The hinge tests use that level, and one of them uses the
    // corners at 36 degrees, four segments round.
    CapsuleShape shape;
    shape.radius = 10.0;
    shape.segments = 40;
    shape.shaftRings = 20;
    shape.capRings = 4;
    return shape;
}

// The shaft's section as the capsule stores it: the polygon of its single-precision corners.
class Section {
public:
    // The corners are rounded to float and widened again, so that the integrals run over the
    // polygon the mesh really has. With unrounded corners the relative tolerances of 1e-9 below
    // would be at risk, since rounding to float shifts a coordinate by up to about 5e-8 of its
    // size.
    Section() {
        const CapsuleShape shape = LongBone();
        for (std::size_t i = 0; i < shape.segments; ++i) {
            const double angle = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(shape.segments);
            corners.emplace_back(static_cast<float>(shape.radius * std::cos(angle)),
                                 static_cast<float>(shape.radius * std::sin(angle)));
        }
    }

    // Where the line at height y enters and leaves the polygon.
    std::optional<std::pair<double, double>> Span(double y) const {
        // The limits start the wrong way round, so a height that meets no side leaves left above
        // right and is recognised below as having no span.
        double left = std::numeric_limits<double>::infinity(), right = -left;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % corners.size()];
            // The product is zero when the height passes through a corner, so both sides that
            // share the corner count; for a convex polygon the smallest and largest x still come
            // out right. Level sides are skipped because the interpolation divides by the
            // difference of the heights, and their ends are found through the neighbouring sides.
            if ((a.second - y) * (b.second - y) <= 0.0 && a.second != b.second) {
                const double x = a.first + (b.first - a.first) * (y - a.second) / (b.second - a.second);
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // Phrased as a negation so that a height that just touches a corner, where left equals
        // right, gives no span either.
        if (!(left < right)) {
            return std::nullopt;
        }
        return std::make_pair(left, right);
    }

    // The integral over y of f(left, right), split where the polygon's sides change and where its
    // right side crosses x = mark, each piece by three-point Gauss-Legendre quadrature (exact: f is
    // quadratic there; no point falls on a break, where f may jump).
    double Integrate(const std::function<double(double, double)>& f, double mark) const {
        // The breaks are gathered in corner order with repeats, since corners on the left and
        // right share heights; they are sorted afterwards and empty pieces are skipped.
        std::vector<double> breaks;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const auto& a = corners[i];
            const auto& b = corners[(i + 1) % corners.size()];
            breaks.push_back(a.second);
            // The strict sign leaves out a side that has an end exactly on the mark, as that
            // corner's height is a break already. A mark far outside the polygon, such as 1e9,
            // adds no break at all.
            if ((a.first - mark) * (b.first - mark) < 0.0) {
                // Linear interpolation along the side gives the height where it reaches x = mark.
                // For mark = 6 that is near y = 8 and y = -8 on the section of radius 10.
                breaks.push_back(a.second + (b.second - a.second) * (mark - a.first) / (b.first - a.first));
            }
        }
        std::sort(breaks.begin(), breaks.end());
        double total = 0.0;
        for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
            const double lo = breaks[i], hi = breaks[i + 1];
            if (!(hi > lo)) {
                continue;
            }
            auto at = [&](double y) {
                const auto span = Span(y);
                // A height without a span adds nothing, so the callbacks can count on left <
                // right.
                return span ? f(span->first, span->second) : 0.0;
            };
            const double mid = (lo + hi) / 2.0, half = (hi - lo) / 2.0, offset = half * std::sqrt(0.6);
            // The weights 5, 8 and 5 add up to 18, so a constant f = 1 gives half / 9 * 18 = hi -
            // lo, the length of the piece.
            total += half / 9.0 * (5.0 * at(mid - offset) + 8.0 * at(mid) + 5.0 * at(mid + offset));
        }
        return total;
    }

    // Corner 20 of 40, at x = -10: the point of the section farthest from a hinge at positive x,
    // where an opening is highest.
    std::pair<double, double> FarCorner() const { return corners[corners.size() / 2]; } // at angle pi

private:
    std::vector<std::pair<double, double>> corners;
};

// A planned cut from the planar planner, with the solid kept alive.
struct Planned {
    // The cut refers to the solid by raw pointer, so the two have to stay together. Moving the
    // struct is fine, because the owned mesh keeps its address when the unique_ptr moves; using
    // the cut after its Planned has gone would leave the pointer dangling.
    std::unique_ptr<MStlBase> solid;
    PlannedCut cut;
};

Planned Plan(const Kol::DataModel::HandlerMap& handlers, double thickness) {
    Planned planned;
    // The solid and the plane come from two separate calls on the same handlers, and they describe
    // one cut only as long as both get identical handlers. The plane runs through the middle of
    // the slab, half the thickness from either face.
    planned.solid = Kol::Planning::PlanarPlanner::Plan(handlers, thickness);
    const auto plane = Kol::Planning::PlanarPlanner::FitPlane(handlers);
    planned.cut.solid = planned.solid.get();
    planned.cut.plane = {plane.centroid, plane.normal};
    planned.cut.thickness = thickness;
    return planned;
}

// A level square slab 2 mm thick at z = 30 over x <= edge, covering the shaft's section but for
// the bone beyond x = edge: the bridge that a hinge cut leaves.
Planned HingeCut(double edge = 6.0, double z = 30.0, double halfWidth = 17.0) {
    // The defaults give x from -28 to 6 and y from -17 to 17, well past the shaft's radius of 10
    // on three sides, so the bone beyond x = 6 alone stays whole. An edge of 15 leaves no bridge,
    // and an edge of 3 with a half width of 3 makes a pocket that does not reach the surface.
    const double left = edge - 2.0 * halfWidth;
    return Plan({{L"A", {left, -halfWidth, z}},
                 {L"B", {edge, -halfWidth, z}},
                 {L"C", {edge, halfWidth, z}},
                 {L"D", {left, halfWidth, z}}},
                2.0);
}

// Compares the volume worked out from the stored mesh with the one reported for the piece.
// Rounding the corners moves the former, so callers pass a looser tolerance here than in their
// checks of the reported volumes themselves.
void ExpectStored(const Kol::Bone::CutPiece& piece, double tolerance, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*piece.mesh));
    EXPECT_NEAR(KolTest::SignedVolume(*piece.mesh), piece.volume, tolerance);
}

// GoogleTest builds the fixture anew for each test, so a test gets its own bone, together with the
// section of that same shape to integrate over.
class CorrectionTest : public ::testing::Test {
protected:
    std::unique_ptr<MStlBase> bone = SyntheticBone::Capsule(LongBone());
    Section section;
};

} // namespace

// --- opening wedge

TEST_F(CorrectionTest, OpenWedge_HingeAtTheSlabsEdge_GapOverlapAndHeightAsIntegrated) {
    const Planned planned = HingeCut();
    const double h = 1.0; // half the thickness
    // 45 degrees is the largest angle that an opening accepts, so the range is tried up to its
    // end.
    for (const double degrees : {2.5, 10.0, 45.0}) {
        SCOPED_TRACE(degrees);
        const double theta = Radians(degrees);
        // Neither an axis nor a side is given: the hinge has to be found from the cut, and the
        // part to move has to be chosen.
        const CorrectedBone result = Correction::OpenWedge(*bone, planned.cut, {degrees, {}, {}});
        // One fragment means that the bridge still holds the bone together, which an opening
        // needs.
        ASSERT_EQ(result.cut.fragments.size(), 1u);
        const double boneVolume = result.cut.boneVolume, removed = result.cut.removed.volume;

        // The hinge: the slab's edge x = 6 in the plane z = 30.
        EXPECT_TRUE(result.axisFound);
        EXPECT_NEAR(result.axis.point.x(), 6.0, 1e-5);
        EXPECT_NEAR(result.axis.point.z(), 30.0, 1e-5);
        // The direction of an axis may point either way along the line, so its absolute value is
        // compared.
        EXPECT_NEAR(std::abs(result.axis.direction.y()), 1.0, 1e-12);

        // For one height y the slab removes a strip 2h thick, from the left side of the bone to x
        // = 6 or to the right side if that comes first. The switch lies where the right side
        // crosses 6, so 6 is passed as the mark and no piece of the quadrature straddles it.
        const double kerf = section.Integrate(
            [&](double left, double right) { return 2.0 * h * std::max(0.0, std::min(right, 6.0) - left); }, 6.0);
        EXPECT_NEAR(removed, kerf, 1e-9 * kerf);
        // Each slice across the hinge: the kerf and the sector that the moved cut face sweeps,
        // from the hinge (or its nearest point) out to its corner at the far cortex.
        const double swept = section.Integrate(
            [&](double left, double right) {
                // The squared distance from the hinge to the outer corner of the cut face, by
                // Pythagoras: at left = -10 it is 16 * 16 + 1 = 257.
                const double far = (6.0 - left) * (6.0 - left) + h * h;
                // Where the bone reaches past the hinge, the sweep begins at the hinge itself.
                // Towards the rim the slice ends before x = 6, and the sweep begins at the slice's
                // own right corner.
                const double near = right >= 6.0 ? 0.0 : (6.0 - right) * (6.0 - right) + h * h;
                // The area of a ring sector, half the angle times the difference of the squared
                // radii. At 10 degrees and 257 it is about 0.0873 * 257 = 22.4 square millimetres.
                return theta / 2.0 * (far - near);
            },
            6.0);
        // The gap is the whole space between the two cut faces, so it includes the slab that was
        // cut away and not just what the turn adds.
        EXPECT_NEAR(result.gap.volume, kerf + swept, 1e-6 * (kerf + swept));
        // Beyond the hinge the two parts' bridges turn into each other: a wedge of the angle.
        const double overlap = section.Integrate(
            [&](double, double right) {
                // Two strips of width d = right - 6 that turn into each other by theta share a
                // kite of two right triangles, with legs d and d * tan(theta / 2), hence the area
                // d * d * tan(theta / 2). For d = 4 and 10 degrees that is about 1.4 square
                // millimetres.
                return right > 6.0 ? std::tan(theta / 2.0) * (right - 6.0) * (right - 6.0) : 0.0;
            },
            6.0);
        EXPECT_NEAR(result.hingeOverlap, overlap, 1e-6 * overlap);
        // Bone is neither made nor lost: the corrected solid counts the shared region once
        // although both parts fill it, so adding the overlap restores the volume that the cut
        // left.
        EXPECT_NEAR(result.corrected.volume + result.hingeOverlap, boneVolume - removed, 1e-9 * boneVolume);

        // The smaller part, below the cut, moved: its cut face at z = 29 turned down from the hinge.
        const auto [farX, farY] = section.FarCorner();
        // Horizontal offset of the far corner from the hinge, about -16; the height below is
        // worked out in coordinates centred on the hinge.
        const double dx = farX - 6.0;
        // The lower corner (dx, -h) turns to (dx cos + h sin, dx sin - h cos), and the height is
        // its distance from the upper face's corner (dx, h), which stays put. At 10 degrees the
        // difference is about (0.42, -4.76), so the gap is about 4.8 mm high.
        const double height = std::hypot(dx * std::cos(theta) + h * std::sin(theta) - dx,
                                         dx * std::sin(theta) - h * std::cos(theta) - h);
        EXPECT_NEAR(result.gapHeight, height, 1e-9 * height);
        EXPECT_LT(result.farEnd.z(), 0.0) << "the far end is the bottom of the bone";
        // The distance of a point from the axis does not change as it turns, so this radius holds
        // whether the far end is taken before or after the move.
        const double distance = std::hypot(result.farEnd.x() - 6.0, result.farEnd.z() - 30.0);
        const double moved = std::sqrt(result.displacement.x() * result.displacement.x() +
                                       result.displacement.y() * result.displacement.y() +
                                       result.displacement.z() * result.displacement.z());
        // A turn by theta moves a point at distance d along a chord of length 2 d sin(theta / 2),
        // not along the arc.
        EXPECT_NEAR(moved, 2.0 * distance * std::sin(theta / 2.0), 1e-9 * distance);
        EXPECT_GT(result.displacement.x(), 0.0) << "the lower end swings towards the hinge's side";

        // The tolerance is scaled by the whole bone's volume, since rounding acts on corners all
        // over the surface.
        const double tolerance = 1e-6 * boneVolume;
        ExpectStored(result.corrected, tolerance, "corrected");
        ExpectStored(result.fixed, tolerance, "fixed");
        ExpectStored(result.moved, tolerance, "moved");
        // The gap's sides are swept in half-degree steps: its file is a little smaller.
        ExpectStored(result.gap, 2e-5 * result.gap.volume, "gap");
        // The fixed and moved parts are measured before they are joined, so their volumes add up
        // without any overlap term.
        EXPECT_NEAR(result.fixed.volume + result.moved.volume, boneVolume - removed, 1e-7 * boneVolume);
    }
}

TEST_F(CorrectionTest, OpenWedge_MoveSideAndAnAxisBeyondTheBone_TheOtherPartMovesAndNothingOverlaps) {
    const Planned planned = HingeCut();
    // The axis lies in the cut's plane but at x = 10.5, outside the shaft of radius 10. The third
    // field of the request points up along z and so selects the upper part, which would not be the
    // choice by default.
    const double theta = Radians(8.0), h = 1.0, a = 10.5;
    OpeningRequest request{8.0, Kol::Bone::Axis{{a, 0.0, 30.0}, {0.0, 1.0, 0.0}}, Point3{0.0, 0.0, 1.0}};
    const CorrectedBone result = Correction::OpenWedge(*bone, planned.cut, request);
    // The flag tells a hinge worked out from the cut from one given in the request, and here it
    // was given.
    EXPECT_FALSE(result.axisFound);
    EXPECT_GT(result.farEnd.z(), 100.0) << "the upper part moved: its far end is the top of the bone";
    // Turning about a line outside the bone, the parts part along the bridge too: nothing is shared
    // and the corrected bone holds all the bone that the cut left.
    EXPECT_EQ(result.hingeOverlap, 0.0);
    const double boneVolume = result.cut.boneVolume;
    EXPECT_NEAR(result.corrected.volume, boneVolume - result.cut.removed.volume, 1e-9 * boneVolume);
    EXPECT_NEAR(KolTest::SignedVolume(*result.corrected.mesh), result.corrected.volume, 1e-6 * boneVolume);
    // The cut faces sweep from the end of the slab, 4.5 mm from the axis.
    const double kerf = result.cut.removed.volume;
    const double swept = section.Integrate(
        [&](double left, double right) {
            const double far = (a - left) * (a - left) + h * h;
            // The sweep stops at the slab's end, where the squared distance is 4.5 * 4.5 + 1 =
            // 21.25. The opening along the bridge between there and the axis is not counted as
            // gap, so the formula differs from the hinge case, in which the near distance is 0.
            const double near = right >= 6.0 ? (a - 6.0) * (a - 6.0) : (a - right) * (a - right) + h * h;
            return theta / 2.0 * (far - near);
        },
        6.0);
    EXPECT_NEAR(result.gap.volume, kerf + swept, 1e-6 * (kerf + swept));
    ExpectStored(result.gap, 2e-5 * result.gap.volume, "gap");
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*result.corrected.mesh));
}

TEST_F(CorrectionTest, OpenWedge_TiltedCuts_ClosedPiecesAndVolumesThatAddUp) {
    // Cuts tilted about both axes, with corners in single precision off any grid.
    for (const double tilt : {3.0, 17.0}) {
        SCOPED_TRACE(tilt);
        // The plane rises by the tilt along x and by a third of it along y: for 17 degrees that is
        // 17 and about 5.7. Neither slope is zero, so the hinge is no longer parallel to an axis
        // of coordinates.
        const double a = std::tan(Radians(tilt)), b = std::tan(Radians(tilt / 3.0));
        // The four corners are put on one common plane, so the plane fitted to the handlers is the
        // one meant here, up to rounding.
        auto at = [&](double x, double y) { return MMVector<double, 3>{x, y, 40.0 + a * x + b * y}; };
        const Planned planned =
            Plan({{L"A", at(-25.0, -15.0)}, {L"B", at(5.5, -15.0)}, {L"C", at(5.5, 15.0)}, {L"D", at(-25.0, 15.0)}},
                 1.5);
        // There is no closed formula for these cuts, so the test relies on the volume balance, on
        // closed meshes, and on signs that must hold: bone overlaps beyond a hinge inside it, and
        // the gap is larger than the slab.
        const CorrectedBone result = Correction::OpenWedge(*bone, planned.cut, {12.0, {}, {}});
        const double boneVolume = result.cut.boneVolume;
        EXPECT_NEAR(result.corrected.volume + result.hingeOverlap, boneVolume - result.cut.removed.volume,
                    1e-9 * boneVolume);
        EXPECT_GT(result.hingeOverlap, 0.0);
        EXPECT_GT(result.gap.volume, result.cut.removed.volume);
        ExpectStored(result.corrected, 1e-6 * boneVolume, "corrected");
        ExpectStored(result.moved, 1e-6 * boneVolume, "moved");
        ExpectStored(result.gap, 2e-5 * result.gap.volume, "gap");
    }
}

TEST_F(CorrectionTest, OpenWedge_HingeJustShortOfBoneCornersOnItsPlane_OnlyTheCutsCornersGoOnTheAxis) {
    // The ring at z = 30 lies in the cut's plane; the slab's edge passes 0.2 micrometres short of
    // two of its corners, which must keep their place rather than be drawn onto the hinge.
    const double corner = static_cast<float>(10.0 * std::cos(Radians(36.0)));
    // Coordinates are in millimetres, so 2e-4 is the 0.2 micrometres. It is far above the spacing
    // of floats near 8, about 1e-6, so the edge and the corners remain distinct points once
    // stored.
    const Planned planned = HingeCut(corner - 2e-4);
    const CorrectedBone result = Correction::OpenWedge(*bone, planned.cut, {10.0, {}, {}});
    const double boneVolume = result.cut.boneVolume;
    EXPECT_NEAR(result.corrected.volume + result.hingeOverlap, boneVolume - result.cut.removed.volume,
                1e-9 * boneVolume);
    ExpectStored(result.corrected, 1e-6 * boneVolume, "corrected");
    ExpectStored(result.fixed, 1e-6 * boneVolume, "fixed");
    ExpectStored(result.gap, 2e-5 * result.gap.volume, "gap");
}

TEST_F(CorrectionTest, OpenWedge_CutsWithoutAHingeAndBadRequests_RefusedSayingWhy) {
    const Planned hinge = HingeCut();
    // Spans x from -19 to 15, the full width of the shaft, so no bridge is left.
    const Planned across = HingeCut(15.0);         // reaches past the far cortex
    // Spans -3 to 3 both ways at half the shaft's height, with bone all round it.
    const Planned inside = HingeCut(3.0, 50.0, 3.0); // a pocket inside the shaft
    // 10 mm wide across the whole shaft: a bridge on either side.
    const Planned beside = Plan(
        {{L"A", {-40.0, -5.0, 50.0}}, {L"B", {40.0, -5.0, 50.0}}, {L"C", {40.0, 5.0, 50.0}}, {L"D", {-40.0, 5.0, 50.0}}},
        2.0);
    // The bone ends about 10 mm above z = 100, so a slab at 300 does not touch it.
    const Planned missing = HingeCut(6.0, 300.0);
    // The numbers in the messages follow from the cut's plane z = 30: a point at z = 35 is 5 mm
    // from it, and the direction (0, 1, 1) leaves it at 45 degrees. The axis through the cut lies
    // in that plane but runs through x = 0, where the slab has removed bone, instead of along the
    // bridge.
    const struct {
        const char* name;
        // A reference, so the cuts have to be named locals that outlive the table; a temporary
        // Planned here would take its solid with it.
        const Planned& planned;
        OpeningRequest request;
        const char* message;
    } cases[] = {
        {"separates", across, {10.0, {}, {}}, "the cut separates the bone into 2 fragments"},
        {"inside", inside, {10.0, {}, {}}, "the cut stays inside the bone"},
        {"two bridges", beside, {10.0, {}, {}}, "the cut leaves 2 bone bridges"},
        {"misses", missing, {10.0, {}, {}}, "the cut misses the bone"},
        {"angle 0", hinge, {0.0, {}, {}}, "the angle must be more than 0 and at most 45 degrees"},
        {"angle NaN", hinge, {std::nan(""), {}, {}}, "the angle must be more than 0"},
        {"angle 45.5", hinge, {45.5, {}, {}}, "at most 45 degrees; 45.5 is not"},
        {"negative angle", hinge, {-5.0, {}, {}}, "more than 0"},
        {"axis through the cut",
         hinge,
         {10.0, Kol::Bone::Axis{{0.0, 0.0, 30.0}, {0.0, 1.0, 0.0}}, {}},
         "the hinge axis crosses the cut"},
        {"zero axis", hinge, {10.0, Kol::Bone::Axis{{6.0, 0.0, 30.0}, {0.0, 0.0, 0.0}}, {}}, "no direction"},
        {"axis off the plane",
         hinge,
         {10.0, Kol::Bone::Axis{{6.0, 0.0, 35.0}, {0.0, 1.0, 0.0}}, {}},
         "its point is 5 mm from it"},
        {"axis across the plane",
         hinge,
         {10.0, Kol::Bone::Axis{{6.0, 0.0, 30.0}, {0.0, 1.0, 1.0}}, {}},
         "its direction leaves it at 45 degrees"},
        {"side along the plane", hinge, {10.0, {}, Point3{1.0, 0.0, 0.0}}, "a vector along the cut's plane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Correction::OpenWedge(*bone, c.planned.cut, c.request);
            // Records a failure without leaving the test, so the remaining cases still run. An
            // exception of another type is not caught here and fails the test, so a refusal has to
            // be a CorrectionError.
            ADD_FAILURE() << "not refused";
        } catch (const CorrectionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// --- closing wedge

namespace {

// Two cuts 1 mm thick at +-half degrees about the line x = apex, z = 30 (along y), over x < apex.
std::pair<Planned, Planned> WedgeCuts(double apex, double halfDegrees) {
    // Rise per millimetre away from the apex. At 5 degrees the far edge, 34 mm away, lies 34 *
    // 0.0875 = 2.97 mm above or below z = 30.
    const double slope = std::tan(Radians(halfDegrees));
    auto cut = [&](double sign) {
        // The height is 30 at x = apex for either sign, so the middle planes of both cuts meet in
        // that line and open towards negative x.
        auto at = [&](double x, double y) { return MMVector<double, 3>{x, y, 30.0 + sign * (apex - x) * slope}; };
        return Plan({{L"A", at(apex - 34.0, -17.0)},
                     {L"B", at(apex, -17.0)},
                     {L"C", at(apex, 17.0)},
                     {L"D", at(apex - 34.0, 17.0)}},
                    1.0);
    };
    // The rising cut comes first and the falling one second; callers unpack them as upper and
    // lower.
    return {cut(1.0), cut(-1.0)};
}

} // namespace

TEST_F(CorrectionTest, CloseWedge_TwoCutsMeetingInTheBone_TheWedgeRemovedAndClosedByTheirAngle) {
    // The planes meet at x = 2 with 10 degrees between them. The outer faces lie half a thickness
    // further out, and 0.5 / sin(5 degrees) = 5.74 moves their meeting line to x = 7.74, still
    // inside the bone of radius 10; that line, not x = 2, is the hinge.
    const auto [upper, lower] = WedgeCuts(2.0, 5.0);
    const CorrectedBone result = Correction::CloseWedge(*bone, upper.cut, lower.cut, std::nullopt);
    // The angle of the wedge as cut: its second face is stored in single precision.
    EXPECT_NEAR(result.degrees, 10.0, 1e-6);
    // The cut faces, half a millimetre outside the planes, meet beyond the planes' line.
    const double apex = 2.0 + 0.5 / std::sin(Radians(5.0));
    EXPECT_NEAR(result.axis.point.x(), apex, 1e-6);
    EXPECT_NEAR(result.axis.point.z(), 30.0, 1e-6);
    EXPECT_NEAR(std::abs(result.axis.direction.y()), 1.0, 1e-12);
    const double slope = std::tan(Radians(5.0));
    // At a distance s from the hinge the wedge is 2 * slope * s high, and integrating from the
    // near end to the far end gives slope times the difference of the squares. At left = -10 that
    // is 0.0875 * 17.74 * 17.74, about 27.5 square millimetres.
    const double wedge = section.Integrate(
        [&](double left, double right) {
            // Past the hinge no bone is taken out, so the slice ends there or at the bone's right
            // side. The mark passed below is the same x, which keeps this switch on a break.
            const double end = std::min(right, apex);
            return end > left ? slope * ((apex - left) * (apex - left) - (apex - end) * (apex - end)) : 0.0;
        },
        apex);
    EXPECT_NEAR(result.cut.removed.volume, wedge, 1e-7 * wedge);
    const double boneVolume = result.cut.boneVolume;
    // Unlike an opening, a closed wedge presses no bone together, so the balance has no overlap
    // term.
    EXPECT_NEAR(result.corrected.volume, boneVolume - wedge, 1e-9 * boneVolume);
    // The gap piece still carries a mesh, but one without triangles, so callers can read it
    // without a null check here.
    EXPECT_EQ(result.gap.mesh->hybrid->GetTriangleCount(), 0u);
    const double tolerance = 1e-6 * boneVolume;
    ExpectStored(result.corrected, tolerance, "corrected");
    ExpectStored(result.fixed, tolerance, "fixed");
    ExpectStored(result.moved, tolerance, "moved");
    // The cut faces meet: the joined bone is one solid, its volume the two parts'.
    EXPECT_NEAR(result.fixed.volume + result.moved.volume, result.corrected.volume, 1e-7 * boneVolume);
    const double distance = std::hypot(result.farEnd.x() - apex, result.farEnd.z() - 30.0);
    // The component along y is left out because the axis runs along y and a turn about it does not
    // move points that way.
    const double moved = std::sqrt(result.displacement.x() * result.displacement.x() +
                                   result.displacement.z() * result.displacement.z());
    // Uses the angle found in the result rather than a round 10 degrees: the two may differ by up
    // to 1e-6, which is more than this tolerance would forgive.
    EXPECT_NEAR(moved, 2.0 * distance * std::sin(Radians(result.degrees / 2.0)), 1e-9 * distance);
}

TEST_F(CorrectionTest, CloseWedge_CutsThatMeetNoHingeInTheBone_Refused) {
    const auto [upper, lower] = WedgeCuts(2.0, 5.0);
    // By the same sum as for the accepted wedge, the faces meet at x = 12 + 5.74, well outside the
    // radius of 10.
    const auto [farUpper, farLower] = WedgeCuts(12.0, 5.0); // the faces meet beyond the far cortex
    // Twice 25 degrees makes 50, above the limit of 45, although the faces would meet inside the
    // bone.
    const auto [wideUpper, wideLower] = WedgeCuts(2.0, 25.0);
    // The second cut on the far side of the line where the planes meet.
    const Planned opposite = Plan({{L"A", {2.0, -17.0, 30.0}},
                                   {L"B", {36.0, -17.0, 30.0 - 34.0 * std::tan(Radians(5.0))}},
                                   {L"C", {36.0, 17.0, 30.0 - 34.0 * std::tan(Radians(5.0))}},
                                   {L"D", {2.0, 17.0, 30.0}}},
                                  1.0);
    // Both cuts are level, at z = 30 and z = 40, so their planes have no common line to turn
    // about.
    const Planned level = HingeCut(6.0, 30.0), higher = HingeCut(6.0, 40.0);
    const struct {
        const char* name;
        // References into the Planned locals above, which keep the solids alive while the table is
        // in use.
        const PlannedCut& first;
        const PlannedCut& second;
        const char* message;
    } cases[] = {
        {"parallel", level.cut, higher.cut, "the planes of the two cuts are parallel"},
        {"outside", farUpper.cut, farLower.cut, "the cut faces meet outside the bone"},
        {"too wide", wideUpper.cut, wideLower.cut, "the cuts meet at 50 degrees; a closing wedge is at most 45"},
        {"opposite sides", lower.cut, opposite.cut, "they lie on opposite sides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Correction::CloseWedge(*bone, c.first, c.second, std::nullopt);
            ADD_FAILURE() << "not refused";
        } catch (const CorrectionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// --- rigid motion

TEST(RigidMotionTest, RotationsAndTranslations_ComposeInOrderAndQuarterTurnsAreExact) {
    // The direction has length 2, so the test also needs the rotation to normalise it. Relative to
    // the axis point the input is (1, 0), a quarter turn makes it (0, 1), and adding the point
    // back gives (1, 1, 5). Plain cosines and sines would leave a remainder near 6e-17 for 90
    // degrees, hence the exact comparison.
    const RigidMotion quarter = RigidMotion::Rotation({1.0, 0.0, 0.0}, {0.0, 0.0, 2.0}, 90.0);
    const auto turned = quarter.Apply({2.0, 0.0, 5.0});
    EXPECT_EQ(turned, (Point3{1.0, 1.0, 5.0}));
    // Then applies the left motion first and its argument second: the turn gives (1, 1, 5) and the
    // shift brings z to 0.
    const RigidMotion both = quarter.Then(RigidMotion::Translation({0.0, 0.0, -5.0}));
    EXPECT_EQ(both.Apply({2.0, 0.0, 5.0}), (Point3{1.0, 1.0, 0.0}));
    const RigidMotion other = RigidMotion::Translation({0.0, 0.0, -5.0}).Then(quarter);
    EXPECT_EQ(other.Apply({2.0, 0.0, 5.0}), (Point3{1.0, 1.0, 0.0})) << "a turn about z commutes with a shift along z";
    // A third of a turn about the diagonal passes the coordinate axes round in a circle, x to y to
    // z, so (1, 0, 0) ends at (0, 1, 0).
    const RigidMotion third = RigidMotion::Rotation({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, 120.0);
    const auto cycled = third.Apply({1.0, 0.0, 0.0});
    EXPECT_NEAR(cycled.y(), 1.0, 1e-15);
    const RigidMotion back = RigidMotion::FromMatrix(third.Matrix());
    // The round trip has to return the same numbers bit for value, so reading a matrix may not
    // re-orthogonalise or otherwise adjust one that is accepted.
    EXPECT_EQ(back.Matrix(), third.Matrix());
}

TEST(RigidMotionTest, MatricesThatAreNoRigidMotion_RefusedSayingWhy) {
    const struct {
        const char* name;
        // Sixteen values row by row: the fourth of each of the first three rows is the shift, and
        // the last row must be 0, 0, 0, 1.
        std::array<double, 16> rows;
        const char* message;
    } cases[] = {
        {"scaling", {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "is not a rotation"},
        {"mirror", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "mirrors"},
        {"projective", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1}, "last row"},
        {"not finite", {1, 0, 0, std::nan(""), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "not finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            RigidMotion::FromMatrix(c.rows);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // A zero vector cannot be normalised, so there is no axis to turn about.
    EXPECT_THROW(RigidMotion::Rotation({0, 0, 0}, {0, 0, 0}, 10.0), std::invalid_argument);
}

// --- osteotomy correct, transform and render --corrected, end to end

namespace {

// Runs the program as a separate process on a bone written to a temporary folder, and judges it by
// exit status, output streams and files. The results folder is named but not created, so a test
// starts without one.
class CorrectToolTest : public ::testing::Test {
protected:
    void SetUp() override { Kol::MeshIO::MeshFile::Write(bonePath, *SyntheticBone::Capsule(LongBone())); }

    static KolTest::ToolRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A planar osteotomy over the corners (x, y) at heights z, added to the plan.
    QString AddCut(const QString& plan, const std::vector<std::array<double, 3>>& corners, double thickness,
                   bool append = false) const {
        // The thickness is formatted with Qt's default of six significant digits, enough for the
        // round values used here.
        QStringList arguments{"create", "-o", plan, "--type", "Planar", "--thickness", QString::number(thickness)};
        // Without append an existing plan of that name is replaced; with it the osteotomy goes in
        // after those already in the plan, so the order of the calls sets the indices.
        arguments << (append ? "--append" : "--force");
        // There are four names, so a caller may pass at most four corners.
        const char* names[] = {"A", "B", "C", "D"};
        for (std::size_t i = 0; i < corners.size(); ++i) {
            // Seventeen significant digits bring a double back unchanged from text, so a sloping
            // corner such as 30 + 34 * t reaches the tool exactly.
            arguments << "--handler"
                      << QStringLiteral("%1=%2,%3,%4")
                             .arg(names[i])
                             .arg(corners[i][0], 0, 'g', 17)
                             .arg(corners[i][1], 0, 'g', 17)
                             .arg(corners[i][2], 0, 'g', 17);
        }
        // A failure is recorded but the path is still returned, so a test goes on and its later
        // steps may fail as well.
        EXPECT_EQ(Osteotomy(arguments).exitCode, 0);
        return plan;
    }

    // The hinge cut of the module tests: a level slab 2 mm thick at z = 30 over x <= 6.
    QString HingePlan() const {
        return AddCut(Path("hinge.xml"), {{-28, -17, 30}, {6, -17, 30}, {6, 17, 30}, {-28, 17, 30}}, 2.0);
    }

    static QJsonObject Json(const KolTest::ToolRun& run) { return KolTest::JsonOutput(run); }
    static QByteArray Bytes(const QString& path) { return KolTest::FileBytes(path); }

    // Counts the pixels that meet a colour condition, which lets a test ask whether something is
    // visible without fixing where it is drawn.
    static int Pixels(const QImage& image, const std::function<bool(const QColor&)>& wanted) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                count += wanted(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return count;
    }

    // Members are initialised in the order of their declaration, so dir has to stay ahead of the
    // two paths that are derived from it.
    QTemporaryDir dir;
    QString bonePath = dir.filePath(QStringLiteral("bone.stl"));
    QString results = dir.filePath(QStringLiteral("corrected"));
};

// Reads the file back from disk and holds it against the JSON report: same number of triangles, a
// closed and oriented surface, and a volume within the tolerance that rounding to file precision
// needs.
void ExpectFileAsReported(const QJsonObject& piece, double tolerance) {
    SCOPED_TRACE(piece["file"].toString().toStdString());
    const auto mesh = Kol::MeshIO::MeshFile::Read(piece["file"].toString());
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*mesh));
    EXPECT_EQ(piece["triangles"].toInt(), static_cast<int>(mesh->hybrid->GetTriangleCount()));
    EXPECT_NEAR(KolTest::SignedVolume(*mesh), piece["volume"].toDouble(), tolerance);
}

} // namespace

TEST_F(CorrectToolTest, CorrectOpen_FilesAsReportedAndEarlierResultsReplacedOnlyWithForce) {
    const QString plan = HingePlan();
    const KolTest::ToolRun run = Osteotomy({"correct", plan, bonePath, "-o", results, "--open", "10", "--json"});
    // The rest of the test reads the output of this run, so there is no point in going on after a
    // failure.
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject json = Json(run);
    const QJsonObject correction = json["correction"].toObject();
    EXPECT_EQ(correction["kind"].toString(), "open");
    EXPECT_EQ(correction["angle"].toDouble(), 10.0);
    EXPECT_TRUE(correction["axis"].toObject()["found"].toBool());
    EXPECT_EQ(correction["axis"].toObject()["point"].toArray()[0].toDouble(), 6.0);
    const double bone = json["bone"].toObject()["volume"].toDouble();
    const double removed = json["removed"].toObject()["volume"].toDouble();
    EXPECT_TRUE(json["removed"].toObject()["file"].isNull()) << "an opening takes nothing out beyond the cut";
    const QJsonObject corrected = json["corrected"].toObject();
    // The same balance as in the module tests, now on the numbers that went through the JSON
    // report.
    EXPECT_NEAR(corrected["volume"].toDouble() + json["hingeOverlap"].toDouble(), bone - removed, 1e-9 * bone);
    for (const char* piece : {"corrected", "fixed", "moved"}) {
        ExpectFileAsReported(json[piece].toObject(), 1e-6 * bone);
    }
    const QJsonObject gap = json["gap"].toObject();
    ExpectFileAsReported(gap, 2e-5 * gap["volume"].toDouble());
    // The cut alone is 2 mm thick, so any real opening is higher than that at the far side.
    EXPECT_GT(gap["height"].toDouble(), 2.0);
    // The listing has to match exactly, so a leftover of the staging or a file for the removed
    // piece would fail it. The names come back sorted, hence the order.
    EXPECT_EQ(QDir(results).entryList(QDir::Files),
              QStringList({"corrected.stl", "fixed.stl", "gap.stl", "moved.stl"}));

    // Kept to show that the refused run leaves the file alone; the second run asks for 20 degrees,
    // so a replacement would change the bytes.
    const QByteArray first = Bytes(QDir(results).filePath("corrected.stl"));
    const KolTest::ToolRun again = Osteotomy({"correct", plan, bonePath, "-o", results, "--open", "20"});
    EXPECT_EQ(again.exitCode, 1) << again;
    EXPECT_TRUE(again.err.contains("holds the results of an earlier correction (corrected.stl, fixed.stl, "
                                   "moved.stl, gap.stl); --force replaces them"))
        << again;
    EXPECT_EQ(Bytes(QDir(results).filePath("corrected.stl")), first);
    const KolTest::ToolRun text = Osteotomy({"correct", plan, bonePath, "-o", results, "--open", "20", "--force"});
    ASSERT_EQ(text.exitCode, 0) << text;
    EXPECT_TRUE(text.out.contains("opening wedge of 20 degrees about the hinge through (6, ")) << text;
    EXPECT_TRUE(text.out.contains(" pressed together at the hinge)")) << text;
    EXPECT_TRUE(text.out.contains("mm high at the cortex opposite the hinge")) << text;
    // The larger angle must give other bytes, which proves that --force did replace the file.
    EXPECT_NE(Bytes(QDir(results).filePath("corrected.stl")), first);
}

TEST_F(CorrectToolTest, CorrectResultsFolder_ReplacedAsOneSetAndKeptApartFromOtherFiles) {
    const QString plan = HingePlan();
    const QStringList correct{"correct", plan, bonePath, "-o", results, "--open", "10"};
    // Lists dot entries beside the results folder, where an interrupted run leaves its staged set.
    // QDir::Hidden is needed because such names are otherwise left out.
    const auto hidden = [this] {
        return QDir(dir.path()).entryList(QStringList{".*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    // Stopped as a kill would once the new set is staged: the folder is not there yet, and the next
    // correction clears what was left.
    const KolTest::ToolRun stopped =
        KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), correct, {"KOL_TEST_CUT_STOP_AT=staged"});
    EXPECT_EQ(stopped.exitCode, 86) << stopped;
    EXPECT_FALSE(QFileInfo::exists(results));
    // Works without --force, because the interrupted run never put a results folder in place.
    const KolTest::ToolRun first = Osteotomy(correct);
    ASSERT_EQ(first.exitCode, 0) << first;
    EXPECT_TRUE(first.err.contains("an earlier correction into this folder was interrupted")) << first;
    EXPECT_TRUE(hidden().isEmpty()) << hidden().join(", ").toStdString();
    // A replacement stopped before it is put in place leaves the earlier set whole.
    const QByteArray earlier = Bytes(QDir(results).filePath("gap.stl"));
    QStringList replace = correct;
    replace << "--force";
    // Turns the angle from 10 into 20, so a set that was replaced by mistake would be seen in the
    // bytes of the gap.
    replace[replace.indexOf("10")] = "20";
    const KolTest::ToolRun again =
        KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), replace, {"KOL_TEST_CUT_STOP_AT=staged"});
    EXPECT_EQ(again.exitCode, 86) << again;
    EXPECT_EQ(Bytes(QDir(results).filePath("gap.stl")), earlier);
    // A folder with other files (here a cut's) is not a correction's to replace.
    const QString cutFolder = Path("cut");
    ASSERT_EQ(Osteotomy({"cut", plan, bonePath, "-o", cutFolder}).exitCode, 0);
    // --force covers a folder that holds a correction's results and nothing else; here it must not
    // let the tool delete the files of a cut.
    const KolTest::ToolRun mixed = Osteotomy({"correct", plan, bonePath, "-o", cutFolder, "--open", "10", "--force"});
    EXPECT_EQ(mixed.exitCode, 1) << mixed;
    EXPECT_TRUE(mixed.err.contains("holds files that are not a correction's results (cut.json, fragment-1.stl")) << mixed;
    // The bone among the results would be replaced by them.
    QFile::copy(bonePath, QDir(results).filePath("moved.stl"));
    const KolTest::ToolRun input = Osteotomy({"correct", plan, QDir(results).filePath("moved.stl"), "-o", results,
                                              "--open", "10", "--force"});
    // --force does not lift this refusal either.
    EXPECT_EQ(input.exitCode, 1) << input;
    EXPECT_TRUE(input.err.contains("the input is one of the correction's result files")) << input;
}

TEST_F(CorrectToolTest, CorrectClose_TheWedgeBetweenTwoCutsTakenOutAndClosed) {
    const QString plan = Path("wedge.xml");
    const double t = std::tan(Radians(5.0));
    // The upper cut rises 34 * t = 2.97 mm towards x = -32, and the lower one falls as much; they
    // meet at x = 2, z = 30.
    AddCut(plan, {{-32, -17, 30 + 34 * t}, {2, -17, 30}, {2, 17, 30}, {-32, 17, 30 + 34 * t}}, 1.0);
    AddCut(plan, {{-32, -17, 30 - 34 * t}, {2, -17, 30}, {2, 17, 30}, {-32, 17, 30 - 34 * t}}, 1.0, true);
    const KolTest::ToolRun run = Osteotomy({"correct", plan, bonePath, "-o", results, "--close", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject json = Json(run);
    EXPECT_EQ(json["correction"].toObject()["kind"].toString(), "close");
    // Without --index, closing takes both osteotomies of the plan, in the order in which they were
    // added.
    EXPECT_EQ(json["correction"].toObject()["osteotomies"].toArray(), QJsonArray({0, 1}));
    EXPECT_NEAR(json["correction"].toObject()["angle"].toDouble(), 10.0, 1e-6);
    const double bone = json["bone"].toObject()["volume"].toDouble();
    const QJsonObject removed = json["removed"].toObject();
    // The removed piece counts the whole wedge, the two slabs and the bone between them, so no
    // other term is needed.
    EXPECT_NEAR(json["corrected"].toObject()["volume"].toDouble(), bone - removed["volume"].toDouble(), 1e-9 * bone);
    EXPECT_TRUE(KolTest::IsClosedAndOriented(*Kol::MeshIO::MeshFile::Read(removed["file"].toString())));
    ExpectFileAsReported(json["corrected"].toObject(), 1e-6 * bone);
    EXPECT_TRUE(json["gap"].isNull());
    // The hinge is at z = 30 and the bone reaches below z = 0, so even its nearer end is some 40
    // mm away: 2 * 40 * sin(5 degrees) is about 7 mm.
    EXPECT_GT(json["moved"].toObject()["distance"].toDouble(), 5.0);
}

TEST_F(CorrectToolTest, CorrectClose_AThinWedgeThatRoundingWouldChange_WrittenInDoublePrecision) {
    // Two thin cuts a fifth of a degree apart: a wedge some 0.04 mm thick, which single precision
    // would change by more than a millionth of its volume.
    const QString plan = Path("thin.xml");
    // The half angle. The faces are 0.005 mm outside the planes and meet 0.005 / sin(0.1 degrees)
    // = 2.9 mm past x = 2, so the hinge is near x = 4.9 and inside the bone.
    const double t = std::tan(Radians(0.1));
    AddCut(plan, {{-32, -17.3, 30 + 34 * t}, {2, -17.3, 30}, {2, 17.1, 30}, {-32, 17.1, 30 + 34 * t}}, 0.01);
    AddCut(plan, {{-32, -17.3, 30 - 34 * t}, {2, -17.3, 30}, {2, 17.1, 30}, {-32, 17.1, 30 - 34 * t}}, 0.01, true);
    const KolTest::ToolRun run = Osteotomy({"correct", plan, bonePath, "-o", results, "--close", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject removed = Json(run)["removed"].toObject();
    // The format follows the precision: the binary STL used for the other pieces holds floats, so
    // the wedge goes to a PLY file, and no STL of it may remain beside that.
    EXPECT_EQ(removed["file"].toString(), QDir(results).filePath("removed.ply"));
    EXPECT_FALSE(QFileInfo::exists(QDir(results).filePath("removed.stl")));
    // The PLY header is text even when the body is binary, so the type of the coordinates can be
    // found by searching the bytes.
    EXPECT_TRUE(Bytes(removed["file"].toString()).contains("property double x"));
    const auto mesh = Kol::MeshIO::MeshFile::Read(removed["file"].toString());
    EXPECT_GT(mesh->hybrid->GetTriangleCount(), 0u);
    // Read back by the tool, the wedge is a bone it checks and cuts like any other.
    const KolTest::ToolRun checked = Osteotomy({"bone", removed["file"].toString(), "--json"});
    ASSERT_EQ(checked.exitCode, 0) << checked;
    EXPECT_TRUE(Json(checked)["solid"].toBool()) << checked;
    const QString across = AddCut(Path("across-wedge.xml"), {{-15, -20, 25}, {-15, 20, 25}, {-15, 20, 35}, {-15, -20, 35}}, 1);
    const KolTest::ToolRun recut = Osteotomy({"cut", across, removed["file"].toString(), "-o", Path("recut")});
    EXPECT_EQ(recut.exitCode, 0) << recut;
    // A later correction replaces the set whole, whichever precision its wedge takes.
    const KolTest::ToolRun again = Osteotomy({"correct", plan, bonePath, "-o", results, "--close", "--force"});
    // Replacing works with removed.ply in the folder, so the tool has to recognise that name as
    // one of a correction's results.
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(again.out.contains("removed.ply")) << again;
}

TEST_F(CorrectToolTest, CorrectRefusals_ExitStatusAndMessageAndNothingWritten) {
    const QString hinge = HingePlan();
    // Spans x from -20 to 15, past the shaft on both sides, so this cut separates the bone.
    const QString across = AddCut(Path("across.xml"), {{-20, -17, 30}, {15, -17, 30}, {15, 17, 30}, {-20, 17, 30}}, 2);
    // Two cuts at +-5 degrees whose faces meet beyond the far cortex.
    const QString outside = Path("outside.xml");
    const double t = std::tan(Radians(5.0));
    AddCut(outside, {{-22, -17, 30 + 34 * t}, {12, -17, 30}, {12, 17, 30}, {-22, 17, 30 + 34 * t}}, 1.0);
    AddCut(outside, {{-22, -17, 30 - 34 * t}, {12, -17, 30}, {12, 17, 30}, {-22, 17, 30 - 34 * t}}, 1.0, true);
    const QString wedge = Path("wedge.xml");
    AddCut(wedge, {{-32, -17, 30 + 34 * t}, {2, -17, 30}, {2, 17, 30}, {-32, 17, 30 + 34 * t}}, 1.0);
    AddCut(wedge, {{-32, -17, 30 - 34 * t}, {2, -17, 30}, {2, 17, 30}, {-32, 17, 30 - 34 * t}}, 1.0, true);
    // Taken once the plans are written and before the first run, hidden entries included, so that
    // a staging folder left by a refused run would show up as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const struct {
        const char* name;
        QStringList arguments;
        // Status 1 stands for a request that was understood but refused, such as an angle out of
        // range; status 2 stands for a command line put together wrongly, such as a missing or
        // repeated option.
        int exitCode;
        const char* message;
    } cases[] = {
        {"angle 0", {hinge, "--open", "0"}, 1, "--open 0: the opening angle must be more than 0 and at most 45"},
        {"angle NaN", {hinge, "--open", "nan"}, 1, "--open \"nan\" is not a finite number"},
        {"angle 50", {hinge, "--open", "50"}, 1, "--open 50: the opening angle must be more than 0 and at most 45"},
        {"decimal comma", {hinge, "--open", "7,5"}, 1, "write decimals with a point"},
        {"separating cut", {across, "--open", "10"}, 1, "osteotomy 0 on " },
        {"zero hinge axis", {hinge, "--open", "10", "--hinge-axis", "6,0,30", "0,0,0"}, 1, "the direction is zero"},
        {"hinge axis across the cut",
         {hinge, "--open", "10", "--hinge-axis", "0,0,30", "0,1,0"},
         1,
         "the hinge axis crosses the cut"},
        {"zero move side", {hinge, "--open", "10", "--move-side", "0,0,0"}, 1, "the vector is zero"},
        {"hinge axis short of a value", {hinge, "--open", "10", "--hinge-axis", "6,0,30"}, 2, "takes 2 arguments"},
        {"open and close", {hinge, "--open", "10", "--close"}, 2, "give --open DEG or --close"},
        {"neither", {hinge}, 2, "give --open DEG or --close"},
        {"close with one cut", {hinge, "--close"}, 2, "--close takes two"},
        {"hinge axis with close", {hinge, "--close", "--hinge-axis", "6,0,30", "0,1,0"}, 2, "--hinge-axis is for --open"},
        {"open given twice", {hinge, "--open", "5", "--open", "6"}, 2, "--open is given 2 times (5, 6); give it once"},
        {"two osteotomies to open", {wedge, "--open", "5", "--index", "0", "--index", "1"}, 2, "give --index once"},
        {"close where the faces meet outside the bone", {outside, "--close"}, 1, "the cut faces meet outside the bone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments{"correct"};
        // The first argument of a row is its plan, which goes ahead of the bone; the others follow
        // the output folder.
        arguments << c.arguments.front() << bonePath << "-o" << results << c.arguments.mid(1);
        const KolTest::ToolRun run = Osteotomy(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << run;
        // Standard output has to stay empty on a refusal, so a script that reads it gets no
        // partial result.
        EXPECT_TRUE(run.out.isEmpty()) << run;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
            << "nothing is written or left behind";
    }
    // The table row checks how the message begins, naming the osteotomy; this run checks the
    // reason further on.
    const KolTest::ToolRun separating = Osteotomy({"correct", across, bonePath, "-o", results, "--open", "10"});
    EXPECT_TRUE(separating.err.contains("the cut separates the bone into 2 fragments")) << separating;
}

TEST_F(CorrectToolTest, Transform_MovesInOrderAndCollisionsGiveExitThreeWithTheFileWritten) {
    const QString moved = Path("moved.stl");
    // A quarter turn about x through the bone's middle lays it across itself; then 5 mm along y.
    const KolTest::ToolRun run = Osteotomy({"transform", bonePath, "-o", moved, "--rotate", "90", "--axis", "0,0,50",
                                            "1,0,0", "--translate", "0,5,0", "--check-against", bonePath, "--json"});
    // Status 3 is kept apart from a refusal: the move was carried out and the file written, but
    // the moved mesh runs into the other one.
    EXPECT_EQ(run.exitCode, 3) << run;
    EXPECT_TRUE(run.err.contains(moved + ": the moved mesh collides with " + bonePath + " (")) << run;
    // Two shafts crossing at right angles: at each x they share a square of the section's width.
    const double shared = Section().Integrate(
        [](double left, double right) { return (right - left) * (right - left); }, 1e9);
    const QJsonObject crossing = Json(run)["checks"].toArray()[0].toObject();
    EXPECT_NEAR(crossing["volume"].toDouble(), shared, 1e-6 * shared);
    EXPECT_TRUE(crossing["collides"].toBool());
    const auto original = SyntheticBone::Capsule(LongBone());
    // The same two moves in the same order through the library. The file has to match bit for bit,
    // so the tool must combine the moves before it rounds, just as Then does.
    const auto expected = RigidMotion::Rotation({0, 0, 50}, {1, 0, 0}, 90)
                              .Then(RigidMotion::Translation({0, 5, 0}))
                              .Apply(*original);
    ASSERT_TRUE(QFileInfo::exists(moved)) << "the moved mesh is written all the same";
    EXPECT_TRUE(Kol::MeshIO::MeshFile::Read(moved)->hybrid->IsBitwiseEqual(*expected->hybrid));
    // Shifted 25 mm aside, the shafts of radius 10 keep apart.
    const QJsonObject json = [&] {
        const KolTest::ToolRun checked = Osteotomy({"transform", bonePath, "-o", moved, "--force", "--translate",
                                                    "25,0,0", "--check-against", bonePath, "--json"});
        EXPECT_EQ(checked.exitCode, 0) << checked;
        return Json(checked);
    }();
    const QJsonObject check = json["checks"].toArray()[0].toObject();
    // Exactly zero is right here: the axes are 25 mm apart and the radii add up to 20, so the
    // shafts share nothing.
    EXPECT_EQ(check["volume"].toDouble(), 0.0);
    EXPECT_FALSE(check["collides"].toBool());
    // The matrix is listed row by row, so element 3 is the end of the first row, the shift along
    // x.
    EXPECT_EQ(json["matrix"].toArray()[3].toDouble(), 25.0);

    // The file of the accepted run, to be compared after each refusal.
    const QByteArray kept = Bytes(moved);
    // For the range case, each shift of 3.4e38 fits in a float, whose largest value is about
    // 3.403e38, but their sum of 6.8e38 does not. The check therefore has to look at the combined
    // move, worked out in double.
    const struct {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* message;
    } refused[] = {
        {"scaling", {"--matrix", "2,0,0,0", "0,1,0,0", "0,0,1,0", "0,0,0,1"}, 1, "is not a rotation"},
        {"mirror", {"--matrix", "-1,0,0,0", "0,1,0,0", "0,0,1,0", "0,0,0,1"}, 1, "mirrors"},
        {"rotate without axis", {"--rotate", "5"}, 2, "each --rotate DEG takes its --axis"},
        {"zero axis", {"--rotate", "5", "--axis", "0,0,0", "0,0,0"}, 1, "the direction is zero"},
        {"no move", {}, 2, "give the move"},
        {"angle not a number", {"--rotate", "nan", "--axis", "0,0,0", "0,0,1"}, 1, "--rotate \"nan\" is not a finite number"},
        {"beyond single precision",
         {"--translate", "3.4e38,0,0", "--translate", "3.4e38,0,0"},
         1,
         "the move takes the mesh out of range: corner 1 of triangle 1 moves to (6.8e+38, "},
        {"output given twice", {"--translate", "1,0,0", "-o", Path("other.stl")}, 2, "is given 2 times"},
        {"open mesh to check", {"--translate", "1,0,0", "--check-against", Path("open.stl")}, 1, "is not closed"},
    };
    std::vector<float> open = MStlHybrid::Soup(*original->hybrid).Data();
    // Nine floats are one triangle, so dropping them leaves a hole and the mesh is no longer
    // closed. The file has to be written before the loop, since a row of the table already names
    // it.
    open.resize(open.size() - 9);
    auto openMesh = std::make_unique<MStlBase>();
    openMesh->hybrid->SetStandardData(open);
    Kol::MeshIO::MeshFile::Write(Path("open.stl"), *openMesh);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // --force is given to every case, so that none is refused merely because the output
        // exists.
        const KolTest::ToolRun r = Osteotomy(QStringList{"transform", bonePath, "-o", moved, "--force"} << c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << r;
        EXPECT_TRUE(r.err.contains(c.message)) << r;
        EXPECT_EQ(Bytes(moved), kept) << "nothing is written";
    }
}

TEST_F(CorrectToolTest, RenderAndViewCorrected_TheMovedPartAndTheGapInTheirOwnColours) {
    const QString plan = HingePlan();
    ASSERT_EQ(Osteotomy({"correct", plan, bonePath, "-o", results, "--open", "20"}).exitCode, 0);
    const QString picture = Path("corrected.png");
    const KolTest::ToolRun run = Osteotomy({"render", plan, "--corrected", results, "--view", "coronal", "-o", picture});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QImage image(picture);
    // The conditions ask for a clear lead of one colour over the others rather than exact values,
    // because shading changes the brightness from pixel to pixel.
    EXPECT_GT(Pixels(image, [](const QColor& c) { return c.blue() > c.red() + 60 && c.blue() > c.green() + 20; }),
              1000)
        << "the moved part";
    EXPECT_GT(Pixels(image, [](const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 40; }),
              200)
        << "the gap";
    const KolTest::ToolRun missing =
        Osteotomy({"render", plan, "--corrected", Path("none"), "-o", Path("none.png")});
    // A folder without results is a failed request with status 1, whereas --corrected together
    // with --bone is wrong usage with status 2.
    EXPECT_EQ(missing.exitCode, 1) << missing;
    EXPECT_TRUE(missing.err.contains("holds no corrected bone")) << missing;
    const KolTest::ToolRun both =
        Osteotomy({"render", plan, "--corrected", results, "--bone", bonePath, "-o", Path("both.png")});
    EXPECT_EQ(both.exitCode, 2) << both;
    // The 3-D view takes the same folder (its page is tested in a browser).
    const KolTest::ToolRun page = Osteotomy({"view", plan, "--corrected", results, "-o", Path("corrected.html")});
    ASSERT_EQ(page.exitCode, 0) << page;
    EXPECT_TRUE(page.out.contains("3-D view of 1 osteotomy, the fixed part, the moved part and the gap written"))
        << page;
    const KolTest::ToolRun noPage = Osteotomy({"view", plan, "--corrected", Path("none"), "-o", Path("none.html")});
    EXPECT_EQ(noPage.exitCode, 1) << noPage;
    EXPECT_TRUE(noPage.err.contains("holds no corrected bone")) << noPage;
    // The folder has to be checked before the page is written, or an empty page would be left
    // behind.
    EXPECT_FALSE(QFileInfo::exists(Path("none.html")));
}

TEST_F(CorrectToolTest, Demo_OpensAWedgeAboutItsHingeCut) {
    const QString demo = Path("demo");
    const KolTest::ToolRun run = Osteotomy({"demo", demo});
    ASSERT_EQ(run.exitCode, 0) << run;
    // The volume and height are matched as patterns, so the step's number, wording and output
    // folder are fixed but not the measured values.
    EXPECT_TRUE(run.out.contains(QRegularExpression(
        "\n18\\. opening   hinge\\.xml opened 8 degrees: gap [0-9.]+ mm\\^3, [0-9.]+ mm high -> open-wedge/")))
        << run;
    for (const char* name : {"corrected.stl", "fixed.stl", "moved.stl", "gap.stl"}) {
        SCOPED_TRACE(name);
        // Read through the mesh reader rather than just looked for, so a truncated or open file
        // fails as well.
        EXPECT_TRUE(KolTest::IsClosedAndOriented(*Kol::MeshIO::MeshFile::Read(demo + "/open-wedge/" + name)));
    }
    const QImage picture(demo + "/open-wedge.png");
    EXPECT_GT(Pixels(picture, [](const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 40; }),
              100);
    // The plan it wrote opens the same way through the tool.
    const KolTest::ToolRun again = Osteotomy(
        {"correct", demo + "/hinge.xml", demo + "/bone.stl", "-o", Path("again"), "--open", "8", "--json"});
    ASSERT_EQ(again.exitCode, 0) << again;
    // Equal bytes show that the demo and the command take the same route with the same inputs, and
    // that writing the plan to XML and reading it back loses nothing that matters to the gap.
    EXPECT_EQ(Bytes(Path("again/gap.stl")), Bytes(demo + "/open-wedge/gap.stl"));
}
