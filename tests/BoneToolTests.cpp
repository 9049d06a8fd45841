// Planning on the bone through the built tool: `osteotomy bone` and `section` on synthetic bones
// and segmentations, the plane options, and their refusals that write nothing.

#include "MeshFile.h"
#include "SyntheticBone.h"
#include "support/BoneShapes.h"
#include "support/Meshes.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using KolTest::ToolRun;

class BoneToolTest : public ::testing::Test {
protected:
    static ToolRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A long bone along z: the shaft from z = 10 to 90, radius 8 (the poles at 2 and 98).
    QString Capsule() const {
        const QString path = Path(QStringLiteral("capsule.stl"));
        Kol::MeshIO::MeshFile::Write(path, *Kol::Bone::SyntheticBone::Capsule(KolTest::TestCapsule()));
        return path;
    }

    // Two bones face against face, no corner shared: a segmentation of two.
    QString TouchingBoxes() const {
        auto mesh = KolTest::MakeBox({0, 0, 0}, {20, 10, 10});
        KolTest::AppendMesh(*mesh, *KolTest::MakeBox({20, 2, 2}, {26, 8, 8}));
        const QString path = Path(QStringLiteral("boxes.stl"));
        Kol::MeshIO::MeshFile::Write(path, *mesh);
        return path;
    }

    static QJsonObject Json(const ToolRun& run) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run;
        return document.object();
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(BoneToolTest, Bone_ACapsule_OneSolidShellAndItsLongAxis) {
    const ToolRun run = Osteotomy({"bone", Capsule()});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("1 shell\n")) << run;
    EXPECT_TRUE(run.out.contains("closed, consistently oriented, does not cross itself")) << run;
    EXPECT_TRUE(run.out.contains("long axis       96 mm along the first axis, from (0, 0, 2) to (0, 0, 98)")) << run;
    const QJsonObject json = Json(Osteotomy({"bone", Capsule(), "--json"}));
    EXPECT_TRUE(json["solid"].toBool());
    const QJsonObject shell = json["shells"].toArray().first().toObject();
    EXPECT_EQ(shell["basis"].toString(), "solid");
    EXPECT_NEAR(shell["longAxis"].toObject()["length"].toDouble(), 96.0, 1e-5);
    EXPECT_NEAR(shell["axes"].toArray()[0].toArray()[2].toDouble(), 1.0, 1e-12);
}

TEST_F(BoneToolTest, Bone_TwoTouchingBones_DescribedEachSoundAndMeeting) {
    const ToolRun run = Osteotomy({"bone", TouchingBoxes()});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("24 triangles, 16 corners, 2 shells")) << run;
    EXPECT_EQ(run.out.count("does not cross itself"), 2) << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("shells 1 and 2 meet: \\d+ pairs of triangles cross or touch, "
                                                    "for example triangles \\d+ and \\d+")))
        << run;
    const QJsonObject json = Json(Osteotomy({"bone", TouchingBoxes(), "--json"}));
    EXPECT_FALSE(json["solid"].toBool());
    const QJsonObject meet = json["relations"].toArray().first().toObject();
    EXPECT_EQ(meet["kind"].toString(), "meet");
    EXPECT_EQ(meet["shells"].toArray(), (QJsonArray{1, 2}));
}

TEST_F(BoneToolTest, Bone_AnOpenSurface_DescribedNotRefused) {
    std::vector<float> soup = KolTest::MakeBox({0, 0, 0}, {10, 10, 10})->hybrid->CopyStandardData();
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
    const double ring = 20 * 64 * std::sin(2 * 3.14159265358979323846 / 40);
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
        if (c.area == 0.0) {
            EXPECT_EQ(run.exitCode, 1) << run;
            EXPECT_TRUE(run.err.contains("misses the bone")) << run;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run;
        const QJsonObject json = Json(run);
        EXPECT_NEAR(json["area"].toDouble(), c.area, 1e-4 * c.area);
        EXPECT_EQ(json["outlines"].toArray().size(), 1);
    }
    const ToolRun text = Osteotomy({"section", bone, "--plane", "0,0,50", "0,0,1"});
    ASSERT_EQ(text.exitCode, 0) << text;
    EXPECT_TRUE(text.out.contains("section in the plane through (0, 0, 50), normal (0, 0, 1): 1 outline, ")) << text;
    EXPECT_TRUE(text.out.contains("widths          16 mm along (1, 0, 0), 16 mm along (0, 1, 0)")) << text;
}

TEST_F(BoneToolTest, Section_Picture_WrittenWithTheReport) {
    const QString picture = Path(QStringLiteral("section.png"));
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
    struct Case {
        const char* name;
        QStringList arguments;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy(QStringList{"section", bone, "--png", picture} + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run;
        EXPECT_TRUE(run.err.contains(c.says)) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
        EXPECT_FALSE(QFileInfo::exists(picture));
    }
    const ToolRun missing = Osteotomy({"bone", Path(QStringLiteral("missing.stl"))});
    EXPECT_EQ(missing.exitCode, 1) << missing;
    EXPECT_TRUE(missing.err.contains("missing.stl")) << missing;
}
