// Handler outlines over a bone's cross-section: they cover every point with the margin, follow
// an elongated section, stop short for a hinge of the asked width, and refuse what cannot be cut.

#include "NaturalNameOrder.h"
#include "PlanarPlanner.h"
#include "SectionCover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using Kol::Planning::BestFitPlane;
using Kol::Planning::CoverOutline;
using Kol::Planning::PlanarPlanner;
using Kol::Planning::PlanePoint;
using Kol::Planning::PlanningError;
using Kol::Planning::SectionCover;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A tilted plane, right-handed.
BestFitPlane Frame() {
    // The axes are u = (c, 0, -s) and v = (0, 1, 0), and u x v = (s, 0, c) is the normal. The
    // first point lies away from zero, so mixing up plane and world coordinates changes the
    // results.
    const double c = std::cos(0.3), s = std::sin(0.3);
    return {{10, -4, 50}, {c, 0, -s}, {0, 1, 0}, {s, 0, c}};
}

// Goes round counter-clockwise from (a, 0), then turns the whole by the angle. With 64 corners,
// corner 32 is (-a, 0), so an unturned section is 2a across along u.
std::vector<PlanePoint> Ellipse(double a, double b, int corners = 64, double angle = 0.0) {
    std::vector<PlanePoint> points;
    for (int i = 0; i < corners; ++i) {
        const double t = 2 * kPi * i / corners;
        const double x = a * std::cos(t), y = b * std::sin(t);
        points.push_back({x * std::cos(angle) - y * std::sin(angle), x * std::sin(angle) + y * std::cos(angle)});
    }
    return points;
}

// The inset of the worst placed point, negative as soon as one lies outside the outline. No points
// at all give 1e300, which passes as any margin.
double LeastInset(const CoverOutline& outline, const std::vector<PlanePoint>& points) {
    double least = 1e300;
    for (const PlanePoint& p : points) {
        least = std::min(least, SectionCover::Inset(outline.corners, p));
    }
    return least;
}

} // namespace

TEST(SectionCover, Cover_EveryPointAtLeastTheMarginInside) {
    struct Case {
        const char* name;
        std::vector<PlanePoint> section;
        double margin;
    };
    const Case cases[] = {
        {"round", Ellipse(8, 8), 5.0},
        {"elongated and turned", Ellipse(30, 6, 90, 0.7), 5.0},
        {"no margin", Ellipse(12, 9), 0.0},
        {"two outlines apart", [] {
             // Both outlines go into one list of points: a circle of radius 6 at the origin and
             // one of radius 3 about (25, -4). One cover has to reach round both.
             auto points = Ellipse(6, 6);
             for (const PlanePoint& p : Ellipse(3, 3)) {
                 points.push_back({p[0] + 25, p[1] - 4});
             }
             return points;
         }(), 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CoverOutline outline = SectionCover::Cover(Frame(), c.section, c.margin);
        EXPECT_EQ(outline.corners.size(), 8u);
        EXPECT_GE(LeastInset(outline, c.section), c.margin - 0.01);
        EXPECT_GE(outline.inset, c.margin - 0.01);
        EXPECT_LE(outline.inset, c.margin + 1e-9) << "no further than needed at the extremes";
        EXPECT_FALSE(outline.hinge);
        // H1..H8 in natural order are the corners in order, on the plane, and the planner
        // makes the cut in this very plane.
        std::size_t i = 0;
        for (const auto* entry : Kol::Planning::NaturalNameOrder::Sorted(outline.handlers)) {
            // The index moves on inside this check, so corners[i - 1] below is the corner of the
            // handler just named.
            EXPECT_EQ(entry->first, L"H" + std::to_wstring(++i));
            const PlanePoint back = SectionCover::InPlane(Frame(), entry->second);
            EXPECT_NEAR(back[0], outline.corners[i - 1][0], 1e-9);
            EXPECT_NEAR(back[1], outline.corners[i - 1][1], 1e-9);
        }
        const BestFitPlane fitted = PlanarPlanner::FitPlane(outline.handlers);
        for (std::size_t k = 0; k < 3; ++k) {
            // The sign counts too: handlers running round the other way could give the opposite
            // normal and fail here.
            EXPECT_NEAR(fitted.normal[k], Frame().normal[k], 1e-9);
        }
        EXPECT_NO_THROW(PlanarPlanner::Plan(outline.handlers, 1.0));
    }
}

TEST(SectionCover, Hinged_StopsShortLeavingABridgeOfTheAskedWidth) {
    const std::vector<PlanePoint> section = Ellipse(10, 7);
    // The section spans u from -10 to 10. A hinge of 3 ends the outline at u = 7; one of 12 ends
    // it at u = -2, short of the middle.
    for (const double hinge : {0.5, 3.0, 12.0}) {
        SCOPED_TRACE(hinge);
        // Toward the plane's u axis, given with a part along the normal that does not count.
        const auto& f = Frame();
        const MMVector<double, 3> toward{f.uAxis.x() + 2 * f.normal.x(), f.uAxis.y() + 2 * f.normal.y(),
                                         f.uAxis.z() + 2 * f.normal.z()};
        const CoverOutline outline = SectionCover::Hinged(f, section, 5.0, hinge, toward);
        ASSERT_TRUE(outline.hinge);
        EXPECT_NEAR(*outline.hinge, hinge, 1e-9);
        // Measured afresh from the corners and the section, so the hinge the outline reports is
        // not taken at its word.
        EXPECT_NEAR(SectionCover::UncoveredWidth(outline.corners, section), hinge, 1e-9);
        // Away from the bridge the margin holds.
        for (const PlanePoint& p : section) {
            // Points closer than the margin to the shortened side cannot keep it. For a hinge of 3
            // that side is at u = 7, so the margin is asked for up to u = 2.
            if (p[0] <= 10 - hinge - 5) {
                EXPECT_GE(SectionCover::Inset(outline.corners, p), 5.0 - 0.01);
            }
        }
        EXPECT_NO_THROW(PlanarPlanner::Plan(outline.handlers, 1.0));
    }
}

TEST(SectionCover, WhatCannotBeCut_RefusedSayingWhy) {
    const std::vector<PlanePoint> section = Ellipse(10, 7);
    // Passes when the call throws a PlanningError whose text contains the given words. An
    // exception of another type is not caught here and fails the test.
    const auto refuses = [](const std::function<void()>& make, const std::string& says) {
        try {
            make();
            ADD_FAILURE() << "not refused";
        } catch (const PlanningError& error) {
            EXPECT_NE(std::string(error.what()).find(says), std::string::npos) << error.what();
        }
    };
    refuses([&] { SectionCover::Cover(Frame(), {}, 5.0); }, "the plane misses the bone");
    refuses([&] { SectionCover::Cover(Frame(), section, -1.0); }, "the margin must be");
    // The limit itself is refused: the section is 2 * 10 = 20 mm across, and such a hinge would
    // leave nothing to cut.
    refuses([&] { SectionCover::Hinged(Frame(), section, 5.0, 20.0, Frame().uAxis); },
            "a hinge of 20 mm is as wide as the section or wider: it is 20 mm across");
    refuses([&] { SectionCover::Hinged(Frame(), section, 5.0, 0.0, Frame().uAxis); }, "finite positive");
    // The normal has no part within the plane, so it names no side for the hinge.
    refuses([&] { SectionCover::Hinged(Frame(), section, 5.0, 2.0, Frame().normal); }, "along the plane's normal");
}

TEST(SectionCover, UncoveredWidth_HowFarPointsLieOutsideAPolygon) {
    const std::vector<PlanePoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(SectionCover::UncoveredWidth(square, {{1, 1}, {9, 5}}), 0.0);
    // The farthest point counts, not the sum: (13, 5) lies 3 outside and (-2, 5) lies 2 outside.
    EXPECT_DOUBLE_EQ(SectionCover::UncoveredWidth(square, {{1, 1}, {13, 5}, {-2, 5}}), 3.0);
    EXPECT_DOUBLE_EQ(SectionCover::Inset(square, {2, 5}), 2.0);
    // Outside the polygon the inset is the distance with a minus sign: the point is 4 below the
    // lower side.
    EXPECT_DOUBLE_EQ(SectionCover::Inset(square, {5, -4}), -4.0);
}
