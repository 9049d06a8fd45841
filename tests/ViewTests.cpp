// The 3-D view's page as data: its meshes read back from the base64 arrays, texts that cannot leave
// their elements, the summary it refuses, the standard views. The page in a browser:
// tests/browser/view_page_test.py.

#include "support/Meshes.h"
#include "support/ViewPages.h"
#include <CaseView.h>
#include <PlanarPlanner.h>

#include <QJsonArray>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Kol::View::CaseScene;
using Kol::View::CaseView;
using Kol::View::ScenePiece;
using KolTest::ViewPages;

// The expected side of the comparisons with SoupOf: nine floats per triangle, in triangle order.
std::vector<float> Soup(const MStlBase& mesh) {
    return MStlHybrid::Soup(*mesh.hybrid).Data();
}

// The triangle soup a page's piece gives back: vertices[indices], corner by corner.
std::vector<float> SoupOf(const QByteArray& page, const QJsonObject& piece) {
    const QByteArray vertices = ViewPages::Array(page, piece["vertices"].toObject());
    const QByteArray indices = ViewPages::Array(page, piece["indices"].toObject());
    std::vector<float> soup;
    // Each index takes four bytes, and the condition stops before an incomplete last one. The
    // values are copied with memcpy because a byte array promises no alignment for integers or
    // floats; the bytes are taken in the host's own order.
    for (int at = 0; at + 4 <= indices.size(); at += 4) {
        std::uint32_t index = 0;
        std::memcpy(&index, indices.constData() + at, 4);
        // A vertex is three floats, 12 bytes, so index 3 needs an array of at least 48 bytes. The
        // sum is done in 64 bits because 12 times a large 32-bit index would wrap.
        EXPECT_LE(12 * (static_cast<qint64>(index) + 1), vertices.size());
        float corner[3] = {};
        std::memcpy(corner, vertices.constData() + 12 * static_cast<qint64>(index), 12);
        soup.insert(soup.end(), corner, corner + 3);
    }
    return soup;
}

// Compares bytes, since == would take -0 for 0 and would never find a NaN equal to itself. The
// sizes are compared first, so memcmp stays inside both arrays.
bool BitwiseEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(CaseView, Page_Meshes_WeldedArraysGiveBackEveryFiniteTriangleBitForBit) {
    // Several base64 elements per array (24 KiB each), and corners that only look equal.
    const auto sphere = KolTest::MakeClosedSphere(6000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MStlBase odd;
    // The first two triangles share (1, 0, 0) and (0, 1, 0), while their first corners differ only
    // in the sign of zero. Welding by value would merge those two corners, welding by bits must
    // not.
    odd.hybrid->AddTriangle({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    odd.hybrid->AddTriangle({-0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    // Stands last on purpose: the expected soup below is made by cutting off the end.
    odd.hybrid->AddTriangle({nan, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f});
    const MStlBase empty;
    MCoordinateSystem frame;
    frame.origin = {5.0, -2.0, 7.5};
    frame.xAxis = {0.0, 1.0, 0.0};
    frame.yAxis = {-1.0, 0.0, 0.0};

    CaseScene scene;
    // The pieces refer to the meshes by pointer, so the meshes have to live until the page is
    // built. The three pieces differ in look, and only the second has a frame.
    scene.pieces = {
        {QStringLiteral("bone"), sphere.get(), std::nullopt, QColor(236, 226, 198), ScenePiece::Look::Opaque},
        {QStringLiteral("odd"), &odd, frame, QColor(10, 20, 30), ScenePiece::Look::Translucent},
        {QStringLiteral("empty"), &empty, std::nullopt, QColor(1, 2, 3), ScenePiece::Look::Hidden}};
    const QByteArray page = CaseView::Page(scene);
    ASSERT_TRUE(page.startsWith("<!DOCTYPE html>"));
    const QJsonArray pieces = ViewPages::Json(page, "kol-scene")["pieces"].toArray();
    ASSERT_EQ(pieces.size(), 3);

    const QJsonObject bone = pieces[0].toObject();
    EXPECT_EQ(bone["name"].toString(), QStringLiteral("bone"));
    // The colour is written as lower-case hex: 236, 226, 198 are ec, e2, c6.
    EXPECT_EQ(bone["color"].toString(), QStringLiteral("#ece2c6"));
    EXPECT_EQ(bone["look"].toString(), QStringLiteral("opaque"));
    // A piece without a frame has a null matrix, not an identity one.
    EXPECT_TRUE(bone["matrix"].isNull());
    // At 12 bytes of indices per triangle, a 24 KiB element holds 2048 triangles. More than one
    // element is needed here to test that the parts join without a gap.
    EXPECT_GT(bone["indices"].toObject()["chunks"].toArray().size(), 1);
    EXPECT_TRUE(BitwiseEqual(SoupOf(page, bone), Soup(*sphere)));
    // Welded: a closed surface has about half as many vertices as triangles.
    EXPECT_LT(bone["vertices"].toObject()["bytes"].toDouble(), 12 * 0.6 * sphere->hybrid->GetTriangleCount());
    EXPECT_EQ(bone["triangles"].toInt(), static_cast<int>(sphere->hybrid->GetTriangleCount()));

    // The triangle with a NaN corner is left out; -0 and 0 stay apart.
    const QJsonObject oddPiece = pieces[1].toObject();
    std::vector<float> expected = Soup(odd);
    // Two triangles of nine floats remain; the third, with the NaN, is cut off.
    expected.resize(18);
    EXPECT_TRUE(BitwiseEqual(SoupOf(page, oddPiece), expected));
    // Four corners differ in their bits: 0, -0 and the two shared ones. (1, 1, 0) occurs only in
    // the triangle left out, so a fifth vertex would mean that its corners were stored all the
    // same.
    EXPECT_EQ(oddPiece["vertices"].toObject()["bytes"].toInt(), 4 * 12);
    EXPECT_EQ(oddPiece["look"].toString(), QStringLiteral("translucent"));
    // Column-major, as three.js reads a matrix: the x axis first, the origin last.
    const QJsonArray m = oddPiece["matrix"].toArray();
    ASSERT_EQ(m.size(), 16);
    // The first four numbers are the frame's x axis and a 0; a row-major matrix would have the
    // origin's 5 in the fourth place.
    EXPECT_EQ((std::vector<double>{m[0].toDouble(), m[1].toDouble(), m[2].toDouble(), m[3].toDouble()}),
              (std::vector<double>{0, 1, 0, 0}));
    EXPECT_EQ((std::vector<double>{m[12].toDouble(), m[13].toDouble(), m[14].toDouble(), m[15].toDouble()}),
              (std::vector<double>{5.0, -2.0, 7.5, 1}));

    // A mesh without triangles still gets its entry, with an empty list of chunks, so the pieces
    // on the page match those of the scene one to one.
    const QJsonObject emptyPiece = pieces[2].toObject();
    EXPECT_EQ(emptyPiece["look"].toString(), QStringLiteral("hidden"));
    EXPECT_EQ(emptyPiece["triangles"].toInt(), 0);
    EXPECT_TRUE(emptyPiece["indices"].toObject()["chunks"].toArray().isEmpty());
}

TEST(CaseView, Page_TextsWithMarkup_StayInsideTheirElements) {
    // Holds what could end or confuse an element: a closing and an opening script tag, a comment
    // opening, an ampersand and a quote, and also a letter outside ASCII. It goes in as plan,
    // marker set name and marker name.
    const QString hostile = QStringLiteral("a</script><script>alert(1)</script><!--&\"x\u00e9.xml");
    CaseScene scene;
    scene.plan = hostile;
    scene.markerSets = {{hostile, QColor(1, 2, 3), {{hostile, {1, 2, 3}, false}}}};
    scene.summary = R"({"note": "</script><script>alert(2)</script><!--", "n": -0.0})";
    const QByteArray page = CaseView::Page(scene);

    // Every script element closes before the next opens: nothing of the texts ended one early.
    int scripts = 0;
    // Looks at the first closing tag after each opening one. An opening tag leaked from a text
    // would come before its element's own close and make next smaller than close. With no closing
    // tag at all, indexOf gives -1 and the ASSERT stops the loop.
    for (int at = page.indexOf("<script"); at >= 0; at = page.indexOf("<script", at + 1)) {
        const int close = page.indexOf("</script>", at);
        ASSERT_GT(close, at);
        const int next = page.indexOf("<script", at + 1);
        EXPECT_TRUE(next < 0 || next > close) << "at byte " << at;
        ++scripts;
    }
    // The loop above does not see a surplus closing tag between two elements; the equal counts do.
    EXPECT_EQ(scripts, page.count("</script>"));
    EXPECT_EQ(page.count("<!--"), 1) << "only the licence's comment";
    EXPECT_TRUE(page.contains("<title>a&lt;/script&gt;&lt;script&gt;alert(1)")) << "the title is escaped";

    // Read back, the texts are what they were.
    const QJsonObject sceneJson = ViewPages::Json(page, "kol-scene");
    // The escaping must be undone by an ordinary JSON parser, so that the page shows the text as
    // given.
    EXPECT_EQ(sceneJson["plan"].toString(), hostile);
    EXPECT_EQ(
        sceneJson["markerSets"].toArray()[0].toObject()["markers"].toArray()[0].toObject()["name"].toString(),
        hostile);
    EXPECT_EQ(ViewPages::Json(page, "kol-summary")["note"].toString(),
              QStringLiteral("</script><script>alert(2)</script><!--"));
    // Searched in the page's bytes because a parsed number no longer shows how it was written.
    EXPECT_TRUE(page.contains("\"n\": -0.0")) << "the summary's numbers as they were given";
}

TEST(CaseView, Page_SummaryThatIsNotAJsonObject_Refused) {
    // "[1, 2]" and "null" are valid JSON but not objects; the others are not valid JSON, among
    // them an object followed by a second one, which a parser that stops early would accept.
    for (const char* summary : {"", "[1, 2]", "null", "{\"a\": 1", "{\"a\": 1} {}", "{'a': 1}"}) {
        SCOPED_TRACE(summary);
        // Nothing but the summary is set, so the summary is what the error must come from.
        CaseScene scene;
        scene.summary = summary;
        EXPECT_THROW(CaseView::Page(scene), Kol::View::ViewError);
    }
}

TEST(CaseView, StandardViews_PlanarCutsInFramesOfTheirOwn_TheFourOfRenderThenAlongEachNormal) {
    using Kol::DataModel::HandlerMap;
    using Kol::DataModel::UIOsteotomy;
    // The four points lie in the plane z = 0.3 x: x = 10 gives z = 3. Its normal is therefore
    // along (-0.3, 0, 1).
    const HandlerMap handlers{{L"A", {0, 0, 0}}, {L"B", {10, 0, 3}}, {L"C", {10, 10, 3}}, {L"D", {0, 10, 0}}};
    UIOsteotomy tilted(L"Planar", HandlerMap(handlers), Kol::Planning::PlanarPlanner::Plan(handlers, 1.0),
                       1.0);
    UIOsteotomy turned(L"Planar", HandlerMap(handlers), Kol::Planning::PlanarPlanner::Plan(handlers, 1.0),
                       1.0);
    MCoordinateSystem frame; // a quarter turn about x: the frame's z is the world's -y
    frame.yAxis = {0, 0, 1};
    frame.zAxis = {0, -1, 0};
    turned.SetCoordinateSystem(frame);
    // An osteotomy that is not planar gets no view, yet it keeps its place in the count: the cut
    // after it is named by its index 2, not 1.
    UIOsteotomy imported(L"Imported", HandlerMap(handlers), KolTest::MakeTetrahedron(), 1.0);

    const auto views = CaseView::StandardViews({&tilted, &imported, &turned});
    std::vector<QString> names;
    for (const auto& view : views) {
        names.push_back(view.name);
    }
    EXPECT_EQ(names, (std::vector<QString>{"oblique", "axial", "coronal", "sagittal", "cut 0 normal",
                                           "cut 2 normal"}));

    // s is about 0.958, so the unit normal is about (-0.287, 0, 0.958). For the turned cut the
    // frame sends z to -y and leaves x alone, which gives (-0.3 s, -s, 0).
    const double s = 1.0 / std::sqrt(1.0 + 0.09); // the tilted plane's normal: (-0.3, 0, 1) / |.|
    const struct {
        const char* name;
        MMVector<double, 3> normal;
    } normals[] = {{"cut 0 normal", {-0.3 * s, 0, s}}, {"cut 2 normal", {-0.3 * s, -s, 0}}};
    for (const auto& c : normals) {
        SCOPED_TRACE(c.name);
        const auto& d = std::find_if(views.begin(), views.end(), [&](const auto& v) {
                            return v.name == c.name;
                        })->direction;
        const auto dot = [](const auto& a, const auto& b) {
            return a.x() * b.x() + a.y() * b.y() + a.z() * b.z();
        };
        // The absolute value accepts a view from either side of the cut.
        EXPECT_NEAR(std::abs(dot(d.toward, c.normal)), 1.0, 1e-9);
        EXPECT_NEAR(dot(d.right, d.up), 0.0, 1e-9);
        EXPECT_NEAR(dot(d.up, d.toward), 0.0, 1e-9);
        EXPECT_NEAR(dot(d.up, d.up), 1.0, 1e-9);
        // Right-handed, and as upright as the plane allows.
        EXPECT_NEAR(d.right.y() * d.up.z() - d.right.z() * d.up.y(), d.toward.x(), 1e-9);
        EXPECT_NEAR(d.right.x() * d.up.y() - d.right.y() * d.up.x(), d.toward.z(), 1e-9);
        // Turning the view about its own axis moves the z component from up to right. This bound
        // allows at most 45 degrees of roll and refuses a view that is upside down.
        EXPECT_GE(d.up.z(), std::abs(d.right.z()));
    }
}
