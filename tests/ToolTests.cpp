// End-to-end runs of the built `osteotomy` program on temporary files: each command's main path,
// the demo's outputs, the edit round trip and the refusals of bad input.

#include "MeshFile.h"
#include "PlanFile.h"
#include <Platform.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Streams print as text, so failures show what the program said.
std::ostream& operator<<(std::ostream& os, const ToolRun& run) {
    return os << "exit " << run.exitCode << "\nstdout:\n"
              << run.out.toStdString() << "stderr:\n"
              << run.err.toStdString();
}

class ToolTest : public ::testing::Test {
protected:
    static ToolRun Osteotomy(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
        process.closeWriteChannel();
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        ToolRun run;
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    static QByteArray Bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void WriteBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A plan with one planar osteotomy over a 20 mm square, thickness 1.5 mm.
    QString CreateSquarePlan(const QString& name = QStringLiteral("plan.xml")) const {
        const QString plan = Path(name);
        const ToolRun run = Osteotomy({"create", "-o", plan, "--type", "Planar", "--handler", "A=0,0,10",
                                       "--handler", "B=20,0,10", "--handler", "C=20,20,10", "--handler",
                                       "D=0,20,10", "--thickness", "1.5"});
        EXPECT_EQ(run.exitCode, 0) << run;
        return plan;
    }

    QJsonObject ShowJson(const QString& plan) const {
        const ToolRun run = Osteotomy({"show", plan, "--json"});
        EXPECT_EQ(run.exitCode, 0) << run;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run;
        return document.object();
    }

    static QJsonObject First(const QJsonObject& shown) {
        return shown["osteotomies"].toArray().first().toObject();
    }

    // Distinct colours in a grid of samples: a blank picture has one.
    static int SampledColours(const QImage& image) {
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                colours.insert(image.pixel(x, y));
            }
        }
        return colours.size();
    }

    QTemporaryDir dir;
};

// Commands that read or write plan files.
class PlanToolTest : public ToolTest {};

} // namespace

// --- command line

TEST_F(ToolTest, CommandLine_HelpVersionAndWrongUsage_ExitCodes) {
    const ToolRun help = Osteotomy({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command :
         {"demo", "create", "show", "move", "thickness", "commit", "export", "import", "render"}) {
        EXPECT_TRUE(help.out.contains(QStringLiteral("  ") + command)) << command;
    }
    const ToolRun version = Osteotomy({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("osteotomy ")) << version;
    const ToolRun commandHelp = Osteotomy({"render", "--help"});
    EXPECT_EQ(commandHelp.exitCode, 0);
    EXPECT_TRUE(commandHelp.out.contains("--view")) << commandHelp;

    const struct {
        const char* name;
        QStringList arguments;
        const char* message;
    } wrong[] = {
        {"unknown command", {"cut"}, "unknown command \"cut\""},
        {"unknown option", {"show", "plan.xml", "--colour"}, "Unknown option 'colour'"},
        {"missing argument", {"show"}, "missing arguments"},
        {"surplus argument", {"commit", "a.xml", "b.xml"}, "unexpected argument \"b.xml\""},
        {"missing output", {"create", "--type", "Planar", "--thickness", "1"}, "--output is required"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
    }
}

// --- demo

TEST_F(ToolTest, Demo_Directory_EveryStepReportedAndTheFilesAreUsable) {
    const QString demo = Path("demo");
    const ToolRun run = Osteotomy({"demo", demo});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.isEmpty()) << run;
    for (const char* step :
         {"create", "drag", "commit", "snapshot", "edit", "restore", "save", "export", "render"}) {
        EXPECT_TRUE(run.out.contains(QStringLiteral(". ") + step)) << step;
    }
    // Edits announce on both centers; restoring a snapshot announces nothing.
    EXPECT_TRUE(run.out.contains(QRegularExpression("drag .*\\[sync 3, async 3\\]"))) << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("restore .*\\[sync 0, async 0\\]"))) << run;

    const auto mesh = Kol::Tool::MeshFile::Read(demo + "/cut.stl");
    EXPECT_GT(mesh->hybrid->GetTriangleCount(), 0u);
    const QImage picture(demo + "/cut.png");
    EXPECT_EQ(picture.size(), QSize(800, 600));
    EXPECT_GT(SampledColours(picture), 20);

    EXPECT_TRUE(run.out.contains("equal to the saved one")) << run;
    const QJsonObject shown = First(ShowJson(demo + "/plan.xml"));
    EXPECT_TRUE(shown["valid"].toBool());
    EXPECT_EQ(shown["triangles"].toInt(), static_cast<int>(mesh->hybrid->GetTriangleCount()));
}

// --- plan commands

TEST_F(PlanToolTest, CreateMoveCommit_RoundTrip_ShowJsonFollowsEachStep) {
    const QString plan = CreateSquarePlan();
    QJsonObject shown = First(ShowJson(plan));
    EXPECT_EQ(shown["type"].toString(), "Planar");
    EXPECT_EQ(shown["thickness"].toDouble(), 1.5);
    EXPECT_EQ(shown["triangles"].toInt(), 2 * 2 + 2 * 4);
    EXPECT_TRUE(shown["clean"].toBool());
    EXPECT_TRUE(shown["valid"].toBool());

    ToolRun run = Osteotomy({"move", plan, "C=25,22.125,10"});
    ASSERT_EQ(run.exitCode, 0) << run;
    run = Osteotomy({"thickness", plan, "0.25"});
    ASSERT_EQ(run.exitCode, 0) << run;
    shown = First(ShowJson(plan));
    EXPECT_FALSE(shown["clean"].toBool());
    EXPECT_EQ(shown.value("pending")["handler"]["name"].toString(), "C");
    EXPECT_EQ(shown.value("pending")["handler"]["position"].toArray(), QJsonArray({25.0, 22.125, 10.0}));
    EXPECT_EQ(shown.value("pending")["thickness"].toDouble(), 0.25);
    // The committed state does not move until the commit.
    EXPECT_EQ(shown["handlers"].toArray()[2].toObject()["position"].toArray(),
              QJsonArray({20.0, 20.0, 10.0}));
    EXPECT_EQ(shown["thickness"].toDouble(), 1.5);

    run = Osteotomy({"commit", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    shown = First(ShowJson(plan));
    EXPECT_TRUE(shown["clean"].toBool());
    EXPECT_TRUE(shown.value("pending")["handler"].isNull());
    EXPECT_TRUE(shown.value("pending")["thickness"].isNull());
    EXPECT_EQ(shown["handlers"].toArray()[2].toObject()["position"].toArray(),
              QJsonArray({25.0, 22.125, 10.0}));
    EXPECT_EQ(shown["thickness"].toDouble(), 0.25);
    EXPECT_EQ(shown.value("boundingBox")["max"].toArray(), QJsonArray({25.0, 22.125, 10.125}));
    EXPECT_TRUE(shown["valid"].toBool());
}

TEST_F(PlanToolTest, Show_Text_ListsTheOsteotomy) {
    const QString plan = CreateSquarePlan();
    const ToolRun run = Osteotomy({"show", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    for (const char* line :
         {"1 osteotomy", "type          Planar", "handlers      A (0, 0, 10)", "thickness     1.5 mm",
          "pending       none", "triangles     12", "valid         yes"}) {
        EXPECT_TRUE(run.out.contains(line)) << line << "\n" << run;
    }
}

TEST_F(PlanToolTest, ExportImportRender_MainPaths_FilesOfTheCut) {
    const QString plan = CreateSquarePlan();
    for (const char* format : {"cut.stl", "cut.ply", "cut.obj"}) {
        SCOPED_TRACE(format);
        const ToolRun run = Osteotomy({"export", plan, "-o", Path(format)});
        ASSERT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(Kol::Tool::MeshFile::Read(Path(format))->hybrid->GetTriangleCount(), 12u);
    }

    const QString imported = Path("imported.xml");
    ToolRun run = Osteotomy({"import", Path("cut.ply"), "-o", imported, "--type", "Custom", "--handler",
                             "Tip=1,2,3", "--thickness", "3"});
    ASSERT_EQ(run.exitCode, 0) << run;
    QJsonObject shown = First(ShowJson(imported));
    EXPECT_EQ(shown["type"].toString(), "Custom");
    EXPECT_EQ(shown["triangles"].toInt(), 12);
    // A type without a planning tool commits only with a mesh file.
    run = Osteotomy({"commit", imported});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("no planning tool for the type \"Custom\"")) << run;
    run = Osteotomy({"commit", imported, "--mesh", Path("cut.stl")});
    EXPECT_EQ(run.exitCode, 0) << run;

    for (const char* view : {"axial", "coronal", "sagittal", "oblique"}) {
        SCOPED_TRACE(view);
        const QString png = Path(QStringLiteral("%1.png").arg(view));
        run = Osteotomy({"render", plan, "-o", png, "--view", view, "--size", "320x200"});
        ASSERT_EQ(run.exitCode, 0) << run;
        const QImage picture(png);
        EXPECT_EQ(picture.size(), QSize(320, 200));
        EXPECT_GT(SampledColours(picture), 10);
    }
}

TEST_F(PlanToolTest, Index_SeveralOsteotomies_ChoosesOneAndRefusesOutOfRange) {
    const QString plan = CreateSquarePlan();
    ToolRun run = Osteotomy({"create", "--append", "-o", plan, "--type", "Planar", "--handler", "X=0,0,0",
                             "--handler", "Y=5,0,0", "--handler", "Z=0,5,0", "--thickness", "2"});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("osteotomy 1 created")) << run;

    run = Osteotomy({"thickness", plan, "4"});
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_TRUE(run.err.contains("choose one with --index N")) << run;
    run = Osteotomy({"thickness", plan, "4", "--index", "1"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonArray all = ShowJson(plan)["osteotomies"].toArray();
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].toObject().value("pending")["thickness"].isNull());
    EXPECT_EQ(all[1].toObject().value("pending")["thickness"].toDouble(), 4.0);

    const QByteArray before = Bytes(plan);
    run = Osteotomy({"move", plan, "X=1,1,1", "--index", "2"});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(plan + ": --index 2 is out of range; the plan holds 2 osteotomies")) << run;
    EXPECT_EQ(Bytes(plan), before);
}

// --- bad input

TEST_F(PlanToolTest, BadInput_ClearErrorExitOneAndNothingWritten) {
    const QString plan = CreateSquarePlan();
    const QByteArray saved = Bytes(plan);
    WriteBytes(Path("corrupt.xml"), Bytes(plan).left(Bytes(plan).size() / 2));
    WriteBytes(Path("note.stl"), "not a mesh at all\n");
    const QString created = Path("created.xml");
    const QStringList createArguments{"create",    "-o",      created,     "--type",  "Planar",
                                      "--handler", "A=0,0,0", "--handler", "B=10,0,0"};

    const struct {
        const char* name;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"missing plan", {"show", Path("absent.xml")}, Path("absent.xml") + ": no such plan file"},
        {"corrupt plan", {"show", Path("corrupt.xml")}, Path("corrupt.xml") + ":"},
        {"mesh file that is not a mesh",
         {"import", Path("note.stl"), "-o", created, "--type", "Planar", "--handler", "A=0,0,0",
          "--thickness", "1"},
         Path("note.stl") + ": not a readable mesh file"},
        {"malformed handler",
         QStringList(createArguments) << "--handler"
                                      << "C=1,2"
                                      << "--thickness"
                                      << "1",
         "handler \"C=1,2\": 2 coordinates given; expected NAME=X,Y,Z"},
        {"handler that is not a number",
         QStringList(createArguments) << "--handler"
                                      << "C=1,two,3"
                                      << "--thickness"
                                      << "1",
         "coordinate y (\"two\") is not a finite number"},
        {"collinear handlers",
         QStringList(createArguments) << "--handler"
                                      << "C=20,0,0"
                                      << "--thickness"
                                      << "1",
         "the handlers lie on one line"},
        {"thin create",
         QStringList(createArguments) << "--handler"
                                      << "C=0,10,0"
                                      << "--thickness"
                                      << "0.0005",
         "Incorrect value of thickness: 0.0005. Value of thickness should be greater or equal 0.001 mm."},
        {"infinite thickness", {"thickness", plan, "inf"}, "thickness \"inf\" is not a finite number"},
        {"thin pending thickness",
         {"thickness", plan, "0.0009"},
         "Incorrect value of thickness: 0.0009. Value of thickness should be greater or equal 0.001 mm."},
        {"existing plan",
         {"create", "-o", plan, "--type", "Planar", "--handler", "A=0,0,0", "--thickness", "1"},
         plan + ": the plan exists; --append adds to it, --force replaces it"},
        {"unknown handler",
         {"move", plan, "Q=1,2,3"},
         plan + ": the osteotomy has no handler Q (it has A, B, C, D)"},
        {"index out of range", {"show", plan, "--index", "1"}, plan + ": --index 1 is out of range"},
        {"unknown export format",
         {"export", plan, "-o", Path("cut.step")},
         Path("cut.step") + ": unknown mesh format"},
        {"bad size", {"render", plan, "-o", Path("x.png"), "--size", "800by600"}, "expected WxH"},
        {"bad view", {"render", plan, "-o", Path("x.png"), "--view", "top"}, "--view \"top\""},
        {"unwritable output",
         {"export", plan, "-o", Path("absent/dir/cut.stl")},
         Path("absent/dir/cut.stl") + ":"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << "expected: " << c.message.toStdString() << "\n" << run;
        EXPECT_FALSE(QFile::exists(created));
        EXPECT_FALSE(QFile::exists(Path("x.png")));
        EXPECT_EQ(Bytes(plan), saved);
    }
}

TEST_F(PlanToolTest, MoveAnotherHandlerWhileOneIsPending_RefusedAndThePlanKept) {
    const QString plan = CreateSquarePlan();
    ASSERT_EQ(Osteotomy({"move", plan, "A=1,1,10"}).exitCode, 0);
    const QByteArray pending = Bytes(plan);
    const ToolRun run = Osteotomy({"move", plan, "B=19,1,10"});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("handler A is already being moved; commit it before moving B")) << run;
    EXPECT_EQ(Bytes(plan), pending);
}

TEST_F(PlanToolTest, SaveFails_FileSizeLimit_PreviousPlanIntact) {
    const QString plan = CreateSquarePlan();
    const QByteArray saved = Bytes(plan);
    ASSERT_GT(saved.size(), 512);
    // A file size limit of 512 bytes, which the program inherits, makes every larger write fail.
    ToolRun run;
    {
        const Kol::Platform::FileSizeLimit limit(512);
        if (!limit.Active()) {
            GTEST_SKIP() << "this system has no file size limit";
        }
        run = Osteotomy({"move", plan, "A=2,2,10"});
    }
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(plan)) << run;
    EXPECT_EQ(Bytes(plan), saved);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"plan.xml"});
}
