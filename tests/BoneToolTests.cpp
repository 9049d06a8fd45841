// Planning on the bone through the built tool: `osteotomy bone` and `section` on synthetic bones
// and segmentations, the plane options, and their refusals that write nothing.

#include "BoneSection.h"
#include "MeshFile.h"
#include "SectionCover.h"
#include "SyntheticBone.h"
#include "support/BoneShapes.h"
#include "support/Meshes.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using KolTest::ToolRun;

// Fixture for the tests that run the built program on bones written to a temporary folder. The
// helpers build the input files, start the program, parse its JSON output or its manifest, and
// check refusals. GoogleTest makes a new fixture object for each test, so plans and pictures named
// alike in two tests never meet, and no test may rely on files another one wrote.
class BoneToolTest : public ::testing::Test {
protected:
    // The program path comes from the KOL_OSTEOTOMY_PROGRAM macro, so the build has to define it
    // as a string literal. Each call is a separate run of the program: nothing carries over from
    // one command to the next except the files it leaves on disk.
    static ToolRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A long bone along z: the shaft from z = 10 to 90, radius 8 (the poles at 2 and 98).
    QString Capsule() const {
        // The name is fixed, so repeated calls within one test write the same file again and
        // return the same path.
        const QString path = Path(QStringLiteral("capsule.stl"));
        Kol::MeshIO::MeshFile::Write(path, *Kol::Bone::SyntheticBone::Capsule(KolTest::TestCapsule()));
        return path;
    }

    // Two bones face against face, no corner shared: a segmentation of two.
    QString TouchingBoxes() const {
        // The small box stands on the face x = 20 of the large one, at y and z from 2 to 8, inside
        // that face's 0 to 10. The surfaces touch there without sharing a corner, so the boxes
        // stay two shells. Their volumes, 20 x 10 x 10 = 2000 and 6 x 6 x 6 = 216 mm^3, reappear
        // in the cut tests.
        auto mesh = KolTest::MakeBox({0, 0, 0}, {20, 10, 10});
        KolTest::AppendMesh(*mesh, *KolTest::MakeBox({20, 2, 2}, {26, 8, 8}));
        const QString path = Path(QStringLiteral("boxes.stl"));
        Kol::MeshIO::MeshFile::Write(path, *mesh);
        return path;
    }

    // The manifest a cut wrote into its folder.
    static QJsonObject Manifest(const QString& folder) {
        // GoogleTest's ASSERT macros work only in functions that return void, so a file that does
        // not open is recorded with EXPECT and the helper goes on. The caller then gets an empty
        // object, and its own checks on the content fail as well.
        QFile file(QDir(folder).filePath(QStringLiteral("cut.json")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << folder.toStdString();
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Expects the whole standard output to be one JSON document, so a stray line of text printed
    // under --json fails here. After a parse error the returned object is empty, and lookups in it
    // give zeros, empty strings and empty arrays rather than a crash.
    static QJsonObject Json(const ToolRun& run) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run;
        return document.object();
    }

    // A command given wrong input: its exit code, what its message says, nothing on standard output
    // and the file it would write left unwritten.
    struct Refusal {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* says;
    };
    // Runs the command once per case with the case's arguments appended, so the command must hold
    // only what the cases have in common. In the tables of this suite, exit code 1 goes with a
    // value or a geometry that cannot be used, and 2 with options that are missing, short of
    // values or do not fit together. The file is looked for after every case, so the trace names
    // the first one that wrote it.
    static void ExpectRefused(const QStringList& command, const std::vector<Refusal>& cases, const QString& unwritten) {
        for (const Refusal& c : cases) {
            SCOPED_TRACE(c.name);
            const ToolRun run = Osteotomy(command + c.arguments);
            EXPECT_EQ(run.exitCode, c.exitCode) << run;
            EXPECT_TRUE(run.err.contains(c.says)) << run;
            EXPECT_TRUE(run.out.isEmpty()) << run;
            EXPECT_FALSE(QFileInfo::exists(unwritten));
        }
    }

    // QTemporaryDir deletes the folder with its contents when the fixture is destroyed, so results
    // left by a failed test are gone too.
    QTemporaryDir dir;
};

} // namespace

TEST_F(BoneToolTest, Bone_ACapsule_OneSolidShellAndItsLongAxis) {
    const ToolRun run = Osteotomy({"bone", Capsule()});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("1 shell\n")) << run;
    EXPECT_TRUE(run.out.contains("closed, consistently oriented, does not cross itself")) << run;
    // The length is the distance between the poles: 98 - 2 = 96 mm.
    EXPECT_TRUE(run.out.contains("long axis       96 mm along the first axis, from (0, 0, 2) to (0, 0, 98)")) << run;
    const QJsonObject json = Json(Osteotomy({"bone", Capsule(), "--json"}));
    EXPECT_TRUE(json["solid"].toBool());
    const QJsonObject shell = json["shells"].toArray().first().toObject();
    EXPECT_EQ(shell["basis"].toString(), "solid");
    EXPECT_NEAR(shell["longAxis"].toObject()["length"].toDouble(), 96.0, 1e-5);
    // Entry 0 of the axes is the long axis and entry 2 its z component. Expecting +1 and not just
    // a magnitude of 1 also fixes the direction: the axis runs from the low pole to the high one,
    // and this is what --at-length fractions are counted along.
    EXPECT_NEAR(shell["axes"].toArray()[0].toArray()[2].toDouble(), 1.0, 1e-12);
}

TEST_F(BoneToolTest, Bone_TwoTouchingBones_DescribedEachSoundAndMeeting) {
    const ToolRun run = Osteotomy({"bone", TouchingBoxes()});
    ASSERT_EQ(run.exitCode, 0) << run;
    // Two boxes of 12 triangles and 8 corners each. Fewer than 16 corners would mean the shells
    // had been joined where they touch.
    EXPECT_TRUE(run.out.contains("24 triangles, 16 corners, 2 shells")) << run;
    // Each shell is judged by itself, hence two sound verdicts. The contact is reported as a
    // relation between them, and it makes the "solid" of the whole file false further down.
    EXPECT_EQ(run.out.count("does not cross itself"), 2) << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("shells 1 and 2 meet: \\d+ pairs of triangles cross or touch, "
                                                    "for example triangles \\d+ and \\d+")))
        << run;
    const QJsonObject json = Json(Osteotomy({"bone", TouchingBoxes(), "--json"}));
    EXPECT_FALSE(json["solid"].toBool());
    const QJsonObject meet = json["relations"].toArray().first().toObject();
    EXPECT_EQ(meet["kind"].toString(), "meet");
    // Shells are numbered from 1 in the JSON as in the text, the same numbers that --shell takes.
    EXPECT_EQ(meet["shells"].toArray(), (QJsonArray{1, 2}));
}

TEST_F(BoneToolTest, Bone_AnOpenSurface_DescribedNotRefused) {
    std::vector<float> soup = KolTest::MakeBox({0, 0, 0}, {10, 10, 10})->hybrid->CopyStandardData();
    // Nine floats are one triangle, three corners of three coordinates. Dropping the last one
    // leaves 11 of the box's 12 triangles and a hole bounded by 3 edges, the count the report must
    // give.
    soup.resize(soup.size() - 9);
    MStlBase open;
    open.hybrid->SetStandardData(soup);
    const QString path = Path(QStringLiteral("open.stl"));
    Kol::MeshIO::MeshFile::Write(path, open);
    const ToolRun run = Osteotomy({"bone", path});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("open: 3 boundary edges")) << run;
    EXPECT_TRUE(run.out.contains("none: the surface encloses no solid")) << run;
    EXPECT_TRUE(run.out.contains("of the surface")) << run;
}

TEST_F(BoneToolTest, Section_EachWayOfGivingThePlane) {
    const QString bone = Capsule();
    struct Case {
        const char* name;
        QStringList plane;
        double area; // of the 40-gon of radius 8, stretched by the tilt
    };
    // A regular polygon of n corners on radius r has the area n/2 * r^2 * sin(2 pi / n). With n =
    // 40 and r = 8 this is 20 * 64 * sin(9 degrees), about 200.24 mm^2, a little under the
    // circle's 201.06. Using the circle's area would miss the tolerance below.
    const double ring = 20 * 64 * std::sin(2 * 3.14159265358979323846 / 40);
    // The tilted plane cuts an area larger by 1 / cos(60 degrees) = 2. That holds only while the
    // section stays in the straight shaft: it rises and falls by 8 * tan(60 degrees), about 13.9
    // mm, around z = 50, well within 10 to 90. A steeper tilt or a fraction near an end would run
    // into the rounded caps and need another expected value.
    const Case cases[] = {
        {"point and normal", {"--plane", "0,0,50", "0,0,1"}, ring},
        {"negative numbers as values", {"--plane", "0,0,-5", "0,0,-1"}, 0.0},
        {"three landmarks", {"--through", "0,0,30", "1,0,30", "0,1,30"}, ring},
        {"along the long axis", {"--at-length", "0.5"}, ring},
        {"tilted", {"--at-length", "0.5", "--tilt", "60", "--tilt-toward", "1,0,0"}, 2 * ring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy(QStringList{"section", bone, "--json"} + c.plane);
        // An area of 0 marks the case that has to be refused: the plane z = -5 lies below the
        // lower pole at 2. The message matters as much as the exit code, since it shows that the
        // negative numbers were read as coordinates and the plane was really tried.
        if (c.area == 0.0) {
            EXPECT_EQ(run.exitCode, 1) << run;
            EXPECT_TRUE(run.err.contains("misses the bone")) << run;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run;
        const QJsonObject json = Json(run);
        // The tolerance is relative, about 0.02 mm^2 for the upright sections and twice that for
        // the tilted one.
        EXPECT_NEAR(json["area"].toDouble(), c.area, 1e-4 * c.area);
        EXPECT_EQ(json["outlines"].toArray().size(), 1);
    }
    const ToolRun text = Osteotomy({"section", bone, "--plane", "0,0,50", "0,0,1"});
    ASSERT_EQ(text.exitCode, 0) << text;
    EXPECT_TRUE(text.out.contains("section in the plane through (0, 0, 50), normal (0, 0, 1): 1 outline, ")) << text;
    // The full 16 mm shows both ways because corners of the 40-gon lie on both axes: they are 9
    // degrees apart, and 90 is a multiple of 9. Measured between the flats it would be slightly
    // less.
    EXPECT_TRUE(text.out.contains("widths          16 mm along (1, 0, 0), 16 mm along (0, 1, 0)")) << text;
}

TEST_F(BoneToolTest, Section_Picture_WrittenWithTheReport) {
    const QString picture = Path(QStringLiteral("section.png"));
    // The fraction 0.3 lies at z = 2 + 0.3 * 96 = 30.8, inside the shaft, so the picture shows a
    // full round section.
    const ToolRun run = Osteotomy({"section", Capsule(), "--at-length", "0.3", "--png", picture});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.endsWith(picture + ": 800x600 section written\n")) << run;
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 600));
    // The bone's ivory fills the middle.
    const QColor middle = image.pixelColor(400, 330);
    EXPECT_GT(middle.red(), 180) << middle.name().toStdString();
    EXPECT_EQ(Osteotomy({"section", Capsule(), "--at-length", "0.3", "--png", picture}).exitCode, 1)
        << "an existing picture is replaced only with --force";
}

TEST_F(BoneToolTest, Section_Refusals_ExitWithTheReasonAndWriteNothing) {
    const QString bone = Capsule();
    const QString picture = Path(QStringLiteral("never.png"));
    // The command always asks for a picture, so a refusal that came only after drawing would leave
    // never.png behind. The tilt toward 0,0,1 fails because that direction is parallel to the long
    // axis and so names no side to lean to. The landmarks fail because all three lie on the z
    // axis, and many planes hold one line.
    ExpectRefused({"section", bone, "--png", picture}, {
        {"plane beyond the bone", {"--plane", "0,0,500", "0,0,1"}, 1, "misses the bone"},
        {"normal of zero length", {"--plane", "0,0,50", "0,0,0"}, 1, "normal has zero length"},
        {"landmarks on one line", {"--through", "0,0,0", "0,0,10", "0,0,20"}, 1, "lie on one line"},
        {"fraction beyond the ends", {"--at-length", "1.2"}, 1, "between 0 and 1"},
        {"tilt toward the axis", {"--at-length", "0.5", "--tilt", "20", "--tilt-toward", "0,0,1"}, 1, "along the long axis"},
        {"shell out of range", {"--at-length", "0.5", "--shell", "2"}, 1, "--shell 2 is out of range; the bone has 1 shell"},
        {"a point of two numbers", {"--plane", "0,0", "0,0,1"}, 1, "2 coordinates given"},
        {"a plane option short of values", {"--plane", "0,0,1"}, 2, "--plane takes 2 arguments"},
        {"two planes", {"--plane", "0,0,1", "0,0,1", "--at-length", "0.5"}, 2, "one of --plane"},
        {"no plane", {}, 2, "one of --plane"},
        {"a tilt without --at-length", {"--plane", "0,0,1", "0,0,1", "--tilt", "5"}, 2, "go with --at-length"},
    }, picture);
    // The bone command has no output file to look for, so this refusal is checked outside the
    // table. The message has to name the file that could not be read.
    const ToolRun missing = Osteotomy({"bone", Path(QStringLiteral("missing.stl"))});
    EXPECT_EQ(missing.exitCode, 1) << missing;
    EXPECT_TRUE(missing.err.contains("missing.stl")) << missing;
}

// --- a cut planned on the bone

namespace {

// The plan's handlers, in the plane of the section, from `show --json`.
std::vector<Kol::Planning::PlanePoint> HandlersInPlane(const QJsonObject& osteotomy, const Kol::Bone::BoneSection& section) {
    // The frame is made of the section's own point and axes, so the handlers get the same two
    // coordinates as the section's corners. Only in this shared frame can the inset of a corner
    // from the outline be measured. The handlers keep the plan's order, which is the order of the
    // outline's corners.
    const Kol::Planning::BestFitPlane frame{section.plane.point, section.u, section.v, section.plane.normal};
    std::vector<Kol::Planning::PlanePoint> corners;
    for (const QJsonValue& handler : osteotomy["handlers"].toArray()) {
        const QJsonArray p = handler.toObject()["position"].toArray();
        corners.push_back(Kol::Planning::SectionCover::InPlane(frame, {p[0].toDouble(), p[1].toDouble(), p[2].toDouble()}));
    }
    return corners;
}

} // namespace

TEST_F(BoneToolTest, CreateFromBone_TheOutlineCoversTheSectionWithTheMargin) {
    const QString bone = Capsule();
    const QString plan = Path(QStringLiteral("plan.xml"));
    const ToolRun created = Osteotomy({"create", "-o", plan, "--bone", bone, "--at-length", "0.5", "--tilt", "20",
                                       "--margin", "4"});
    ASSERT_EQ(created.exitCode, 0) << created;
    // The 28 triangles follow from the 8 handlers: a prism over an n-sided outline has n - 2
    // triangles on each of its two faces and 2 on each side, 2 * 6 + 2 * 8 = 28. The 1 mm is the
    // thickness used when --thickness is not given.
    EXPECT_TRUE(created.out.startsWith(plan + ": osteotomy 0 created (Planar, 8 handlers, 1 mm, 28 triangles)\n")) << created;
    EXPECT_TRUE(created.out.contains("the outline reaches at least 4 mm beyond the bone everywhere")) << created;

    const ToolRun shown = Osteotomy({"show", plan, "--bone", bone, "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown;
    const QJsonObject osteotomy = Json(shown)["osteotomies"].toArray().first().toObject();
    const QJsonObject onBone = osteotomy["bone"].toObject();
    // The tilt is measured from the cut square to the long axis, the reported angle from the plane
    // to that axis, so a tilt of 20 degrees reads as 90 - 20 = 70.
    EXPECT_NEAR(onBone["angleToLongAxis"].toDouble(), 70.0, 1e-6);
    EXPECT_EQ(onBone["hingeWidth"].toDouble(), 0.0);

    // Every point of the section lies at least the margin (less 0.01 mm) inside the outline.
    const auto mesh = Kol::MeshIO::MeshFile::Read(bone);
    const QJsonArray through = osteotomy["plane"].toObject()["through"].toArray();
    const QJsonArray normal = osteotomy["plane"].toObject()["normal"].toArray();
    // The section is cut again here, from the plane stored in the plan and the bone file, so the
    // margin is checked against the geometry and not against the figure the tool printed.
    const Kol::Bone::BoneSection section = Kol::Bone::BoneSection::Cut(
        *mesh, Kol::Bone::Plane::FromPointNormal({through[0].toDouble(), through[1].toDouble(), through[2].toDouble()},
                                                 {normal[0].toDouble(), normal[1].toDouble(), normal[2].toDouble()}));
    const auto outline = HandlersInPlane(osteotomy, section);
    // Without this the loop below would pass on an empty section, having compared nothing.
    ASSERT_FALSE(section.ClosedCorners().empty());
    for (const Kol::Bone::PlanePoint& p : section.ClosedCorners()) {
        EXPECT_GE(Kol::Planning::SectionCover::Inset(outline, {p[0], p[1]}), 4.0 - 0.01);
    }
    const ToolRun cut = Osteotomy({"cut", plan, bone, "-o", Path(QStringLiteral("cut"))});
    ASSERT_EQ(cut.exitCode, 0) << cut;
    EXPECT_TRUE(cut.out.contains("2 fragments: the cut separates the bone")) << cut;
}

TEST_F(BoneToolTest, HingeCutOfACapsule_OneFragmentAndABridgeOfTheAskedWidth) {
    const QString bone = Capsule();
    const QString plan = Path(QStringLiteral("hinge.xml"));
    // The hinge direction is a hair off the x axis, and the measurement below projects on the same
    // direction. The thickness of 2 mm puts the slab at z = 49 to 51, so the plane z = 50 used
    // below runs through its middle.
    const ToolRun created = Osteotomy({"create", "-o", plan, "--bone", bone, "--plane", "0,0,50", "0,0,1", "--hinge", "3",
                                       "--hinge-toward", "1,0.001,0", "--thickness", "2"});
    ASSERT_EQ(created.exitCode, 0) << created;
    EXPECT_TRUE(created.out.contains("leaving a bridge of bone 3 mm wide")) << created;
    const ToolRun shown = Osteotomy({"show", plan, "--bone", bone});
    EXPECT_TRUE(shown.out.contains("hinge           3 mm of bone left uncut beside the outline")) << shown;
    // The normal 0,0,1 is parallel to the long axis, so the plane stands at a right angle to it.
    EXPECT_TRUE(shown.out.contains("long axis       90 degrees between the plane and the long axis")) << shown;

    const QString results = Path(QStringLiteral("cut"));
    const ToolRun cut = Osteotomy({"cut", plan, bone, "-o", results});
    ASSERT_EQ(cut.exitCode, 0) << cut;
    EXPECT_TRUE(cut.out.contains("1 fragment: the cut does not separate the bone")) << cut;
    // In the cut's middle plane only the bridge is left: measured across, along the hinge side.
    const auto fragment = Kol::MeshIO::MeshFile::Read(QDir(results).filePath(QStringLiteral("fragment-1.stl")));
    const Kol::Bone::BoneSection bridge =
        Kol::Bone::BoneSection::Cut(*fragment, Kol::Bone::Plane::FromPointNormal({0, 0, 50}, {0, 0, 1}));
    // One outline means one bridge. A cut that left bone on both sides would give two, and
    // measuring the first alone would hide it.
    ASSERT_EQ(bridge.outlines.size(), 1u);
    // The bounds start beyond any coordinate, so the first corner replaces both.
    double low = 1e300, high = -1e300;
    for (const Kol::Bone::Vector3& corner : bridge.outlines.front().corners) {
        // Projects the corner on the hinge direction (1, 0.001, 0); dividing by that direction's
        // length gives millimetres. The bone reaches 8 mm from its axis, so a bridge of 3 mm spans
        // roughly 5 to 8 along it. An uncut section would span -8 to 8 and measure 16.
        const double along = (corner.x() + 0.001 * corner.y()) / std::hypot(1.0, 0.001);
        low = std::min(low, along);
        high = std::max(high, along);
    }
    EXPECT_NEAR(high - low, 3.0, 0.1);
}

TEST_F(BoneToolTest, CreateFromBone_Refusals_NothingWritten) {
    const QString bone = Capsule();
    const QString plan = Path(QStringLiteral("never.xml"));
    // A hinge of 17 mm exceeds the 16 mm section and would leave nothing to cut. A hinge toward
    // 0,0,1 fails because, without a tilt, the plane's normal is the long axis, and a direction
    // along the normal points to no side within the plane.
    ExpectRefused({"create", "-o", plan, "--bone", bone}, {
        {"plane beyond the bone", {"--plane", "0,0,200", "0,0,1"}, 1, "misses the bone"},
        {"hinge wider than the section", {"--at-length", "0.5", "--hinge", "17", "--hinge-toward", "1,0,0"}, 1,
         "a hinge of 17 mm is as wide as the section or wider: it is 16 mm across"},
        {"hinge along the normal", {"--at-length", "0.5", "--hinge", "2", "--hinge-toward", "0,0,1"}, 1,
         "along the plane's normal"},
        {"negative margin", {"--at-length", "0.5", "--margin", "-1"}, 1, "margin must be"},
        {"hinge without its side", {"--at-length", "0.5", "--hinge", "2"}, 2, "go together"},
        {"handlers as well", {"--at-length", "0.5", "--handler", "A=0,0,0"}, 2, "give no --handler"},
        {"another type", {"--at-length", "0.5", "--type", "Imported"}, 2, "makes a Planar osteotomy"},
    }, plan);
    // Needs its own command, since the one shared by the table already holds --bone. The handler
    // form of create has no section to put a margin around.
    const ToolRun margin = Osteotomy({"create", "-o", plan, "--type", "Planar", "--handler", "A=0,0,0", "--margin", "2"});
    EXPECT_EQ(margin.exitCode, 2) << margin;
    EXPECT_TRUE(margin.err.contains("--margin goes with --bone")) << margin;
}

// --- pictures of a cut on the bone

namespace {

// The fragments' colours: ivory (the largest) and blue (the next).
bool Fragment(const QColor& c) {
    // Ivory is a light, weakly coloured tone: red, green and blue in falling order, with at most
    // 69 between red and blue. The slab's plain orange (230, 159, 0) fails here, as its blue is
    // not above 80, and fails the blue test too, so an opaque slab never counts as bone.
    const bool ivory = c.red() > 120 && c.red() >= c.green() && c.green() >= c.blue() && c.blue() > 80 &&
                       c.red() - c.blue() < 70;
    const bool blue = c.blue() > 100 && c.blue() > c.red() + 40;
    return ivory || blue;
}

// The longest run of lit pixels (brighter than the background) in any row of the region: the
// width of what is drawn there.
int WidestLitRun(const QImage& image, const QRect& region) {
    // Stays 0 when nothing in the region is lit, so callers comparing two widths must first check
    // that one is not zero. The region has to lie inside the image.
    int widest = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        // Counting restarts with each row, so a run cannot continue from the end of one row into
        // the next.
        int run = 0;
        for (int x = region.left(); x <= region.right(); ++x) {
            // value() is the largest of the three colour channels, so saturated blue counts as lit
            // as much as ivory does. A dark pixel ends the run: lit, lit, dark, lit counts 1, 2,
            // 0, 1 and gives a width of 2.
            run = image.pixelColor(x, y).value() > 70 ? run + 1 : 0;
            widest = std::max(widest, run);
        }
    }
    return widest;
}

} // namespace

TEST_F(BoneToolTest, RenderOnTheBone_OneScaleForEveryPanelAndTheCutSeeThrough) {
    const QString bonePath = Capsule();
    const QString plan = Path(QStringLiteral("plan.xml"));
    ASSERT_EQ(Osteotomy({"create", "-o", plan, "--bone", bonePath, "--at-length", "0.5", "--tilt", "60", "--tilt-toward",
                         "1,0,0", "--margin", "3"})
                  .exitCode,
              0);
    // The bone is 16 mm across seen down its axis (axial, top left) and from the side (coronal,
    // top right): as many pixels in both at one scale. The cut lies above the bone, out of the way.
    const QString apart = Path(QStringLiteral("apart.xml"));
    // The slab is a 10 mm square at z = 130 while the bone ends at 98, so it takes nothing from
    // the bone and the bone is drawn whole.
    ASSERT_EQ(Osteotomy({"create", "-o", apart, "--type", "Planar", "--handler", "A=40,40,130", "--handler", "B=50,40,130",
                         "--handler", "C=50,50,130", "--handler", "D=40,50,130", "--thickness", "1"})
                  .exitCode,
              0);
    const QString all = Path(QStringLiteral("all.png"));
    const ToolRun run = Osteotomy({"render", apart, "--bone", bonePath, "-o", all, "--view", "all", "--size", "1000x800"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QImage image(all);
    ASSERT_EQ(image.size(), QSize(1000, 800));
    // The four views share the 1000x800 picture as panels of 500x400. The two regions are the same
    // rectangle within the two upper panels, the second moved by 500 pixels. A change of picture
    // size or panel layout has to move them too.
    const int axial = WidestLitRun(image, QRect(60, 130, 380, 200));
    const int coronal = WidestLitRun(image, QRect(560, 130, 380, 200));
    // Two empty panels would also agree, at 0 pixels, so the bone must be seen before the widths
    // are compared. The 2 pixels allowed are for rounding at the edges.
    EXPECT_GT(axial, 10);
    EXPECT_NEAR(axial, coronal, 2);

    // Seen across its tilt the slab lies in front of the bone; see-through, the fragments' colours
    // show where an opaque slab would hide them: down the middle, only slab or bone.
    const QString side = Path(QStringLiteral("side.png"));
    // Looking along x, the direction the cut leans toward, shows the slab's broad face over the
    // bone. The section alone reaches about 13.9 mm up and down from z = 50, so the middle column
    // passes through plenty of slab and through bone above and below it.
    ASSERT_EQ(Osteotomy({"render", plan, "--bone", bonePath, "-o", side, "--view-dir", "-1,0,0"}).exitCode, 0);
    const QImage sideImage(side);
    int slab = 0, bone = 0;
    for (int y = 0; y < sideImage.height(); ++y) {
        const QColor c = sideImage.pixelColor(sideImage.width() / 2, y);
        // The slab's orange (230, 159, 0) over bone: mixed with ivory or blue it gains blue.
        slab += c.red() > 100 && c.red() > c.blue() + 60 && c.blue() > 40 ? 1 : 0;
        // The two counts may overlap: a pixel such as (200, 170, 135), with red 65 above blue,
        // passes both tests. Each count is therefore compared with its own minimum, and their sum
        // means nothing.
        bone += Fragment(c) ? 1 : 0;
    }
    EXPECT_GT(slab, 8) << "the bone shows through the slab";
    EXPECT_GT(bone, 100);
}

TEST_F(BoneToolTest, Render_ViewOptions_Refusals) {
    const QString plan = Path(QStringLiteral("plan.xml"));
    ASSERT_EQ(Osteotomy({"create", "-o", plan, "--bone", Capsule(), "--at-length", "0.5"}).exitCode, 0);
    // None of these commands names a bone, so they concern the view options alone. The unknown
    // view's message must also list the names that are accepted.
    ExpectRefused({"render", plan, "-o", Path(QStringLiteral("never.png"))}, {
        {"a direction of zero length", {"--view-dir", "0,0,0"}, 1, "the direction has zero length"},
        {"both ways of giving the view", {"--view-dir", "0,0,1", "--view", "axial"}, 2, "not both"},
        {"an unknown view", {"--view", "upside"}, 1, "cut-normal, cut-edge or all"},
    }, Path(QStringLiteral("never.png")));
    // Both views are drawn from the plan without a bone.
    for (const char* view : {"cut-normal", "cut-edge"}) {
        const ToolRun run = Osteotomy({"render", plan, "-o", Path(QString::fromLatin1(view) + ".png"), "--view", view});
        EXPECT_EQ(run.exitCode, 0) << run;
        EXPECT_TRUE(run.out.contains(QString::fromLatin1(view) + " view written")) << run;
    }
}

TEST_F(BoneToolTest, Demo_TheBoneStep_DescribesSectionsPlansAHingeAndCutsWithIt) {
    const QString demo = Path(QStringLiteral("demo"));
    const ToolRun run = Osteotomy({"demo", demo});
    ASSERT_EQ(run.exitCode, 0) << run;
    // The expected text is a pattern, so its full stops, parentheses and the ^ of mm^3 are escaped
    // to stand for themselves. The " +" accepts any number of spaces, which leaves the column
    // widths of the demo's listing free. The volume and the areas are pinned to three decimals:
    // changing the demo's bone means changing them here.
    EXPECT_TRUE(run.out.contains(QRegularExpression(
        "14\\. bone +bone\\.stl: 1 shell, solid, 12179\\.028 mm\\^3, 84 mm long along \\(0, 0, 1\\)")))
        << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("15\\. section +halfway along: 1 outline, 153\\.691 mm\\^2"))) << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("16\\. plan +hinge\\.xml: \\d handlers over the section at 40%"))) << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("17\\. cut hinge 1 fragment, hinge kept, "))) << run;
    EXPECT_FALSE(QImage(QDir(demo).filePath(QStringLiteral("section.png"))).isNull());
    // The demo's hinge plan, checked by the tool itself: the bridge it leaves.
    const ToolRun shown = Osteotomy({"show", QDir(demo).filePath(QStringLiteral("hinge.xml")), "--bone",
                                     QDir(demo).filePath(QStringLiteral("bone.stl")), "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown;
    const QJsonObject onBone = Json(shown)["osteotomies"].toArray().first().toObject()["bone"].toObject();
    EXPECT_NEAR(onBone["hingeWidth"].toDouble(), 3.0, 1e-6);
    // An angle of 80 degrees between plane and axis is a cut tilted by 10 degrees from square.
    EXPECT_NEAR(onBone["angleToLongAxis"].toDouble(), 80.0, 1e-6);
    EXPECT_TRUE(QFileInfo::exists(QDir(demo).filePath(QStringLiteral("cut-hinge/fragment-1.stl"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(demo).filePath(QStringLiteral("cut-hinge/cut.json"))));
}

TEST_F(BoneToolTest, Json_CreateFromBoneAndRenderOnIt_SayWhatTheyMade) {
    const QString bone = Capsule();
    const QString plan = Path(QStringLiteral("plan.xml"));
    const ToolRun created = Osteotomy({"create", "-o", plan, "--bone", bone, "--plane", "0,0,40", "0,0,1", "--hinge",
                                       "2.5", "--hinge-toward", "0,-1,0", "--json"});
    ASSERT_EQ(created.exitCode, 0) << created;
    const QJsonObject made = Json(created);
    EXPECT_EQ(made["index"].toInt(), 0);
    EXPECT_EQ(made["osteotomy"].toObject()["type"].toString(), "Planar");
    const QJsonObject fromBone = made["fromBone"].toObject();
    EXPECT_NEAR(fromBone["hinge"].toObject()["width"].toDouble(), 2.5, 1e-9);
    // No --margin was given, so this pins the default of 5 mm. The inset on the next line is the
    // distance actually reached, with the same 0.01 mm allowance as in the margin test.
    EXPECT_EQ(fromBone["margin"].toDouble(), 5.0);
    EXPECT_GE(fromBone["inset"].toDouble(), 5.0 - 0.01);

    const ToolRun drawn = Osteotomy({"render", plan, "--bone", bone, "-o", Path(QStringLiteral("r.png")), "--json"});
    ASSERT_EQ(drawn.exitCode, 0) << drawn;
    const QJsonObject picture = Json(drawn);
    // No view was asked for, so oblique is the default.
    EXPECT_EQ(picture["views"].toArray(), QJsonArray{"oblique"});
    // One fragment, because the 2.5 mm hinge keeps the two sides joined. Drawing on the bone thus
    // reports the result of the cut, not only the plan.
    EXPECT_EQ(picture["bone"].toObject()["fragments"].toInt(), 1);
    const QJsonObject placed = picture["bone"].toObject()["osteotomies"].toArray().first().toObject();
    EXPECT_NEAR(placed["hingeWidth"].toDouble(), 2.5, 1e-6);
}

// --- real segmentations and several osteotomies at once

namespace {

// A square planar cut across z at height z, 40 mm wide, around (x, y).
QStringList SquareCut(const QString& plan, double z, double x = 0.0, double y = 0.0, bool append = false) {
    QStringList arguments{"create", "-o", plan, "--type", "Planar", "--thickness", "2"};
    int i = 0;
    // The offsets go round the square, so joining H1 to H4 in order gives an outline that does not
    // cross itself. Only the first pair names its type; the bare braces after it take theirs from
    // it.
    for (const auto& [dx, dy] : {std::pair{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}) {
        arguments << "--handler" << QStringLiteral("H%1=%2,%3,%4").arg(++i).arg(x + dx).arg(y + dy).arg(z);
    }
    // With --append the osteotomy joins those already in the plan file and gets the next index.
    // Such a call therefore has to follow one that created the file.
    if (append) {
        arguments << "--append";
    }
    return arguments;
}

} // namespace

TEST_F(BoneToolTest, CutASegmentation_OnlyTheShellsTheCutReaches) {
    // A long bone, a small bone apart from it, and a broken island far off.
    auto mesh = Kol::Bone::SyntheticBone::Capsule(KolTest::TestCapsule());
    // This box spans z = 40 to 60, so the plane z = 50 runs through its height. The square cut
    // ends at x = 20 and the box starts at 30, so it must be left alone: the outline decides what
    // is reached, not the endless plane.
    KolTest::AppendMesh(*mesh, *KolTest::MakeBox({30, 0, 40}, {40, 10, 60}));
    std::vector<float> open = KolTest::MakeBox({-60, 0, 0}, {-55, 5, 5})->hybrid->CopyStandardData();
    // Removes one triangle again, leaving the 11 triangles and 3 boundary edges that the messages
    // below name.
    open.resize(open.size() - 9);
    MStlBase island;
    island.hybrid->SetStandardData(open);
    KolTest::AppendMesh(*mesh, island);
    const QString bone = Path(QStringLiteral("foot.stl"));
    Kol::MeshIO::MeshFile::Write(bone, *mesh);
    const QString plan = Path(QStringLiteral("plan.xml"));
    ASSERT_EQ(Osteotomy(SquareCut(plan, 50)).exitCode, 0);

    const QString results = Path(QStringLiteral("cut"));
    const ToolRun run = Osteotomy({"cut", plan, bone, "-o", results});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.startsWith(bone + ": 3 shells; the cut reaches shell 1 (1680 triangles, ")) << run;
    EXPECT_TRUE(run.out.contains(QDir(results).filePath("untouched-shell-2.stl") +
                                 ": 12 triangles, 2000.000 mm^3, shell 2, not cut"))
        << run;
    EXPECT_TRUE(run.out.contains("untouched-shell-3.stl: 11 triangles, no solid, shell 3, not cut")) << run;
    EXPECT_TRUE(run.out.contains("2 fragments: the cut separates the bone")) << run;
    // A broken shell out of the cut's reach is a warning on the error stream and the run still
    // succeeds. The same shell stops the run when the cut reaches it, as tested further down.
    EXPECT_TRUE(run.err.contains("warning: " + bone + ": shell 3 is no solid (open: 3 boundary edges")) << run;
    const auto kept = Kol::MeshIO::MeshFile::Read(QDir(results).filePath("untouched-shell-2.stl"));
    EXPECT_TRUE(kept->hybrid->IsBitwiseEqual(*KolTest::MakeBox({30, 0, 40}, {40, 10, 60})->hybrid))
        << "written as it was";
    // The untouched shells belong to the cut's set: named in its manifest, replaced with it.
    const QJsonArray listed = Manifest(results)["untouched"].toArray();
    // The size has to be certain before the entries are read by index.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject()["file"].toString(), "untouched-shell-2.stl");
    EXPECT_EQ(listed[0].toObject()["shell"].toInt(), 2);
    EXPECT_EQ(listed[0].toObject()["triangles"].toInt(), 12);
    EXPECT_EQ(listed[1].toObject()["shell"].toInt(), 3);
    // This has to come before the next cut, which replaces the folder's contents.
    const ToolRun viewed = Osteotomy({"view", plan, "--fragments", results, "-o", Path("foot.html")});
    ASSERT_EQ(viewed.exitCode, 0) << viewed;
    EXPECT_TRUE(viewed.out.contains("2 fragments, the removed part and 2 untouched shells written")) << viewed;
    // The capsule is a single shell, so the new set has no untouched files. Any left from the
    // earlier cut would look like part of this result.
    const ToolRun again = Osteotomy({"cut", plan, Capsule(), "-o", results, "--force"});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_FALSE(QFileInfo::exists(QDir(results).filePath("untouched-shell-2.stl"))) << "the earlier set went whole";
    EXPECT_TRUE(Manifest(results)["untouched"].toArray().isEmpty());

    // --shell and --shell-at choose a shell; the others stay whole.
    const ToolRun first = Osteotomy({"cut", plan, bone, "-o", Path("first"), "--shell", "1", "--json"});
    ASSERT_EQ(first.exitCode, 0) << first;
    const QJsonObject json = Json(first)["shells"].toObject();
    EXPECT_EQ(json["cut"].toArray(), QJsonArray{1});
    EXPECT_EQ(json["untouched"].toArray().size(), 2);
    // The chosen shell lies outside the square, so there is nothing to cut. That is a success with
    // a message, not a refusal.
    const ToolRun second = Osteotomy({"cut", plan, bone, "-o", Path("second"), "--shell", "2"});
    ASSERT_EQ(second.exitCode, 0) << second;
    EXPECT_TRUE(second.out.contains("the cut reaches no shell of the bone; nothing is removed")) << second;
    // The point lies on the capsule's axis, inside shell 1, and so picks it as --shell 1 would.
    const ToolRun at = Osteotomy({"cut", plan, bone, "-o", Path("at"), "--shell-at", "0,0,50"});
    ASSERT_EQ(at.exitCode, 0) << at;
    EXPECT_TRUE(at.out.contains("the cut reaches shell 1 (")) << at;
    // A broken shell that the cut reaches is named, not "the bone".
    const QString broken = Path(QStringLiteral("broken.xml"));
    // The square is centred on the island and covers x = -77.5 to -37.5 at z = 2.5, halfway up its
    // 5 mm. The long bone starts at x = -8, so the broken shell is the only one reached.
    ASSERT_EQ(Osteotomy(SquareCut(broken, 2.5, -57.5, 2.5)).exitCode, 0);
    const ToolRun refused = Osteotomy({"cut", broken, bone, "-o", Path("never")});
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains(bone + ": shell 3, which the cut reaches, is not a closed solid (open: 3 boundary "
                                            "edges, consistently oriented); cut the others with --shell N"))
        << refused;
    EXPECT_FALSE(QFileInfo::exists(Path("never")));
    ExpectRefused({"cut", plan, bone, "-o", Path("never")}, {
        {"a shell out of range", {"--shell", "4"}, 1, "--shell 4 is out of range; the bone has 3 shells (1 to 3)"},
        {"a point in no shell", {"--shell-at", "100,100,100"}, 1, "no closed shell holds the point (100, 100, 100)"},
        {"both", {"--shell", "1", "--shell-at", "0,0,50"}, 2, "not both"},
    }, Path("never"));
}

TEST_F(BoneToolTest, CutTwoTouchingBones_RefusedOnlyWhereTheCutReachesBoth) {
    const QString bone = TouchingBoxes(); // 0..20 and 20..26 along x, touching at x = 20
    const QString across = Path(QStringLiteral("across.xml")), one = Path(QStringLiteral("one.xml"));
    // Centred at x = 13, the square covers x = -7 to 33 and so both boxes, and z = 5 runs through
    // the two of them.
    ASSERT_EQ(Osteotomy(SquareCut(across, 5, 13, 5)).exitCode, 0);
    const ToolRun both = Osteotomy({"cut", across, bone, "-o", Path("never")});
    EXPECT_EQ(both.exitCode, 1) << both;
    EXPECT_TRUE(both.err.contains(QRegularExpression("shells 1 and 2, which the cut reaches, meet there \\(18 pairs of "
                                                     "triangles cross or touch, for example triangles \\d+ and \\d+\\); "
                                                     "cut one of them with --shell N")))
        << both;
    EXPECT_FALSE(QFileInfo::exists(Path("never")));
    // Naming one shell settles the conflict: the large box is cut and the small one is written
    // whole, with its 216 mm^3.
    const ToolRun chosen = Osteotomy({"cut", across, bone, "-o", Path("big"), "--shell", "1"});
    ASSERT_EQ(chosen.exitCode, 0) << chosen;
    EXPECT_TRUE(chosen.out.contains("untouched-shell-2.stl: 12 triangles, 216.000 mm^3")) << chosen;
    // A cut across x at x = 5, 1 mm thick, far from the contact at x = 20. The boxes still touch,
    // but only one is reached, so no choice of shell is needed.
    ASSERT_EQ(Osteotomy({"create", "-o", one, "--type", "Planar", "--thickness", "1", "--handler", "A=5,-5,-5", "--handler",
                         "B=5,15,-5", "--handler", "C=5,15,15", "--handler", "D=5,-5,15"})
                  .exitCode,
              0);
    const ToolRun apart = Osteotomy({"cut", one, bone, "-o", Path("apart")});
    ASSERT_EQ(apart.exitCode, 0) << apart << " the cut reaches only the big bone";
    EXPECT_TRUE(apart.out.contains("the cut reaches shell 1 (12 triangles, 2000.000 mm^3)")) << apart;
}

TEST_F(BoneToolTest, CutSeveralOsteotomies_OneExactCutOfTheirUnion) {
    const QString bone = Capsule();
    // Adds what was removed to all the fragments. The sum must equal the bone's volume: bone lost
    // in the cut would make it smaller, and bone counted twice, as where two slabs overlap, would
    // make it larger.
    const auto volumeOf = [](const QJsonObject& cut) {
        double sum = cut["removed"].toObject()["volume"].toDouble();
        for (const QJsonValue& fragment : cut["fragments"].toArray()) {
            sum += fragment.toObject()["volume"].toDouble();
        }
        return sum;
    };
    // A segment between two parallel cuts.
    const QString segment = Path(QStringLiteral("segment.xml"));
    ASSERT_EQ(Osteotomy(SquareCut(segment, 30)).exitCode, 0);
    ASSERT_EQ(Osteotomy(SquareCut(segment, 60, 0, 0, true)).exitCode, 0);
    const ToolRun run = Osteotomy({"cut", segment, bone, "-o", Path("segment"), "--json"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject cut = Json(run);
    EXPECT_EQ(cut["fragments"].toArray().size(), 3);
    EXPECT_EQ(cut["osteotomies"].toArray(), (QJsonArray{0, 1}));
    // The allowance is a billionth of the volume, room for rounding in the sums but not for a lost
    // sliver.
    EXPECT_NEAR(volumeOf(cut), cut["bone"].toObject()["volume"].toDouble(), 1e-9 * volumeOf(cut));
    EXPECT_EQ(Manifest(Path("segment"))["plan"].toObject()["osteotomies"].toArray(), (QJsonArray{0, 1}));
    // Indices count from 0, so this takes the second cut alone, at z = 60, and leaves two
    // fragments.
    const ToolRun first = Osteotomy({"cut", segment, bone, "-o", Path("first"), "--index", "1", "--json"});
    ASSERT_EQ(first.exitCode, 0) << first;
    EXPECT_EQ(Json(first)["fragments"].toArray().size(), 2);
    // Repeating --index adds to the choice rather than replacing it. Naming both gives the same
    // three fragments as naming none.
    const ToolRun both = Osteotomy({"cut", segment, bone, "-o", Path("both"), "--index", "0", "--index", "1"});
    EXPECT_TRUE(both.out.contains("3 fragments: the cut separates the bone")) << both;

    // A closing wedge: two cuts whose slabs cross beside the bone (at x = 16; the bone is 8 mm in
    // radius), one across, one tilted.
    const QString wedge = Path(QStringLiteral("wedge.xml"));
    ASSERT_EQ(Osteotomy(SquareCut(wedge, 50)).exitCode, 0);
    // The handlers lie in the plane z = 58 - x / 2, which meets z = 50 at x = 16. Within the bone
    // it runs from z = 62 at x = -8 down to 54 at x = 8, so the slabs stay apart there and the
    // wedge between them is a single piece, thinnest on the +x side. Moving the handlers must keep
    // that gap, or the fragment count changes.
    ASSERT_EQ(Osteotomy({"create", "-o", wedge, "--append", "--type", "Planar", "--thickness", "2", "--handler",
                         "H1=-20,-20,68", "--handler", "H2=20,-20,48", "--handler", "H3=20,20,48", "--handler",
                         "H4=-20,20,68"})
                  .exitCode,
              0);
    const ToolRun wedged = Osteotomy({"cut", wedge, bone, "-o", Path("wedge"), "--json"});
    ASSERT_EQ(wedged.exitCode, 0) << wedged;
    const QJsonObject wedgeCut = Json(wedged);
    EXPECT_EQ(wedgeCut["fragments"].toArray().size(), 3) << "below, the wedge, above";
    EXPECT_NEAR(volumeOf(wedgeCut), wedgeCut["bone"].toObject()["volume"].toDouble(), 1e-9 * volumeOf(wedgeCut));
}
