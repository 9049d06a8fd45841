// The pictures' building blocks: labels placed apart, the view table.

#include "LabelPlacer.h"
#include "Views.h"

#include <UIOsteotomy.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Checks the two things a picture is composed from: where marker labels go, and which way each
// view looks. The label test asks one placer for several places in turn, so each answer has to
// respect the boxes handed out before it. The view tests take right, up and toward vectors from
// the view table, first for an empty subject and then for one tilted cut, and judge them by dot
// and cross products, so the axes themselves are not spelled out.
TEST(LabelPlacer, Place_LabelsOfNearbyMarkers_NeverOverlapWhileThereIsRoom) {
    Kol::Render::LabelPlacer placer(QRectF(0, 0, 400, 300));
    const double width = 30, ascent = 10, descent = 3;
    std::vector<QRectF> placed;
    // Five markers on top of one another, as handlers seen edge-on.
    for (int i = 0; i < 5; ++i) {
        const QPointF at = placer.Place(QPointF(200, 150 + i), 4, -6, width, ascent, descent);
        // Place answers with the left end of the text's baseline, not a corner of the box. An
        // answer of (204, 144) means a box from y 134 to y 147, 13 high.
        const QRectF box(at.x(), at.y() - ascent, width, ascent + descent);
        EXPECT_TRUE(QRectF(0, 0, 400, 300).contains(box)) << i;
        for (const QRectF& other : placed) {
            EXPECT_FALSE(other.intersects(box)) << i;
        }
        placed.push_back(box);
    }
    // A marker at the right edge gets its label on its left.
    const QPointF edge = placer.Place(QPointF(395, 20), 4, -6, width, ascent, descent);
    // On the right the label would run from 395 + 4 to 429, past the area's edge at 400.
    EXPECT_LT(edge.x() + width, 395);
}

TEST(Views, Parse_EachViewAndTheLayout_ByNameInAnyCase) {
    using Kol::Render::View;
    using Kol::Render::Views;
    EXPECT_EQ(Views::Parse(QStringLiteral("Axial")), std::vector<View>{View::Axial});
    // The two cut views are among the choices but not part of "all"; they have to be asked for by
    // name.
    EXPECT_EQ(Views::Parse(QStringLiteral("all")),
              (std::vector<View>{View::Axial, View::Coronal, View::Sagittal, View::Oblique}));
    EXPECT_FALSE(Views::Parse(QStringLiteral("sideways")));
    EXPECT_EQ(Views::Choices(), QStringLiteral("axial, coronal, sagittal, oblique, cut-normal, cut-edge or all"));
    EXPECT_FALSE(Views::Parse(QStringLiteral("view-dir"))) << "chosen by giving its direction";
    // An empty subject offers no cut and no direction, and each definition must still give
    // perpendicular axes.
    for (const auto& definition : Views::All()) {
        SCOPED_TRACE(definition.name);
        const auto d = definition.direction({});
        const auto dot = [](const auto& a, const auto& b) {
            return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
        };
        EXPECT_NEAR(dot(d.right, d.up), 0.0, 1e-12);
        EXPECT_NEAR(dot(d.up, d.toward), 0.0, 1e-12);
        EXPECT_NEAR(dot(d.right, d.right), 1.0, 1e-12);
        // Right-handed: right x up = toward.
        EXPECT_NEAR(d.right.y() * d.up.z() - d.right.z() * d.up.y(), d.toward.x(), 1e-12);
        EXPECT_NEAR(d.right.x() * d.up.y() - d.right.y() * d.up.x(), d.toward.z(), 1e-12);
    }
}

namespace {

double Dot(const MMVector<double, 3>& a, const MMVector<double, 3>& b) {
    return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
}

} // namespace

TEST(Views, DirectionsOfTheCut_AlongItsNormalItsPlaneAndAGivenDirection) {
    using Kol::Render::View;
    using Kol::Render::Views;
    // A planar cut tilted about y: its normal leans toward +x.
    const double s = std::sin(0.4), c = std::cos(0.4);
    // Walks the plane through (0, 0, 30) along (c, 0, -s), which is perpendicular to the normal
    // (s, 0, c). For x = 10 the point is about (9.21, y, 26.1).
    const auto tilted = [&](double x, double y) { return MMVector<double, 3>{x * c, y, 30 - x * s}; };
    auto mesh = std::make_unique<MStlBase>();
    const Kol::DataModel::UIOsteotomy osteotomy(
        L"Planar", {{L"A", tilted(-10, -10)}, {L"B", tilted(10, -10)}, {L"C", tilted(10, 10)}, {L"D", tilted(-10, 10)}},
        std::move(mesh), 1.0);
    const MMVector<double, 3> normal{s, 0, c};
    Kol::Render::ViewSubject subject;
    // The subject holds a plain pointer, so the osteotomy must outlive the direction calls.
    subject.osteotomies = {&osteotomy};

    const auto cutNormal = Views::Of(View::CutNormal).direction(subject);
    EXPECT_NEAR(Dot(cutNormal.toward, normal), 1.0, 1e-12) << "the cut seen face on";
    const auto cutEdge = Views::Of(View::CutEdge).direction(subject);
    EXPECT_NEAR(Dot(cutEdge.toward, normal), 0.0, 1e-12) << "the cut seen edge on";
    EXPECT_NEAR(Dot(cutEdge.up, normal), 1.0, 1e-12);

    // The length of 2 must not show in the result: toward is a unit vector, and it points back at
    // the viewer.
    subject.lookAlong = MMVector<double, 3>{0, 2, 0};
    const auto along = Views::Of(View::Along).direction(subject);
    EXPECT_NEAR(along.toward.y(), -1.0, 1e-12) << "looking along +y: the viewer on the -y side";
    // Without a cut plane or a direction they look as the oblique view does.
    const auto fallback = Views::Of(View::CutNormal).direction({});
    EXPECT_NEAR(Dot(fallback.toward, Views::Of(View::Oblique).direction({}).toward), 1.0, 1e-12);
}
