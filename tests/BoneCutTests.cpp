// Cutting a bone with an osteotomy: the cutter module on synthetic long bones (fragments, the
// removed volume, volumes that add up, refused meshes), then `osteotomy cut` end to end (result
// files, replacing them, refusals that write nothing, JSON) and the demo's cut.

#include "BoneCutter.h"
#include "MeshFile.h"
#include "PlanarPlanner.h"
#include "Platform.h"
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
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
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
    return Kol::Planning::PlanarPlanner::Plan({{L"A", {x - half, y - half, z}},
                                               {L"B", {x + half, y - half, z}},
                                               {L"C", {x + half, y + half, z}},
                                               {L"D", {x - half, y + half, z}}},
                                              thickness);
}

// The shaft's cross section as stored: the polygon of the corners at the shaft's lower end.
double ShaftSectionArea(const MStlBase& bone) {
    std::vector<std::pair<double, double>> ring;
    const MStlHybrid::Soup soup(*bone.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& corner : soup.GetTriangle(t)) {
            if (corner.z() == 0.0f) {
                ring.emplace_back(corner.x(), corner.y());
            }
        }
    }
    std::sort(ring.begin(), ring.end(), [](const auto& a, const auto& b) {
        return std::atan2(a.second, a.first) < std::atan2(b.second, b.first);
    });
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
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
    float low = std::numeric_limits<float>::infinity(), high = -low;
    const MStlHybrid::Soup soup(*slab.hybrid);
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& corner : soup.GetTriangle(t)) {
            low = std::min(low, corner.z());
            high = std::max(high, corner.z());
        }
    }
    for (std::size_t t = 0; t < soup.GetTriangleCount(); ++t) {
        for (const auto& corner : soup.GetTriangle(t)) {
            EXPECT_TRUE(corner.z() == low || corner.z() == high) << "the slab is not level";
        }
    }
    return static_cast<double>(high) - static_cast<double>(low);
}

void ExpectSolidPieces(const BoneCut& cut) {
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        SCOPED_TRACE("fragment " + std::to_string(k + 1));
        EXPECT_TRUE(KolTest::IsClosedAndOriented(*cut.fragments[k].mesh));
        EXPECT_GT(cut.fragments[k].volume, 0.0);
        // The file holds single precision: its own volume is the exact one's to rounding.
        EXPECT_NEAR(KolTest::SignedVolume(*cut.fragments[k].mesh), cut.fragments[k].volume,
                    1e-6 * cut.boneVolume);
        if (k > 0) {
            EXPECT_GE(cut.fragments[k - 1].volume, cut.fragments[k].volume) << "largest first";
        }
    }
    if (cut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        EXPECT_TRUE(KolTest::IsClosedAndOriented(*cut.removed.mesh));
        EXPECT_NEAR(KolTest::SignedVolume(*cut.removed.mesh), cut.removed.volume, 1e-6 * cut.boneVolume);
    }
    EXPECT_LE(cut.VolumeMismatch(), 1e-9);
}

class BoneCutterTest : public ::testing::Test {
protected:
    std::unique_ptr<MStlBase> bone = SyntheticBone::Capsule(TestBone());
};

} // namespace

// --- the cutter

TEST_F(BoneCutterTest, SlabAcrossTheShaft_TwoFragmentsAndTheSectionTimesTheThicknessRemoved) {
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

TEST_F(BoneCutterTest, SlabInsideTheShaft_OneFragmentWithACavityAndABoxRemoved) {
    const auto slab = Slab(50.0, 3.0, 2.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    ASSERT_EQ(cut.fragments.size(), 1u);
    EXPECT_FALSE(cut.Separates());
    const double box = 6.0 * 6.0 * SlabThickness(*slab);
    EXPECT_NEAR(cut.removed.volume, box, 1e-9 * box);
    EXPECT_EQ(cut.removed.mesh->hybrid->GetTriangleCount(), slab->hybrid->GetTriangleCount());
    // The bone's surface and the cavity's.
    EXPECT_EQ(cut.fragments[0].mesh->hybrid->GetTriangleCount(),
              bone->hybrid->GetTriangleCount() + slab->hybrid->GetTriangleCount());
    ExpectSolidPieces(cut);
}

TEST_F(BoneCutterTest, SlabMissesTheBone_TheWholeBoneIsOneFragmentAndNothingIsRemoved) {
    const auto slab = Slab(300.0, 20.0, 2.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    ASSERT_EQ(cut.fragments.size(), 1u);
    EXPECT_FALSE(cut.Separates());
    EXPECT_EQ(cut.removed.mesh->hybrid->GetTriangleCount(), 0u);
    EXPECT_EQ(cut.removed.volume, 0.0);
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
    EXPECT_LT(cut.removed.volume, ShaftSectionArea(*bone) * SlabThickness(*slab) / 2.0);
    ExpectSolidPieces(cut);
}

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
    const auto slab = Slab(50.0, 40.0, 150.0);
    const BoneCut cut = BoneCutter::Cut(*bone, *slab, {});
    EXPECT_TRUE(cut.fragments.empty());
    EXPECT_NEAR(cut.removed.volume, cut.boneVolume, 1e-12 * cut.boneVolume);
    ExpectSolidPieces(cut);
}

namespace {

using Soup = std::vector<float>;

Soup SoupOf(const MStlBase& mesh) {
    return MStlHybrid::Soup(*mesh.hybrid).Data();
}

std::unique_ptr<MStlBase> MeshOf(Soup soup) {
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(std::move(soup));
    return mesh;
}

void Flip(Soup& soup, std::size_t triangle) {
    std::swap_ranges(soup.begin() + static_cast<std::ptrdiff_t>(9 * triangle + 3),
                     soup.begin() + static_cast<std::ptrdiff_t>(9 * triangle + 6),
                     soup.begin() + static_cast<std::ptrdiff_t>(9 * triangle + 6));
}

Soup Tetrahedron(float x) {
    // Outward, with its corner at (x, 0, 0).
    const float a[3] = {x, 0, 0}, b[3] = {x + 1, 0, 0}, c[3] = {x, 1, 0}, d[3] = {x, 0, 1};
    Soup soup;
    for (const auto* t : {a, c, b, a, b, d, a, d, c, b, c, d}) {
        soup.insert(soup.end(), t, t + 3);
    }
    return soup;
}

} // namespace

TEST_F(BoneCutterTest, BoneThatIsNoSolid_RefusedSayingWhatIsWrong) {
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
             Soup s = capsule;
             Flip(s, 100);
             return s;
         },
         "is not consistently oriented: 3 edges between triangles that face opposite ways"},
        {"a triangle twice",
         [&] {
             Soup s = capsule;
             s.insert(s.end(), capsule.begin(), capsule.begin() + 9);
             return s;
         },
         "is not closed: 3 edges shared by more than two triangles"},
        {"every triangle flipped",
         [&] {
             Soup s = capsule;
             for (std::size_t t = 0; t < s.size() / 9; ++t) {
                 Flip(s, t);
             }
             return s;
         },
         "is inside out"},
        {"two bones through each other",
         [&] {
             Soup s = capsule;
             for (std::size_t i = 0; i < capsule.size(); i += 3) {
                 s.insert(s.end(), {capsule[i] + 5.0f, capsule[i + 1], capsule[i + 2]});
             }
             return s;
         },
         "crosses itself: "},
        {"a degenerate triangle",
         [&] {
             Soup s = capsule;
             s.insert(s.end(), {1, 2, 3, 1, 2, 3, 4, 5, 6});
             return s;
         },
         "has 1 degenerate triangle (two corners at one point)"},
        {"two solids touching at a corner",
         [] {
             Soup s = Tetrahedron(0.0f);
             const Soup other = Tetrahedron(1.0f); // shares the corner (1, 0, 0)
             s.insert(s.end(), other.begin(), other.end());
             return s;
         },
         "touches itself: at 1 corner parts of the surface meet that share no edge there"},
        {"a flat sheet, both sides",
         [] {
             Soup s{0, 0, 0, 1, 0, 0, 0, 1, 0};
             s.insert(s.end(), {0, 0, 0, 0, 1, 0, 1, 0, 0});
             return s;
         },
         "encloses no volume"},
        {"a corner that is not a number",
         [&] {
             Soup s = capsule;
             s[4] = std::numeric_limits<float>::quiet_NaN();
             return s;
         },
         "has a corner that is not a finite number"},
    };
    const auto slab = Slab(30.0, 20.0, 2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BoneCutter::Cut(*MeshOf(c.make()), *slab, {});
            ADD_FAILURE() << "not refused";
        } catch (const SolidError& error) {
            EXPECT_EQ(error.Which(), SolidError::Mesh::Bone);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(BoneCutterTest, CuttingSolidThatIsNoSolid_RefusedAsTheCuttingSolid) {
    Soup slab = SoupOf(*Slab(30.0, 20.0, 2.0));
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
        BoneCutter::Cut(*MeshOf(soup), *Slab(0.5, 2.0, 0.1), {});
        ADD_FAILURE() << "not refused";
    } catch (const SolidError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("pairs of triangles intersect, for example triangles "), std::string::npos)
            << text;
        int first = 0, second = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + text.find("triangles ", text.find("example")) + 10, "%d and %d",
                              &first, &second),
                  2)
            << text;
        EXPECT_LE(first, 4) << text;
        EXPECT_GE(second, 5) << text;
    }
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

int BluePixels(const QImage& image) {
    return CountPixels(image,
                       [](const QColor& c) { return c.blue() > c.red() + 60 && c.blue() > c.green() + 20; });
}

int IvoryPixels(const QImage& image) {
    return CountPixels(image, [](const QColor& c) {
        return c.red() > c.blue() + 15 && c.green() > c.blue() + 10 && c.red() > 60;
    });
}

class CutToolTest : public ::testing::Test {
protected:
    void SetUp() override { Kol::MeshIO::MeshFile::Write(bonePath, *SyntheticBone::Capsule(TestBone())); }

    static CutRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // A plan whose planar osteotomy is a square slab of side 2 * half at height z, 2 mm thick.
    QString Plan(double z, double half, const QString& name = QStringLiteral("plan.xml")) const {
        const QString plan = Path(name);
        QStringList arguments{"create", "-o", plan, "--type", "Planar", "--thickness", "2", "--force"};
        const char* names[] = {"A", "B", "C", "D"};
        const double corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
        for (int i = 0; i < 4; ++i) {
            arguments
                << "--handler"
                << QStringLiteral("%1=%2,%3,%4").arg(names[i]).arg(corners[i][0]).arg(corners[i][1]).arg(z);
        }
        const CutRun run = Osteotomy(arguments);
        EXPECT_EQ(run.exitCode, 0) << run;
        return plan;
    }

    static QJsonObject Json(const CutRun& run) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run;
        return document.object();
    }

    static QByteArray Bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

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
    double sum = json["removed"].toObject()["volume"].toDouble();
    for (int k = 0; k < fragments.size(); ++k) {
        SCOPED_TRACE("fragment " + std::to_string(k + 1));
        const QJsonObject fragment = fragments[k].toObject();
        EXPECT_EQ(fragment["file"].toString(),
                  QDir(results).filePath(QStringLiteral("fragment-%1.stl").arg(k + 1)));
        const auto mesh = Kol::MeshIO::MeshFile::Read(fragment["file"].toString());
        EXPECT_TRUE(KolTest::IsClosedAndOriented(*mesh));
        EXPECT_EQ(fragment["triangles"].toInt(), static_cast<int>(mesh->hybrid->GetTriangleCount()));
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
    const QByteArray first = Bytes(QDir(results).filePath("fragment-1.stl"));

    const QString inside = Plan(50.0, 3.0, "inside.xml");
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
    EXPECT_EQ(QDir(results).entryList(QDir::Files),
              QStringList({"cut.json", "fragment-1.stl", "removed.stl"}));

    const QString missing = Plan(300.0, 20.0, "missing.xml");
    const CutRun miss = Osteotomy({"cut", missing, bonePath, "-o", results, "--force", "--json"});
    ASSERT_EQ(miss.exitCode, 0) << miss;
    const QJsonObject json = Json(miss);
    EXPECT_FALSE(json["separates"].toBool());
    EXPECT_TRUE(json["removed"].toObject()["file"].isNull());
    EXPECT_EQ(json["removed"].toObject()["volume"].toDouble(), 0.0);
    EXPECT_EQ(QDir(results).entryList(QDir::Files), QStringList({"cut.json", "fragment-1.stl"}));
    const CutRun missText = Osteotomy({"cut", missing, bonePath, "-o", results, "--force"});
    EXPECT_TRUE(missText.out.contains("1 fragment: the cut misses the bone; nothing is removed")) << missText;
}

TEST_F(CutToolTest, Cut_Refusals_ExitOneNamingTheFileAndNothingWritten) {
    const QString plan = Plan(30.0, 20.0);
    // A bone with a hole.
    const auto capsule = SyntheticBone::Capsule(TestBone());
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
    ASSERT_TRUE(QFile::copy(bonePath, earlier));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CutRun run = Osteotomy(QStringList(c.arguments) << "--force");
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
        EXPECT_EQ(QDir(results).entryList(QDir::Files), QStringList({"fragment-1.stl"})) << run;
        EXPECT_EQ(Bytes(earlier), Bytes(bonePath));
    }
    QFile::remove(QDir(results).filePath("fragment-1.stl"));
    QDir().rmdir(results);
    const CutRun run = Osteotomy({"cut", plan, openPath, "-o", results});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_FALSE(QFileInfo::exists(results)) << "the result directory is made only for results";
}

TEST_F(CutToolTest, Cut_AResultCannotBeWritten_NoResultKept) {
    const QString plan = Plan(30.0, 20.0);
    CutRun run;
    {
        // Smaller than any fragment file, which the program inherits.
        const Kol::Platform::FileSizeLimit limit(4096);
        if (!limit.Active()) {
            GTEST_SKIP() << "this system has no file size limit";
        }
        run = Osteotomy({"cut", plan, bonePath, "-o", results});
    }
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(QDir(results).filePath("fragment-1.stl") + ": ")) << run;
    EXPECT_FALSE(QFileInfo::exists(results)) << run;
}

TEST_F(CutToolTest, Demo_CutsItsBoneIntoTwoClosedFragments) {
    const QString demo = Path("demo");
    const CutRun run = Osteotomy({"demo", demo});
    ASSERT_EQ(run.exitCode, 0) << run;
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
        EXPECT_GT(IvoryPixels(picture), std::string(view) == "axial" ? 0 : 1000);
    }
    EXPECT_LT(BluePixels(QImage(plain)), 200) << "only the z axis is blue";
    const CutRun refused = Osteotomy({"render", plan, "--bone", Path("none.stl"), "-o", cut, "--force"});
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains("none.stl: no such file")) << refused;
    const QByteArray bone = Bytes(bonePath);
    const CutRun overBone = Osteotomy({"render", plan, "--bone", bonePath, "-o", bonePath, "--force"});
    EXPECT_EQ(overBone.exitCode, 1) << overBone;
    EXPECT_EQ(Bytes(bonePath), bone) << "the picture never replaces the bone it shows";
}
