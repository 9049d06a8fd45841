// The planar planning tool: closed, outward-oriented slabs of the handler polygon, and clear
// refusals of handlers that span no polygon; the natural name order that joins them, and the
// placing of their names in pictures.

#include "NaturalNameOrder.h"
#include "PlanarPlanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using Kol::DataModel::HandlerMap;
using Kol::Planning::PlanarPlanner;
using Kol::Planning::PlanningError;

namespace {

using Vertex = MStlHybrid::Vertex;

// Handlers named so that name order is the given order.
HandlerMap Handlers(const std::vector<MMVector<double, 3>>& points) {
    HandlerMap handlers;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Counting from 10 keeps the numbers at two digits for up to 90 points, so code-unit order
        // and natural order agree. The third point is P12, which is how the error messages below
        // name it.
        handlers.emplace(L"P" + std::to_wstring(10 + i), points[i]);
    }
    return handlers;
}

MMVector<double, 3> Cross(const MMVector<double, 3>& a, const MMVector<double, 3>& b) {
    // The length of the result is twice the area of the triangle that a and b span; CapArea relies
    // on this.
    return {a.y() * b.z() - a.z() * b.y(), a.z() * b.x() - a.x() * b.z(), a.x() * b.y() - a.y() * b.x()};
}

double Dot(const MMVector<double, 3>& a, const MMVector<double, 3>& b) {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}

MMVector<double, 3> ToDouble(const Vertex& v) {
    // Widened so that the products and sums in Volume and CapArea add no single-precision rounding
    // to that already in the vertices.
    return {v.x(), v.y(), v.z()};
}

MMVector<double, 3> Minus(const MMVector<double, 3>& a, const MMVector<double, 3>& b) {
    return {a.x() - b.x(), a.y() - b.y(), a.z() - b.z()};
}

// Every directed edge meets exactly one opposite edge: closed, and oriented consistently.
bool IsClosedAndConsistent(const MStlHybrid& mesh) {
    // Keyed by the coordinates of both ends, so corners belong together only when their floats are
    // equal. A gap of a single rounding step between neighbouring triangles counts as open.
    std::map<std::tuple<float, float, float, float, float, float>, int> edges;
    for (std::size_t t = 0; t < mesh.GetTriangleCount(); ++t) {
        const auto triangle = mesh.GetTriangle(t);
        for (std::size_t k = 0; k < 3; ++k) {
            const Vertex& a = triangle[k];
            // The remainder closes the triangle: after 0 to 1 and 1 to 2 comes 2 to 0.
            const Vertex& b = triangle[(k + 1) % 3];
            ++edges[{a.x(), a.y(), a.z(), b.x(), b.y(), b.z()}];
        }
    }
    for (const auto& [edge, count] : edges) {
        const auto& [ax, ay, az, bx, by, bz] = edge;
        const auto reverse = edges.find({bx, by, bz, ax, ay, az});
        // A count of 2 means that two triangles run along the edge in the same direction, so one
        // of them is flipped or doubled. A missing reverse means a hole.
        if (count != 1 || reverse == edges.end() || reverse->second != 1) {
            return false;
        }
    }
    return true;
}

// Signed volume by the divergence theorem; positive for outward normals.
double Volume(const MStlHybrid& mesh) {
    double six = 0.0;
    for (std::size_t t = 0; t < mesh.GetTriangleCount(); ++t) {
        const auto triangle = mesh.GetTriangle(t);
        // Six times the signed volume of the tetrahedron between the triangle and the origin.
        // Corners (1,0,0), (0,1,0), (0,0,1) add 1, hence a volume of 1/6. For a closed mesh the
        // parts outside the solid cancel, wherever the origin lies.
        six += Dot(ToDouble(triangle[0]), Cross(ToDouble(triangle[1]), ToDouble(triangle[2])));
    }
    return six / 6.0;
}

// Total area of the triangles facing along the normal: equals the polygon's area only when the
// cap's triangles do not overlap.
double CapArea(const MStlHybrid& mesh, const MMVector<double, 3>& normal) {
    double area = 0.0;
    for (std::size_t t = 0; t < mesh.GetTriangleCount(); ++t) {
        const auto triangle = mesh.GetTriangle(t);
        const auto n = Cross(Minus(ToDouble(triangle[1]), ToDouble(triangle[0])),
                             Minus(ToDouble(triangle[2]), ToDouble(triangle[0])));
        // The opposite cap has a negative product and is left out, so one cap is measured and not
        // two.
        if (Dot(n, normal) > 0.0) {
            area += std::sqrt(Dot(n, n)) / 2.0;
        }
    }
    return area;
}

struct SlabCase {
    const char* name;
    std::vector<MMVector<double, 3>> points;
    double area; // of the polygon on its plane
    double thickness;
};

} // namespace

TEST(PlanarPlanner, Plan_SimplePolygons_ClosedOutwardSlabOfPolygonAreaTimesThickness) {
    // The areas are worked out by hand. The L is 20 x 20 less a 10 x 10 notch, 300; the arrow is a
    // triangle of 100 less one of 50; the tilted plane has sides of 10 and sqrt(10² + 5²) =
    // sqrt(125).
    const SlabCase cases[] = {
        {"triangle", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}, 50.0, 1.0},
        {"square", {{0, 0, 5}, {10, 0, 5}, {10, 10, 5}, {0, 10, 5}}, 100.0, 2.0},
        {"square given clockwise", {{0, 0, 5}, {0, 10, 5}, {10, 10, 5}, {10, 0, 5}}, 100.0, 2.0},
        // A fan from the first corner would cover the notch: the cap's area shows it.
        {"concave L", {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {10, 10, 0}, {10, 20, 0}, {0, 20, 0}}, 300.0, 0.5},
        {"concave arrow", {{10, 5, 0}, {0, 0, 0}, {20, 5, 0}, {0, 10, 0}}, 50.0, 0.001},
        {"tilted plane", {{0, 0, 0}, {10, 0, 5}, {10, 10, 5}, {0, 10, 0}}, 10.0 * std::sqrt(125.0), 3.0},
        {"corner on an edge", {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, 100.0, 1.0},
    };
    for (const SlabCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HandlerMap handlers = Handlers(c.points);
        const auto mesh = PlanarPlanner::Plan(handlers, c.thickness);
        const MStlHybrid& hybrid = *mesh->hybrid;
        const std::size_t n = c.points.size();
        // Each cap of an n-corner polygon takes n - 2 triangles and each of the n side walls takes
        // two. For the L that is 2 * 4 + 12 = 20. A corner lying on an edge still counts as a
        // corner.
        EXPECT_EQ(hybrid.GetTriangleCount(), 2 * (n - 2) + 2 * n);
        EXPECT_TRUE(IsClosedAndConsistent(hybrid));
        // A positive volume also proves that the triangles face outward, for the clockwise square
        // as well. The tolerance is relative because the mesh stores single-precision vertices.
        EXPECT_NEAR(Volume(hybrid), c.area * c.thickness, 1e-4 * c.area * c.thickness);
        const auto plane = PlanarPlanner::FitPlane(handlers);
        EXPECT_NEAR(CapArea(hybrid, plane.normal), c.area, 1e-4 * c.area);
    }
}

TEST(PlanarPlanner, Plan_PointsOffTheirPlane_VerticesHalfTheThicknessFromTheBestFitPlane) {
    // Alternately 1 mm above and below z = 2: the least-squares plane is z = 2.
    const HandlerMap handlers = Handlers({{0, 0, 3}, {10, 0, 1}, {10, 10, 3}, {0, 10, 1}});
    const auto plane = PlanarPlanner::FitPlane(handlers);
    // The sign is left open here; the FitPlane test below settles it.
    EXPECT_NEAR(std::abs(plane.normal.z()), 1.0, 1e-12);
    EXPECT_NEAR(plane.centroid.z(), 2.0, 1e-12);
    // The triple product is 1 when the two axes and the normal are perpendicular unit vectors in
    // right-handed order.
    EXPECT_NEAR(Dot(Cross(plane.uAxis, plane.vAxis), plane.normal), 1.0, 1e-12);

    const auto mesh = PlanarPlanner::Plan(handlers, 4.0);
    for (std::size_t t = 0; t < mesh->hybrid->GetTriangleCount(); ++t) {
        for (const Vertex& v : mesh->hybrid->GetTriangle(t)) {
            // The caps lie at z = 2 - 4 / 2 = 0 and z = 2 + 4 / 2 = 4. The handlers' own offsets
            // of 1 mm must not show, so the corners are the handlers projected onto the plane.
            EXPECT_NEAR(std::abs(v.z() - 2.0), 2.0, 1e-5);
        }
    }
}

TEST(PlanarPlanner, FitPlane_TiltedPlane_NormalAgreesWithTheCounterClockwiseOrder) {
    // On z = 0.5 x + 0.25 y, counter-clockwise seen from above.
    const HandlerMap handlers = Handlers({{0, 0, 0}, {8, 0, 4}, {8, 8, 6}, {0, 8, 2}});
    const auto plane = PlanarPlanner::FitPlane(handlers);
    // The plane z = 0.5 x + 0.25 y has the upward normal (-0.5, -0.25, 1), and this is its length.
    // Its z part must be positive because the order is counter-clockwise from above.
    const double length = std::sqrt(0.25 + 0.0625 + 1.0);
    EXPECT_NEAR(plane.normal.x(), -0.5 / length, 1e-12);
    EXPECT_NEAR(plane.normal.y(), -0.25 / length, 1e-12);
    EXPECT_NEAR(plane.normal.z(), 1.0 / length, 1e-12);
    EXPECT_NEAR(plane.centroid.x(), 4.0, 1e-12);
    // The mean of the four heights: (0 + 4 + 6 + 2) / 4 = 3.
    EXPECT_NEAR(plane.centroid.z(), 3.0, 1e-12);
}

TEST(PlanarPlanner, Plan_UnusableHandlersOrThickness_PlanningErrorSaysWhy) {
    const double nan = std::nan("");
    // Two cases turn on rounding. At z = 3e38, half of the thickness 1e38 gives 3.5e38, beyond the
    // float maximum although each handler fits. Near 1e30 neighbouring floats are about 7.6e22
    // apart, so half a millimetre either way vanishes and the caps would coincide.
    const struct {
        const char* name;
        std::vector<MMVector<double, 3>> points;
        double thickness;
        const char* message;
    } cases[] = {
        {"none", {}, 1.0, "at least 3 handlers, got 0"},
        {"two", {{0, 0, 0}, {1, 0, 0}}, 1.0, "at least 3 handlers, got 2"},
        {"collinear", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}, 1.0, "on one line"},
        {"one point", {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, 1.0, "at one point"},
        {"neighbours coincide", {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {0, 10, 0}}, 1.0, "P11 and P12 coincide"},
        {"bow tie", {{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}}, 1.0, "crosses itself"},
        {"folds back", {{0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {5, 10, 0}}, 1.0, "folds back at handler P11"},
        {"infinite coordinate",
         {{0, 0, 0}, {1, 0, 0}, {0, HUGE_VAL, 0}},
         1.0,
         "P12 has a coordinate that is not"},
        {"coordinate beyond single precision",
         {{0, 0, 0}, {1, 0, 0}, {0, 3.5e38, 0}},
         1.0,
         "handler P12: coordinate y (3.5e+38) is beyond the cut mesh's coordinates (at most 3.4028235e+38"},
        {"thickness beyond single precision",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         1e39,
         "thickness 1e+39 mm is beyond"},
        {"corners beyond single precision",
         {{0, 0, 3e38}, {1e38, 0, 3e38}, {0, 1e38, 3e38}},
         1e38,
         "a corner of the cut, ("},
        {"thickness lost in single precision",
         {{0, 0, 1e30}, {1e29, 0, 1e30}, {0, 1e29, 1e30}},
         1.0,
         "the thickness 1 mm is lost at handler P10"},
        {"zero thickness", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.0, "finite positive number"},
        {"NaN thickness", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, nan, "finite positive number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            PlanarPlanner::Plan(Handlers(c.points), c.thickness);
            // Reached when Plan returns normally. It records the failure and lets the remaining
            // cases run. An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "no error";
        } catch (const PlanningError& error) {
            // Compares a part of the message, so the words around it may change without breaking
            // the test.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(PlanarPlanner, Plan_LargeCoordinatesWithinSinglePrecision_EveryCornerFinite) {
    // Each coordinate fits a float, but the width of 6e38 does not: a difference taken in single
    // precision would be infinite. The thickness of 1e15 is well above the float spacing of about
    // 8.8e12 at 1e20.
    const auto mesh =
        PlanarPlanner::Plan(Handlers({{-3e38, 0, 1e20}, {3e38, 0, 1e20}, {0, 3e38, 1e20}}), 1e15);
    const std::vector<float> corners = MStlHybrid::Soup(*mesh->hybrid).Data();
    for (const float value : corners) {
        ASSERT_TRUE(std::isfinite(value));
    }
}

// --- natural name order

TEST(NaturalNameOrder, Compare_DigitRunsAsNumbersTheRestByCodeUnit) {
    using Kol::Planning::NaturalNameOrder;
    // H01 and H1 have equal numbers, so the plain comparison decides, with 0 before 1. The
    // 20-digit run exceeds 64 bits and cannot be parsed into an integer. U+1F600 starts with the
    // UTF-16 unit D83D, below FFFF, although its code point is higher.
    const struct {
        const char* name;
        std::wstring before;
        std::wstring after;
    } cases[] = {
        {"one digit before two", L"H2", L"H10"},
        {"by value, not by length of the name", L"H9", L"H010"},
        {"equal runs, then the rest", L"H10a", L"H10b"},
        {"several runs", L"P1.9", L"P1.10"},
        {"letters by code unit", L"B", L"a"},
        {"prefix first", L"H", L"H1"},
        {"leading zeros: equal value, code-unit order decides", L"H01", L"H1"},
        {"runs longer than any integer", L"N99999999999999999999", L"N100000000000000000000"},
        {"beyond the basic plane, as UTF-16 code units", L"\U0001F600",
         L"\uFFFF"
         L"x"},
    };
    const NaturalNameOrder before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(before(c.before, c.after));
        // Sorting needs a strict order: never true both ways round, and false for a name against
        // itself.
        EXPECT_FALSE(before(c.after, c.before));
        EXPECT_FALSE(before(c.before, c.before));
    }
}

TEST(PlanarPlanner, Plan_TwelveHandlersRoundACircle_JoinedInNaturalOrder) {
    // Named H1..H12 in order round the circle: code-unit order (H1, H10, H11, H12, H2, ...) would
    // cross itself.
    HandlerMap handlers;
    const double pi = std::acos(-1.0);
    for (int i = 1; i <= 12; ++i) {
        const double angle = 2.0 * pi * i / 12.0;
        // H1 stands at 30 degrees, H3 at 90 and H12 at 360, all with radius 20, so joining them by
        // number gives a regular 12-sided polygon.
        handlers.emplace(L"H" + std::to_wstring(i),
                         MMVector<double, 3>{20 * std::cos(angle), 20 * std::sin(angle), 5});
    }
    const auto mesh = PlanarPlanner::Plan(handlers, 1.0);
    EXPECT_TRUE(IsClosedAndConsistent(*mesh->hybrid));
    // Twelve triangles from the centre, each 0.5 * 20 * 20 * sin(30°) = 100, make 1200. This is
    // the polygon's area, less than the circle's.
    const double area = 0.5 * 12 * 20 * 20 * std::sin(2 * pi / 12);
    // The thickness is 1, so the volume equals the area in number.
    EXPECT_NEAR(Volume(*mesh->hybrid), area, 1e-4 * area);
}
