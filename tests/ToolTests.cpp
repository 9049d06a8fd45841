// End-to-end runs of the built `osteotomy` program on temporary files: each command's main path,
// the demo's outputs, the edit round trip and the refusals of bad input.

#include "MeshFile.h"
#include "PlanFile.h"
#include "support/ToolRun.h"
#include "support/ViewPages.h"
#include <Platform.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using KolTest::ToolRun;

// Runs the built command-line program as a separate process and judges it from outside, by exit
// code, by text on its two output streams and by the files it leaves behind. A test typically
// creates a small plan in a temporary directory, runs one or more commands on it, then reads the
// result back through the JSON form of `show` or compares file bytes with a copy taken earlier.
// The commands share no memory, so the plan file alone carries state from one step to the next and
// the order of the runs matters. Expected triangle counts, bounding boxes and distances are worked
// out from the handler coordinates given on the command line.
class ToolTest : public ::testing::Test {
protected:
    // Starts one process and returns its exit code with the text of both streams. Callers stream
    // the whole result into failing checks, so a failure shows what the program printed.
    static ToolRun Osteotomy(const QStringList& arguments) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments);
    }

    // Places a name inside the test's own directory. GoogleTest builds a new fixture for each test
    // and QTemporaryDir deletes its directory on destruction, so equal names in two tests never
    // meet.
    QString Path(const QString& name) const { return dir.filePath(name); }

    static QByteArray Bytes(const QString& path) { return KolTest::FileBytes(path); }

    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the file it asked for.
    static void WriteBytes(const QString& path, const QByteArray& bytes) {
        ASSERT_TRUE(KolTest::WriteFileBytes(path, bytes));
    }

    // A plan with one planar osteotomy over a 20 mm square, thickness 1.5 mm.
    QString CreateSquarePlan(const QString& name = QStringLiteral("plan.xml")) const {
        // The handlers run round the square in order, all at z = 10, which gives the numbers other
        // tests rely on: 12 triangles, a plane distance of 0 and a volume of 20 * 20 * 1.5 = 600
        // mm^3. A second call with the same name fails, because `create` refuses an existing plan
        // without --append or --force.
        const QString plan = Path(name);
        const ToolRun run = Osteotomy({"create", "-o", plan, "--type", "Planar", "--handler", "A=0,0,10",
                                       "--handler", "B=20,0,10", "--handler", "C=20,20,10", "--handler",
                                       "D=0,20,10", "--thickness", "1.5"});
        // EXPECT rather than ASSERT, since an ASSERT can't be used in a function that returns a
        // value. After a failure the path is still returned and the later steps fail in turn.
        EXPECT_EQ(run.exitCode, 0) << run;
        return plan;
    }

    // Runs `show --json` and parses what it prints, so callers see the plan as a user's script
    // would. Output that doesn't parse is reported here and yields an empty object, whose members
    // then read as undefined, 0 or empty text.
    QJsonObject ShowJson(const QString& plan) const {
        const ToolRun run = Osteotomy({"show", plan, "--json"});
        EXPECT_EQ(run.exitCode, 0) << run;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << run;
        return document.object();
    }

    // Suits plans with a single osteotomy. Tests that append a second one index the array
    // themselves.
    static QJsonObject First(const QJsonObject& shown) {
        return shown["osteotomies"].toArray().first().toObject();
    }

    // Distinct colours in a grid of samples: a blank picture has one.
    static int SampledColours(const QImage& image) {
        // Looks at every fourth pixel in both directions, so 800x600 costs 200 * 150 = 30000
        // samples. Callers ask for more than 10 or 20 colours, which a plain background can't
        // reach, without fixing the exact picture.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                colours.insert(image.pixel(x, y));
            }
        }
        return colours.size();
    }

    // A command line the tool refuses: its exit code and a part of its message.
    struct Refusal {
        // Shown by SCOPED_TRACE when the case fails, and not passed to the program.
        const char* name;
        QStringList arguments;
        // In these tests 2 stands for a command line used wrongly, such as an unknown action or a
        // wrong count, and 1 for values or files that the command refuses.
        int exitCode;
        // Only has to occur somewhere in the error stream, so a case may give a path, a reason or
        // both.
        QString message;
    };

    // Runs each refusal; unchanged then checks that nothing was written.
    static void ExpectRefusals(const std::vector<Refusal>& cases,
                               const std::function<void()>& unchanged = {}) {
        // The callback runs inside the loop, after each case and under its trace, so a file
        // damaged by one refusal is blamed on that case and not on the last one.
        for (const Refusal& c : cases) {
            SCOPED_TRACE(c.name);
            const ToolRun run = Osteotomy(c.arguments);
            EXPECT_EQ(run.exitCode, c.exitCode) << run;
            EXPECT_TRUE(run.err.contains(c.message)) << "expected: " << c.message.toStdString() << "\n"
                                                     << run;
            if (unchanged) {
                unchanged();
            }
        }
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
    for (const char* command : {"demo", "create", "show", "move", "thickness", "commit", "export", "import",
                                "render", "cut", "view"}) {
        // The two leading spaces tie the match to an entry of the command list, so a word in
        // running text such as "to view" doesn't count.
        EXPECT_TRUE(help.out.contains(QStringLiteral("  ") + command)) << command;
    }
    const ToolRun version = Osteotomy({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("osteotomy ")) << version;
    const ToolRun commandHelp = Osteotomy({"render", "--help"});
    EXPECT_EQ(commandHelp.exitCode, 0);
    EXPECT_TRUE(commandHelp.out.contains("--view")) << commandHelp;

    // Each of these is refused with exit code 2. The paths needn't exist, because the complaint is
    // about the shape of the command line and not about the files.
    const struct {
        const char* name;
        QStringList arguments;
        const char* message;
    } wrong[] = {
        {"unknown command", {"slice"}, "unknown command \"slice\""},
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
        // Complaints belong on the error stream alone, so a script that reads standard output
        // never takes one for a result.
        EXPECT_TRUE(run.out.isEmpty()) << run;
    }
}

// --- demo

TEST_F(ToolTest, Demo_Directory_EveryStepReportedAndTheFilesAreUsable) {
    // The directory doesn't exist yet, so the demo has to create it as well as fill it.
    const QString demo = Path("demo");
    const ToolRun run = Osteotomy({"demo", demo});
    ASSERT_EQ(run.exitCode, 0) << run;
    // An empty error stream also means that the demo's own plan raises no warning.
    EXPECT_TRUE(run.err.isEmpty()) << run;
    for (const char* step :
         {"create", "drag", "commit", "snapshot", "edit", "restore", "save", "export", "render", "view"}) {
        // Steps are printed with a number, a dot and a name, so the leading ". " matches a
        // reported step and not a mention of the word elsewhere.
        EXPECT_TRUE(run.out.contains(QStringLiteral(". ") + step)) << step;
    }
    const QByteArray view = Bytes(demo + "/cut-bone.html");
    EXPECT_TRUE(view.startsWith("<!DOCTYPE html>"));
    // One bone, two fragments, one removed part and one cut: 1 + 2 + 1 + 1 = 5 pieces.
    EXPECT_EQ(KolTest::ViewPages::Json(view, "kol-scene")["pieces"].toArray().size(), 5)
        << "bone, 2 fragments, "
           "removed, the cut";
    // Edits announce on both centers; restoring a snapshot announces nothing.
    EXPECT_TRUE(run.out.contains(QRegularExpression("drag .*\\[sync 3, async 3\\]"))) << run;
    EXPECT_TRUE(run.out.contains(QRegularExpression("restore .*\\[sync 0, async 0\\]"))) << run;

    // Reads the exported mesh through the library and not through the program, which gives a
    // triangle count to hold against the one that `show` reports for the saved plan below.
    const auto mesh = Kol::MeshIO::MeshFile::Read(demo + "/cut.stl");
    EXPECT_GT(mesh->hybrid->GetTriangleCount(), 0u);
    const QImage picture(demo + "/cut.png");
    EXPECT_EQ(picture.size(), QSize(800, 600));
    EXPECT_GT(SampledColours(picture), 20);

    EXPECT_TRUE(run.out.contains("equal to the saved one")) << run;
    const QJsonObject shown = First(ShowJson(demo + "/plan.xml"));
    EXPECT_TRUE(shown["valid"].toBool());
    // The exported STL and the saved plan must describe the same cut. The cast brings the mesh's
    // count to the int that the JSON value yields.
    EXPECT_EQ(shown["triangles"].toInt(), static_cast<int>(mesh->hybrid->GetTriangleCount()));
}

// --- plan commands

TEST_F(PlanToolTest, CreateMoveCommit_RoundTrip_ShowJsonFollowsEachStep) {
    const QString plan = CreateSquarePlan();
    QJsonObject shown = First(ShowJson(plan));
    EXPECT_EQ(shown["type"].toString(), "Planar");
    EXPECT_EQ(shown["thickness"].toDouble(), 1.5);
    // An outline of n corners makes a slab of 2 * (n - 2) + 2 * n triangles: each of the two faces
    // splits into n - 2, and each of the n sides into 2. For the square that is 2 * 2 + 2 * 4 =
    // 12.
    EXPECT_EQ(shown["triangles"].toInt(), 2 * 2 + 2 * 4);
    EXPECT_TRUE(shown["clean"].toBool());
    EXPECT_TRUE(shown["valid"].toBool());

    // Moves C and then changes the thickness in a second process, so both edits have to survive in
    // the file as pending ones. The fractions 22.125 and 0.25 are exact in binary, which lets the
    // checks below compare with plain equality.
    ToolRun run = Osteotomy({"move", plan, "C=25,22.125,10"});
    ASSERT_EQ(run.exitCode, 0) << run;
    run = Osteotomy({"thickness", plan, "0.25"});
    ASSERT_EQ(run.exitCode, 0) << run;
    shown = First(ShowJson(plan));
    EXPECT_FALSE(shown["clean"].toBool());
    EXPECT_EQ(shown.value("pending")["handler"]["name"].toString(), "C");
    EXPECT_EQ(shown.value("pending")["handler"]["position"].toArray(), QJsonArray({25.0, 22.125, 10.0}));
    // A pending handler and a pending thickness can stand side by side, although a second pending
    // handler is refused.
    EXPECT_EQ(shown.value("pending")["thickness"].toDouble(), 0.25);
    // The committed state does not move until the commit.
    EXPECT_EQ(shown["handlers"].toArray()[2].toObject()["position"].toArray(),
              QJsonArray({20.0, 20.0, 10.0}));
    EXPECT_EQ(shown["thickness"].toDouble(), 1.5);

    run = Osteotomy({"commit", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    shown = First(ShowJson(plan));
    EXPECT_TRUE(shown["clean"].toBool());
    // isNull() holds only for a key that is present with the value null. A missing key reads as
    // undefined and would fail here, so this also keeps the keys in the output after the edits are
    // gone.
    EXPECT_TRUE(shown.value("pending")["handler"].isNull());
    EXPECT_TRUE(shown.value("pending")["thickness"].isNull());
    EXPECT_EQ(shown["handlers"].toArray()[2].toObject()["position"].toArray(),
              QJsonArray({25.0, 22.125, 10.0}));
    EXPECT_EQ(shown["thickness"].toDouble(), 0.25);
    // The slab reaches half the thickness to each side of the plane: z = 10 + 0.25 / 2 = 10.125.
    // Its x and y limits come from the moved C. Old geometry left in place would still give 20, 20
    // and 10.75.
    EXPECT_EQ(shown.value("boundingBox")["max"].toArray(), QJsonArray({25.0, 22.125, 10.125}));
    EXPECT_TRUE(shown["valid"].toBool());
}

TEST_F(PlanToolTest, Show_Text_ListsTheOsteotomy) {
    const QString plan = CreateSquarePlan();
    const ToolRun run = Osteotomy({"show", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    // The spaces between label and value are part of the expected text, so a change to the column
    // width breaks this test. The distance is 0 because the four handlers share z = 10.
    for (const char* line :
         {"1 osteotomy\n", "type            Planar", "handlers        A (0, 0, 10)", "thickness       1.5 mm",
          "pending         none", "plane distance  0 mm", "triangles       12", "valid           yes"}) {
        EXPECT_TRUE(run.out.contains(line)) << line << "\n" << run;
    }
}

TEST_F(PlanToolTest, ExportImportRender_MainPaths_FilesOfTheCut) {
    const QString plan = CreateSquarePlan();
    for (const char* format : {"cut.stl", "cut.ply", "cut.obj"}) {
        SCOPED_TRACE(format);
        const ToolRun run = Osteotomy({"export", plan, "-o", Path(format)});
        ASSERT_EQ(run.exitCode, 0) << run;
        // The same 12 triangles must come back from each format, even though STL repeats the
        // corner points for every triangle while PLY and OBJ index shared ones.
        EXPECT_EQ(Kol::MeshIO::MeshFile::Read(Path(format))->hybrid->GetTriangleCount(), 12u);
    }

    const QString imported = Path("imported.xml");
    // Imports the PLY written by the loop above, so the export has to come first. One handler is
    // enough here, although the planner needs three, because the cut is taken from the file and
    // not computed.
    ToolRun run = Osteotomy({"import", Path("cut.ply"), "-o", imported, "--type", "Custom", "--handler",
                             "Tip=1,2,3", "--thickness", "3"});
    ASSERT_EQ(run.exitCode, 0) << run;
    QJsonObject shown = First(ShowJson(imported));
    EXPECT_EQ(shown["type"].toString(), "Custom");
    EXPECT_EQ(shown["triangles"].toInt(), 12);
    // A type without a planning tool commits only with a mesh file.
    run = Osteotomy({"commit", imported});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("has the type \"Custom\", which has no planning tool")) << run;
    // The refused commit just before must leave the plan usable, since the same plan is committed
    // here with a mesh supplied.
    run = Osteotomy({"commit", imported, "--mesh", Path("cut.stl")});
    EXPECT_EQ(run.exitCode, 0) << run;

    for (const char* view : {"axial", "coronal", "sagittal", "oblique"}) {
        SCOPED_TRACE(view);
        const QString png = Path(QStringLiteral("%1.png").arg(view));
        // The size differs from the 800x600 of the other picture tests, which shows that --size is
        // obeyed and not merely accepted.
        run = Osteotomy({"render", plan, "-o", png, "--view", view, "--size", "320x200"});
        ASSERT_EQ(run.exitCode, 0) << run;
        const QImage picture(png);
        EXPECT_EQ(picture.size(), QSize(320, 200));
        EXPECT_GT(SampledColours(picture), 10);
    }
}

TEST_F(PlanToolTest, Index_SeveralOsteotomies_ChoosesOneAndRefusesOutOfRange) {
    const QString plan = CreateSquarePlan();
    // --append is what allows `create` on an existing plan. The new osteotomy goes to the end, so
    // it gets index 1.
    ToolRun run = Osteotomy({"create", "--append", "-o", plan, "--type", "Planar", "--handler", "X=0,0,0",
                             "--handler", "Y=5,0,0", "--handler", "Z=0,5,0", "--thickness", "2"});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("osteotomy 1 created")) << run;

    run = Osteotomy({"thickness", plan, "4"});
    // With two osteotomies the command can't tell which is meant and must not pick one silently.
    // Leaving out --index then counts as wrong usage, hence 2, while an index that doesn't exist
    // gives 1 further down.
    EXPECT_EQ(run.exitCode, 2) << run;
    EXPECT_TRUE(run.err.contains("choose one with --index N")) << run;
    run = Osteotomy({"thickness", plan, "4", "--index", "1"});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonArray all = ShowJson(plan)["osteotomies"].toArray();
    ASSERT_EQ(all.size(), 2);
    // The edit must land on index 1 alone: the first osteotomy keeps a null pending thickness.
    EXPECT_TRUE(all[0].toObject().value("pending")["thickness"].isNull());
    EXPECT_EQ(all[1].toObject().value("pending")["thickness"].toDouble(), 4.0);

    const QByteArray before = Bytes(plan);
    run = Osteotomy({"move", plan, "X=1,1,1", "--index", "2"});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(plan + ": --index 2 is out of range; the plan holds 2 osteotomies")) << run;
    // Indices start at 0, so a plan of two accepts 0 and 1, and 2 is the first value refused.
    // Comparing bytes shows that the refused command didn't rewrite the file, not even with equal
    // content.
    EXPECT_EQ(Bytes(plan), before);
}

// --- bad input

TEST_F(PlanToolTest, BadInput_ClearErrorExitOneAndNothingWritten) {
    const QString plan = CreateSquarePlan();
    const QByteArray saved = Bytes(plan);
    // Half of a real plan starts as good XML and then breaks off, so the reader fails in the
    // middle of the data and not at the first character.
    WriteBytes(Path("corrupt.xml"), Bytes(plan).left(Bytes(plan).size() / 2));
    WriteBytes(Path("note.stl"), "not a mesh at all\n");
    const QString created = Path("created.xml");
    // Holds two handlers and no thickness. A case copies the list and adds the third handler and
    // the thickness, so the value under test is the only thing wrong. The copy is needed because
    // << changes the list it is applied to.
    const QStringList createArguments{"create",    "-o",      created,     "--type",  "Planar",
                                      "--handler", "A=0,0,0", "--handler", "B=10,0,0"};

    // No exit code is listed, since each case here ends with 1. Both thickness cases lie below the
    // limit of 0.001 mm, 0.0005 through `create` and 0.0009 through `thickness`, so an edit can't
    // bring in a value that creation refuses. The collinear case puts A, B and C at x = 0, 10 and
    // 20 on one line, which fixes no plane.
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
         Path("note.stl") + ": not an STL file"},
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
        // Checked after each case, also those that don't name this file, so the first command to
        // leave something behind is the one reported.
        EXPECT_FALSE(QFile::exists(created));
        EXPECT_FALSE(QFile::exists(Path("x.png")));
        EXPECT_EQ(Bytes(plan), saved);
    }
}

TEST_F(PlanToolTest, MoveAnotherHandlerWhileOneIsPending_RefusedAndThePlanKept) {
    const QString plan = CreateSquarePlan();
    // Makes A the pending handler. The plan holds one pending handler at a time, so moving B would
    // either drop A's move or need a second place to keep it.
    ASSERT_EQ(Osteotomy({"move", plan, "A=1,1,10"}).exitCode, 0);
    const QByteArray pending = Bytes(plan);
    const ToolRun run = Osteotomy({"move", plan, "B=19,1,10"});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("handler A is already being moved; commit or discard it before moving B"))
        << run;
    // Compared with the bytes taken after the first move, so A's pending position has to survive
    // the refusal too.
    EXPECT_EQ(Bytes(plan), pending);
}

TEST_F(PlanToolTest, SaveFails_FileSizeLimit_PreviousPlanIntact) {
    const QString plan = CreateSquarePlan();
    const QByteArray saved = Bytes(plan);
    // A precondition of the test: a plan of 512 bytes or less would fit under the limit, the save
    // would succeed and nothing would be tested.
    ASSERT_GT(saved.size(), 512);
    // A file size limit of 512 bytes, which the program inherits, makes every larger write fail.
    ToolRun run;
    {
        // Kept in a block of its own so that the limit object is destroyed before the results are
        // checked. The child process must start while it is alive in order to inherit the limit.
        const Kol::Platform::FileSizeLimit limit(512);
        if (!limit.Active()) {
            GTEST_SKIP() << "this system has no file size limit";
        }
        run = Osteotomy({"move", plan, "A=2,2,10"});
    }
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(plan)) << run;
    EXPECT_EQ(Bytes(plan), saved);
    // The plan must be the one file listed, so neither the lock nor a half-written replacement
    // stays beside it after the failed save.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"plan.xml"});
}

// --- outputs and inputs

TEST_F(PlanToolTest, NewFiles_ExistingOutputOrOneOfTheInputs_RefusedAndUntouched) {
    const QString plan = CreateSquarePlan();
    ASSERT_EQ(Osteotomy({"export", plan, "-o", Path("cut.stl")}).exitCode, 0);
    WriteBytes(Path("old.png"), "an older picture");
    // Gives the plan a second name through a link. Writing to link.xml would reach the plan's own
    // content, so a comparison of path text alone wouldn't notice the clash.
    ASSERT_TRUE(QFile::link(plan, Path("link.xml")));
    // A mesh under a name that sounds like a plan, for the case where `export` is given the same
    // file as input and output. It isn't a readable plan, yet the refusal must speak of the clash.
    ASSERT_TRUE(QFile::copy(Path("cut.stl"), Path("plan.stl")));
    const QByteArray savedPlan = Bytes(plan), savedMesh = Bytes(Path("cut.stl"));
    // A relative spelling of the same directory, counted from the test's current directory. The
    // extra "/./" in the case below makes the text differ further, while the file stays the same.
    const QString relativeDirectory = QDir::current().relativeFilePath(dir.path());

    // The first two cases show that an existing output needs --force. The others pass --force and
    // are still refused, because it permits replacing an output but never the file that the
    // command is reading.
    ExpectRefusals(
        {
            {"export over a mesh",
             {"export", plan, "-o", Path("cut.stl")},
             1,
             Path("cut.stl") + ": the file exists; --force"},
            {"render over a picture",
             {"render", plan, "-o", Path("old.png")},
             1,
             Path("old.png") + ": the file exists; --force"},
            {"render over the plan",
             {"render", plan, "-o", plan, "--force"},
             1,
             "this is the command's input"},
            {"render over the plan by another spelling",
             {"render", plan, "-o", relativeDirectory + "/./plan.xml", "--force"},
             1,
             "this is the command's input"},
            {"render over the plan through a link",
             {"render", plan, "-o", Path("link.xml"), "--force"},
             1,
             "this is the command's input"},
            {"import over its mesh",
             {"import", Path("cut.stl"), "-o", Path("cut.stl"), "--handler", "A=0,0,0", "--thickness", "1",
              "--force"},
             1,
             "this is the command's input"},
            {"export over a plan that the command reads",
             {"export", Path("plan.stl"), "-o", Path("plan.stl"), "--force"},
             1,
             "this is the command's input"},
        },
        [&] {
            EXPECT_EQ(Bytes(plan), savedPlan);
            EXPECT_EQ(Bytes(Path("cut.stl")), savedMesh);
            EXPECT_EQ(Bytes(Path("old.png")), "an older picture");
        });
    // --force replaces an output that is not an input.
    const ToolRun forced = Osteotomy({"render", plan, "-o", Path("old.png"), "--force", "--size", "64x48"});
    EXPECT_EQ(forced.exitCode, 0) << forced;
    // The old content was plain text, so a picture of 64x48 proves that the file was really
    // replaced.
    EXPECT_EQ(QImage(Path("old.png")).size(), QSize(64, 48));
}

// --- editing commands

TEST_F(PlanToolTest, Discard_PendingEdits_CommittedStateBitForBit) {
    // Takes the bytes before any edit, then piles up one pending handler and one pending
    // thickness. A single `discard` must drop both and bring back exactly these bytes, so no empty
    // element or changed number format may remain.
    const QString plan = CreateSquarePlan();
    const QByteArray committed = Bytes(plan);
    ASSERT_EQ(Osteotomy({"move", plan, "C=25,25,10"}).exitCode, 0);
    ASSERT_EQ(Osteotomy({"thickness", plan, "3"}).exitCode, 0);
    ToolRun run = Osteotomy({"discard", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("pending handler C and thickness discarded")) << run;
    EXPECT_EQ(Bytes(plan), committed);
    const QJsonObject shown = First(ShowJson(plan));
    EXPECT_TRUE(shown["clean"].toBool());
    EXPECT_TRUE(shown.value("pending")["handler"].isNull());
    EXPECT_TRUE(shown.value("pending")["thickness"].isNull());
    // Nothing pending: nothing written.
    run = Osteotomy({"discard", plan});
    // Having nothing to discard is a success and not an error, so a script may call `discard`
    // without looking first.
    EXPECT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("has no pending edit")) << run;
    EXPECT_EQ(Bytes(plan), committed);
}

TEST_F(PlanToolTest, HandlerAddRemoveRename_CommitTheNewSetWithARecomputedCut) {
    const QString plan = CreateSquarePlan();
    // E lies to the left of the side from D back to A, which runs along x = 0. Added at the end of
    // the list, it turns the square into a pentagon whose outline doesn't cross itself.
    ToolRun run = Osteotomy({"handler", "add", plan, "E=-10,10,10"});
    ASSERT_EQ(run.exitCode, 0) << run;
    QJsonObject shown = First(ShowJson(plan));
    EXPECT_EQ(shown["handlers"].toArray().size(), 5);
    // Five corners give 2 * 3 + 2 * 5 = 16 triangles. The old 12 would mean that the handler was
    // stored without computing the cut again.
    EXPECT_EQ(shown["triangles"].toInt(), 2 * 3 + 2 * 5);
    EXPECT_EQ(shown.value("boundingBox")["min"].toArray()[0].toDouble(), -10.0);
    // Unlike `move` and `thickness`, the handler commands commit at once: the plan is clean
    // without a `commit`.
    EXPECT_TRUE(shown["clean"].toBool());

    run = Osteotomy({"handler", "rename", plan, "E", "Z"});
    ASSERT_EQ(run.exitCode, 0) << run;
    shown = First(ShowJson(plan));
    // Renaming keeps the place in the list, index 4. The order matters because the handlers trace
    // the outline of the cut.
    EXPECT_EQ(shown["handlers"].toArray()[4].toObject()["name"].toString(), "Z");

    run = Osteotomy({"handler", "remove", plan, "Z"});
    ASSERT_EQ(run.exitCode, 0) << run;
    shown = First(ShowJson(plan));
    EXPECT_EQ(shown["handlers"].toArray().size(), 4);
    EXPECT_EQ(shown["triangles"].toInt(), 12);
    // Removing the fifth handler must shrink the cut back as well: 12 triangles, and a lowest x of
    // 0 in place of -10.
    EXPECT_EQ(shown.value("boundingBox")["min"].toArray()[0].toDouble(), 0.0);
}

TEST_F(PlanToolTest, HandlerCommands_InvalidResult_RefusedAndThePlanUntouched) {
    // Three handlers are the fewest that a computed cut accepts, so removing any one of them has
    // to be refused.
    const QString plan = Path("triangle.xml");
    ASSERT_EQ(Osteotomy({"create", "-o", plan, "--type", "Planar", "--handler", "A=0,0,0", "--handler",
                         "B=10,0,0", "--handler", "C=0,10,0", "--thickness", "1"})
                  .exitCode,
              0);
    // A second plan with an uncommitted thickness. The handler commands commit what they compute,
    // so they refuse to start on top of a pending edit.
    const QString pending = CreateSquarePlan("pending.xml");
    ASSERT_EQ(Osteotomy({"thickness", pending, "2"}).exitCode, 0);
    const QByteArray savedTriangle = Bytes(plan), savedPending = Bytes(pending);
    // D=5,0,0 in the planner case lies on the side from A to B. The outline A, B, C, D then runs
    // from D back to A over that same side, so it isn't a simple polygon. The last two cases end
    // with 2, because the action or the number of arguments is wrong whatever the plan holds.
    ExpectRefusals(
        {
            {"fewer than three",
             {"handler", "remove", plan, "A"},
             1,
             "would leave 2 handlers; a cut needs at least 3"},
            {"add an existing name", {"handler", "add", plan, "B=5,5,0"}, 1, "already has a handler B"},
            {"remove an unknown name",
             {"handler", "remove", plan, "Q"},
             1,
             "has no handler Q (it has A, B, C)"},
            {"rename an unknown name", {"handler", "rename", plan, "Q", "R"}, 1, "has no handler Q"},
            {"rename onto an existing name",
             {"handler", "rename", plan, "A", "B"},
             1,
             "already has a handler B"},
            {"a result the planner refuses", {"handler", "add", plan, "D=5,0,0"}, 1, "crosses itself"},
            {"a pending edit in the way",
             {"handler", "add", pending, "E=-5,10,10"},
             1,
             "has pending edits; commit or discard them first"},
            {"unknown action", {"handler", "move", plan, "A"}, 2, "unknown action \"move\""},
            {"wrong count",
             {"handler", "rename", plan, "A"},
             2,
             "usage: osteotomy handler rename PLAN OLD NEW"},
        },
        [&] {
            EXPECT_EQ(Bytes(plan), savedTriangle);
            EXPECT_EQ(Bytes(pending), savedPending);
        });
}

TEST_F(PlanToolTest, Import_WithoutType_ImportedCommitsOnlyTheMeshGiven) {
    const QString plan = CreateSquarePlan();
    // Saves the square's mesh before E is added and the pentagon's after it. The two files hold 12
    // and 16 triangles, so the count alone tells later which of them a plan contains.
    ASSERT_EQ(Osteotomy({"export", plan, "-o", Path("square.stl")}).exitCode, 0);
    ASSERT_EQ(Osteotomy({"handler", "add", plan, "E=-10,10,10"}).exitCode, 0);
    ASSERT_EQ(Osteotomy({"export", plan, "-o", Path("pentagon.stl")}).exitCode, 0);

    const QString imported = Path("imported.xml");
    // No --type is given, so the plan takes the type "Imported". The three handlers come from the
    // command line and needn't match the four corners of the mesh.
    ToolRun run = Osteotomy({"import", Path("square.stl"), "-o", imported, "--handler", "A=0,0,10",
                             "--handler", "B=20,0,10", "--handler", "C=20,20,10", "--thickness", "1.5"});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("(Imported, 3 handlers, 1.5 mm, 12 triangles)")) << run;
    ASSERT_EQ(Osteotomy({"move", imported, "C=20,25,10"}).exitCode, 0);
    const QByteArray saved = Bytes(imported);
    // The type has no way to compute a cut for the moved C. Committing without a mesh would leave
    // the new position beside the old geometry, so it's refused and the pending move stays in the
    // file.
    run = Osteotomy({"commit", imported});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(
        run.err.contains("has the type \"Imported\", which has no planning tool; give the recomputed cut "
                         "with --mesh FILE"))
        << run;
    EXPECT_EQ(Bytes(imported), saved);
    run = Osteotomy({"commit", imported, "--mesh", Path("pentagon.stl")});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject shown = First(ShowJson(imported));
    // 16 triangles show that the mesh given to `commit` was stored. The pending position of C must
    // be committed in the same step.
    EXPECT_EQ(shown["triangles"].toInt(), 16);
    EXPECT_EQ(shown["handlers"].toArray()[2].toObject()["position"].toArray(),
              QJsonArray({20.0, 25.0, 10.0}));

    // A named planning type lets the tool recompute the cut.
    const QString planar = Path("planar.xml");
    // Starts from the pentagon's 16 triangles but names only three handlers, so the stored mesh
    // and the handlers disagree until the commit.
    ASSERT_EQ(
        Osteotomy({"import", Path("pentagon.stl"), "-o", planar, "--type", "Planar", "--handler", "A=0,0,10",
                   "--handler", "B=20,0,10", "--handler", "C=20,20,10", "--thickness", "1.5"})
            .exitCode,
        0);
    run = Osteotomy({"commit", planar});
    ASSERT_EQ(run.exitCode, 0) << run;
    // The cut is computed from the three handlers, 2 * 1 + 2 * 3 = 8 triangles, and replaces the
    // imported mesh although no edit was pending.
    EXPECT_EQ(First(ShowJson(planar))["triangles"].toInt(), 8);
}

TEST_F(PlanToolTest, PlaneDistance_HandlerOffThePlane_ShownAndWarnedBeyondHalfTheThickness) {
    // D lies 1 mm above the plane of the others: the fitted plane keeps every handler about 0.25 mm
    // from it.
    const QString plan = Path("plan.xml");
    // Ends with "--thickness" so that each run appends its own value directly behind it.
    const QStringList create{"create",    "-o",        plan,        "--type",     "Planar",
                             "--handler", "A=0,0,0",   "--handler", "B=20,0,0",   "--handler",
                             "C=20,20,0", "--handler", "D=0,20,1",  "--thickness"};
    // Half of 0.4 is 0.2, which is less than the distance of about 0.25, so the warning appears.
    // It doesn't stop the command, which still ends with 0 and writes the plan.
    ToolRun run = Osteotomy(QStringList(create) << "0.4");
    ASSERT_EQ(run.exitCode, 0) << run;
    // The pattern allows any of the four handlers, because the fitted plane leaves all of them
    // equally far away. The digits are left open, since the distance measured at right angles to
    // the tilted plane is slightly below 0.25.
    EXPECT_TRUE(run.err.contains(QRegularExpression("warning: .*plan.xml: osteotomy 0: handler [A-D] lies "
                                                    "0.2\\d+ mm from the fitted plane, more than half the "
                                                    "thickness \\(0.2 mm\\)")))
        << run;
    const QJsonObject shown = First(ShowJson(plan));
    EXPECT_NEAR(shown["planeDistance"].toDouble(), 0.25, 0.01);
    EXPECT_TRUE(Osteotomy({"show", plan}).out.contains("plane distance  0.2")) << run;

    // Half of 1 is 0.5, more than 0.25, so the error stream stays empty. --force is needed because
    // the first run left the plan in place.
    run = Osteotomy(QStringList(create) << "1"
                                        << "--force");
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.isEmpty()) << run;
    ASSERT_EQ(Osteotomy({"thickness", plan, "0.2"}).exitCode, 0);
    // Half of 0.2 is 0.1, again below the distance, so `commit` must warn just as `create` does.
    run = Osteotomy({"commit", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains("more than half the thickness (0.1 mm)")) << run;
}

// --- concurrent commands

TEST_F(PlanToolTest, ConcurrentEdits_OfOnePlan_NoChangeThatReportedSuccessIsLost) {
    const QString plan = CreateSquarePlan();
    // Pairs of commands started together, each changing another part of the plan.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Both commands read the plan, change one part and write the whole file back. Without a
        // lock round those steps, the later save could put back the old value of the other part.
        QProcess move, thickness;
        // Each round moves the same handler A. Its position from the round before is still
        // pending, and moving a different handler would be refused.
        const QString position = QStringLiteral("A=%1,0,10").arg(round + 1);
        const QString value = QString::number(2 + round);
        // Both processes are started before either is waited for, otherwise they would simply run
        // one after the other.
        move.start(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), {"move", plan, position});
        thickness.start(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), {"thickness", plan, value});
        ASSERT_TRUE(move.waitForFinished(60000));
        ASSERT_TRUE(thickness.waitForFinished(60000));
        // Both must succeed, so the command that finds the plan locked has to wait for its turn
        // and not give up at once.
        ASSERT_EQ(move.exitCode(), 0) << move.readAllStandardError().toStdString();
        ASSERT_EQ(thickness.exitCode(), 0) << thickness.readAllStandardError().toStdString();
        const QJsonObject pending = First(ShowJson(plan)).value("pending").toObject();
        // The values change with the round, position 1 and thickness 2 in round 0 up to 4 and 5 in
        // round 3, so a leftover from an earlier round can't pass for a saved edit.
        EXPECT_EQ(pending["handler"].toObject()["position"].toArray()[0].toDouble(), round + 1.0);
        EXPECT_EQ(pending["thickness"].toDouble(), 2.0 + round);
    }
}

TEST_F(PlanToolTest, Lock_HeldByAnotherCommand_WaitsThenFailsNamingThePlan_StaleLockTakenOver) {
    const QString plan = CreateSquarePlan();
    const QByteArray saved = Bytes(plan);
    {
        // Takes the lock file that the program uses, the plan's path with ".lock" added. The owner
        // is this running test process, so the lock isn't stale and the command may not take it
        // over. Leaving the block releases it.
        QLockFile held(plan + ".lock");
        ASSERT_TRUE(held.lock());
        const ToolRun run = Osteotomy({"thickness", plan, "2"});
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(plan + ": another command is changing this plan")) << run;
        EXPECT_EQ(Bytes(plan), saved);
    }
    // A lock left by a process that has ended.
    QProcess ended;
    // Runs a process that ends at once, as a source for the id of an owner that no longer exists.
    ended.start(QStringLiteral("/bin/true"), QStringList());
    ASSERT_TRUE(ended.waitForFinished());
    const qint64 deadProcess = ended.processId();
    // Writes the lock file in the form that QLockFile reads: process id, application name and host
    // name, one on each line. The host must be this machine, because a process id can be checked
    // for life only where it was issued. QProcess reports 0 once nothing is running, in which case
    // the fixed number is used.
    WriteBytes(plan + ".lock", QStringLiteral("%1\nosteotomy\n%2\n")
                                   .arg(deadProcess > 0 ? deadProcess : 4194303)
                                   .arg(QSysInfo::machineHostName())
                                   .toUtf8());
    const ToolRun run = Osteotomy({"thickness", plan, "2"});
    EXPECT_EQ(run.exitCode, 0) << run;
    // The command must remove the lock it took over, or the next command would find it again.
    EXPECT_FALSE(QFile::exists(plan + ".lock"));
}

// --- command line values and messages

TEST_F(PlanToolTest, NegativeNumbers_AsPositionalValues_ReadAsNumbers) {
    const QString plan = CreateSquarePlan();
    // A leading minus could be taken for an option, which would end with 2. Exit code 1 and the
    // message about the value show that -1 reached the thickness check as a number.
    ToolRun run = Osteotomy({"thickness", plan, "-1"});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("Incorrect value of thickness: -1.")) << run;
    run = Osteotomy({"move", plan, "A=-1,-2,-3"});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(First(ShowJson(plan)).value("pending")["handler"]["position"].toArray(),
              QJsonArray({-1.0, -2.0, -3.0}));
    run = Osteotomy({"show", plan, "--index", "-1"});
    // As an option's value, -1 is also read and then refused for its range, with 1 and not as
    // wrong usage.
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("--index \"-1\" is not a non-negative whole number")) << run;
}

TEST_F(PlanToolTest, Errors_PlainWordsHintsAndTheCommandsOwnHelp) {
    const QString plan = CreateSquarePlan();
    // A plan whose handler lost its name.
    QByteArray damaged = Bytes(plan);
    // Cuts out A's name element and leaves the rest as it was, so the file is still well-formed
    // XML and the fault lies in its content.
    damaged.replace(QByteArray("<Name>A</Name>"), QByteArray());
    // Stays false if the plan file writes the name in another form. The check below is then
    // skipped, as the file would be an undamaged plan.
    const bool nameRemoved = damaged != Bytes(plan);
    WriteBytes(Path("damaged.xml"), damaged);

    // "1,5" is what someone used to a decimal comma would type. In a handler the same habit turns
    // three coordinates into six: 1, 5, 2, 5, 3 and 5. The messages must explain the cause and not
    // just reject the value.
    ExpectRefusals({
        {"decimal comma in a thickness",
         {"thickness", plan, "1,5"},
         1,
         "write decimals with a point, as in 1.5"},
        {"decimal commas in a handler",
         {"move", plan, "A=1,5,2,5,3,5"},
         1,
         "6 coordinates given; expected NAME=X,Y,Z (commas separate the coordinates; write decimals with a "
         "point"},
        {"usage error", {"show", plan, "--colour"}, 2, "Try 'osteotomy show --help'."},
        {"missing argument", {"commit"}, 2, "Try 'osteotomy commit --help'."},
    });
    if (nameRemoved) {
        const ToolRun run = Osteotomy({"show", Path("damaged.xml")});
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(Path("damaged.xml"))) << run;
        EXPECT_FALSE(run.err.contains("optional")) << run;
    }
    // A write that fails names the file and says why, never "Unknown error".
    ToolRun full;
    {
        // The limit applies within this block alone, and the failing command has to start inside
        // it.
        const Kol::Platform::FileSizeLimit limit(512);
        if (!limit.Active()) {
            // Returns instead of skipping, so the checks already made above still count as a
            // passed test.
            return;
        }
        full = Osteotomy({"move", plan, "A=2,2,10"});
    }
    EXPECT_EQ(full.exitCode, 1) << full;
    EXPECT_TRUE(full.err.contains(plan)) << full;
    EXPECT_FALSE(full.err.contains("Unknown error")) << full;
}

TEST_F(ToolTest, BareCommandAndDemo_HelpWritesNothing_DemoKeepsItsFilesWithoutForce) {
    QProcess bare;
    // Runs in the empty temporary directory, so a file written to a default place would show up in
    // the listing below.
    bare.setWorkingDirectory(dir.path());
    bare.start(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), QStringList());
    ASSERT_TRUE(bare.waitForFinished(60000));
    EXPECT_EQ(bare.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(bare.readAllStandardOutput()).contains("Usage: osteotomy <command>"));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    const QString demo = Path("demo");
    ASSERT_EQ(Osteotomy({"demo", demo}).exitCode, 0);
    // Replaces one of the demo's files with a marker. If the second run wrote anything before
    // checking for existing files, the marker or the plan would change.
    WriteBytes(demo + "/cut.png", "kept");
    const QByteArray plan = Bytes(demo + "/plan.xml");
    ToolRun run = Osteotomy({"demo", demo});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("the file exists; --force lets the demo replace its files")) << run;
    EXPECT_EQ(Bytes(demo + "/cut.png"), "kept");
    EXPECT_EQ(Bytes(demo + "/plan.xml"), plan);
    run = Osteotomy({"demo", demo, "--force"});
    EXPECT_EQ(run.exitCode, 0) << run;
    // With --force the marker gives way to a real picture of the full size.
    EXPECT_EQ(QImage(demo + "/cut.png").size(), QSize(800, 600));
}

// --- pictures

TEST_F(PlanToolTest, Render_AllViewsAndSeveralOsteotomies_FourPanelsDistinctColoursAndALegend) {
    const QString plan = CreateSquarePlan();
    // Lies at x from 30 to 40, clear of the square that ends at x = 20, and is tilted by Y's
    // height of 5. Both cuts therefore stay visible side by side in the picture.
    ASSERT_EQ(Osteotomy({"create", "--append", "-o", plan, "--type", "Planar", "--handler", "X=30,0,0",
                         "--handler", "Y=40,0,5", "--handler", "Z=30,10,0", "--thickness", "2"})
                  .exitCode,
              0);
    // Leaves the second osteotomy with a pending edit, so the picture is drawn from a plan that
    // isn't clean.
    ASSERT_EQ(Osteotomy({"thickness", plan, "4", "--index", "1"}).exitCode, 0);
    const QString png = Path("all.png");
    const ToolRun run = Osteotomy({"render", plan, "-o", png, "--view", "all", "--size", "800x600"});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.out.contains("4 views (axial, coronal, sagittal, oblique)")) << run;
    const QImage picture(png);
    ASSERT_EQ(picture.size(), QSize(800, 600));
    // Each quadrant below the caption draws the cuts.
    for (const QRect quadrant : {QRect(0, 150, 400, 225), QRect(400, 150, 400, 225), QRect(0, 375, 400, 225),
                                 QRect(400, 375, 400, 225)}) {
        EXPECT_GT(SampledColours(picture.copy(quadrant)), 10) << quadrant.x() << "," << quadrant.y();
    }
    // The legend's swatches are drawn in each osteotomy's own, unshaded colour.
    QSet<QRgb> colours;
    // Scans each pixel of the upper right strip, because a swatch is small and sampling could miss
    // it.
    for (int y = 0; y < 120; ++y) {
        for (int x = 400; x < 800; ++x) {
            // The mask drops the alpha byte on both sides of the comparison, leaving red, green
            // and blue.
            colours.insert(picture.pixel(x, y) & 0xffffff);
        }
    }
    EXPECT_TRUE(colours.contains(qRgb(230, 159, 0) & 0xffffff));
    EXPECT_TRUE(colours.contains(qRgb(86, 180, 233) & 0xffffff));
}

// --- numbers for people and for programs

TEST_F(PlanToolTest, Numbers_TextRoundedForPeople_JsonExactWithTheSignOfZero) {
    const QString plan = Path("plan.xml");
    // A tilted cut whose float mesh gives coordinates like -3.552713678800501e-15.
    ASSERT_EQ(Osteotomy({"create", "-o", plan, "--type", "Planar", "--handler", "A=-0,0,10", "--handler",
                         "B=20,0,12", "--handler", "C=20,20,12", "--handler", "D=10,8,11", "--handler",
                         "E=0,20,10", "--thickness", "0.1"})
                  .exitCode,
              0);
    const ToolRun text = Osteotomy({"show", plan});
    ASSERT_EQ(text.exitCode, 0) << text;
    // The three patterns rule out exponents, runs of seven or more digits and a lone -0, which is
    // how rounding noise would show in text meant for reading.
    EXPECT_FALSE(text.out.contains(QRegularExpression("e-\\d"))) << text;
    EXPECT_FALSE(text.out.contains(QRegularExpression("\\d{7}"))) << text;
    EXPECT_FALSE(text.out.contains(QRegularExpression("[(, ]-0[,)]"))) << text;
    EXPECT_TRUE(text.out.contains("(0, 0, 10)")) << text;

    const ToolRun json = Osteotomy({"show", plan, "--json"});
    // Whitespace is removed first, so the checks depend on the numbers and not on how the JSON is
    // laid out.
    const QString compact = QString(json.out).remove(QRegularExpression("\\s"));
    // JSON keeps -0.0, unlike the text form, so a program that reads it gets back exactly what was
    // stored.
    EXPECT_TRUE(compact.contains("\"position\":[-0.0,0.0,10.0]")) << json;
    // The comma after 0.1 matters: it rules out further digits, such as those that a passage
    // through float would add.
    EXPECT_TRUE(compact.contains("\"thickness\":0.1,")) << json;

    // Singular and plural.
    const ToolRun created = Osteotomy(
        {"import", Path("absent.stl"), "-o", Path("x.xml"), "--handler", "A=0,0,0", "--thickness", "1"});
    EXPECT_EQ(created.exitCode, 1);
    ToolRun run = Osteotomy({"show", plan, "--index", "1"});
    EXPECT_TRUE(run.err.contains("the plan holds 1 osteotomy (0 to 0)")) << run;
    ASSERT_EQ(Osteotomy({"export", plan, "-o", Path("cut.stl")}).exitCode, 0);
    run = Osteotomy(
        {"import", Path("cut.stl"), "-o", Path("one.xml"), "--handler", "A=0,0,0", "--thickness", "1"});
    // The concave outline with five corners still follows the rule, 2 * 3 + 2 * 5 = 16 triangles.
    EXPECT_TRUE(run.out.contains("(Imported, 1 handler, 1 mm, 16 triangles)")) << run;
}

TEST_F(PlanToolTest, FullDisk_SaveOrLockFails_SaysSoAndKeepsThePlan) {
    // A small file system of its own; needs the right to mount one (root on Linux), else skipped.
    const QString small = Path("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // 64 KiB is 16 pages of 4096 bytes, few enough to fill to the last page. QProcess::execute
    // gives a negative number if the program can't be started, so a missing `mount` also leads to
    // the skip.
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", small}) != 0) {
        GTEST_SKIP() << "no small file system can be mounted here";
    }
    // The destructor unmounts on each way out, including the return of a failed ASSERT. It runs
    // before the fixture removes its directory, which can't be deleted while something is mounted
    // inside it.
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount{small};
    const QString plan = small + "/plan.xml";
    // The plan is created in the ordinary directory and then copied, so only the copy takes room
    // in the small file system.
    ASSERT_TRUE(QFile::copy(CreateSquarePlan(), plan));
    const QByteArray saved = Bytes(plan);
    // One page is left: the lock takes it, the new plan finds no room.
    WriteBytes(small + "/fill", QByteArray(14 * 4096, 'x'));
    ToolRun run = Osteotomy({"move", plan, "A=1,1,10"});
    EXPECT_EQ(run.exitCode, 1) << run;
    // The lock could be taken and only the save failed, so the message speaks of writing. The plan
    // must still hold its old bytes, which rules out emptying it before the new content is known
    // to fit.
    EXPECT_TRUE(run.err.contains(plan + ": cannot be written (no space left on device)")) << run;
    EXPECT_EQ(Bytes(plan), saved);
    // No room even for the lock.
    WriteBytes(small + "/fill", QByteArray(15 * 4096, 'x'));
    // Of the 16 pages the plan holds 1 and the filler now 15. That filler fits only if the failed
    // command above gave back the pages of its lock and its unfinished save.
    run = Osteotomy({"move", plan, "A=1,1,10"});
    EXPECT_EQ(run.exitCode, 1) << run;
    // This message differs from the one above because the command stops earlier, before it has
    // anything to save.
    EXPECT_TRUE(run.err.contains(plan + ": the plan cannot be locked for changing (No space left on device)"))
        << run;
    EXPECT_EQ(Bytes(plan), saved);
}

TEST_F(PlanToolTest, Create_TwelveHandlersRoundACircle_ValidCutListedInNaturalOrder) {
    QStringList arguments{"create", "-o", Path("plan.xml"), "--type", "Planar", "--thickness", "1"};
    QJsonArray expected;
    for (int i = 1; i <= 12; ++i) {
        // Puts the handlers 30 degrees apart on a circle with radius 20, so H3 sits at the top and
        // H12 at the right. Coordinates close to 0, such as H3's x, reach the program in exponent
        // form, so it has to read that as well.
        const double angle = 2.0 * 3.14159265358979 * i / 12.0;
        arguments << "--handler"
                  << QStringLiteral("H%1=%2,%3,0").arg(i).arg(20 * std::cos(angle)).arg(20 * std::sin(angle));
        expected.append(QStringLiteral("H%1").arg(i));
    }
    const ToolRun run = Osteotomy(arguments);
    ASSERT_EQ(run.exitCode, 0) << run;
    const QJsonObject shown = First(ShowJson(Path("plan.xml")));
    // A valid cut depends on the order. Sorted as plain text the names would run H1, H10, H11,
    // H12, H2, and an outline drawn in that order would cross itself.
    EXPECT_TRUE(shown["valid"].toBool());
    QJsonArray names;
    for (const QJsonValue& handler : shown["handlers"].toArray()) {
        names.append(handler.toObject()["name"]);
    }
    // Compares the whole array, so a missing, doubled or misplaced handler fails alike.
    EXPECT_EQ(names, expected);
}

// --- 3-D views

namespace {

// Keeps the order of the page's scene, so callers check the sequence of the pieces along with
// their names.
QStringList PieceNames(const QJsonObject& scene) {
    QStringList names;
    for (const QJsonValue piece : scene["pieces"].toArray()) {
        names << piece.toObject()["name"].toString();
    }
    return names;
}

} // namespace

TEST_F(PlanToolTest, View_PlanBoneAndFragments_OnePageWithEveryPieceAndWhatShowSays) {
    using KolTest::ViewPages;
    const QString plan = CreateSquarePlan();
    // The cut's slab, closed and 600 mm^3, stands for a bone and for the files of a cut.
    ASSERT_EQ(Osteotomy({"export", plan, "-o", Path("bone.stl")}).exitCode, 0);
    ASSERT_TRUE(QDir().mkpath(Path("cut")));
    for (const char* name : {"cut/fragment-1.stl", "cut/fragment-2.stl", "cut/removed.stl"}) {
        ASSERT_TRUE(QFile::copy(Path("bone.stl"), Path(name)));
    }

    ToolRun run = Osteotomy({"view", plan});
    ASSERT_EQ(run.exitCode, 0) << run;
    const QString page = Path("plan.html"); // beside the plan, by default
    // The whole line is compared, including the page's size in bytes, so the count must be that of
    // the finished file.
    EXPECT_EQ(run.out, QStringLiteral("%1: 3-D view of 1 osteotomy written (%2 bytes)\n")
                           .arg(page)
                           .arg(QFileInfo(page).size()));
    QJsonObject scene = ViewPages::Json(Bytes(page), "kol-scene");
    EXPECT_EQ(PieceNames(scene), QStringList{"osteotomy 0"});
    EXPECT_EQ(scene["pieces"].toArray()[0].toObject()["look"].toString(), "translucent");
    EXPECT_EQ(scene["plan"].toString(), "plan.xml");
    // One marker for each of the plan's four handlers.
    EXPECT_EQ(scene["markerSets"].toArray()[0].toObject()["markers"].toArray().size(), 4);
    EXPECT_EQ(scene["views"].toArray().size(), 5);
    // The summary stored in the page must equal the complete output of `show --json`, so the two
    // can't drift apart in any field.
    EXPECT_EQ(ViewPages::Json(Bytes(page), "kol-summary")["plan"].toObject(), ShowJson(plan));

    const QString full = Path("case.html");
    // --fragments names a directory, and the program finds the fragment files and the removed part
    // in it by their file names.
    run = Osteotomy({"view", plan, "--bone", Path("bone.stl"), "--fragments", Path("cut"), "-o", full});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(run.out,
              QStringLiteral("%1: 3-D view of 1 osteotomy, the bone, 2 fragments and the removed part "
                             "written (%2 bytes)\n")
                  .arg(full)
                  .arg(QFileInfo(full).size()));
    scene = ViewPages::Json(Bytes(full), "kol-scene");
    // The bone comes first and the osteotomies last, with the fragments by number between them.
    // The checks below reach into the arrays by these positions.
    EXPECT_EQ(PieceNames(scene), (QStringList{"bone", "fragment 1", "fragment 2", "removed", "osteotomy 0"}));
    EXPECT_EQ(scene["pieces"].toArray()[0].toObject()["look"].toString(), "hidden")
        << "the fragments fill its place";
    const QJsonObject cut = ViewPages::Json(Bytes(full), "kol-summary")["cut"].toObject();
    EXPECT_EQ(cut["bone"].toObject()["triangles"].toInt(), 12);
    const QJsonObject second = cut["fragments"].toArray()[1].toObject();
    EXPECT_EQ(second["file"].toString(), QDir(Path("cut")).filePath("fragment-2.stl"));
    // The slab measures 20 * 20 * 1.5 = 600 mm^3. The small tolerance allows for the single
    // precision coordinates of a binary STL.
    EXPECT_NEAR(second["volume"].toDouble(), 600.0, 1e-3);
    EXPECT_NEAR(cut["removed"].toObject()["volume"].toDouble(), 600.0, 1e-3);

    // Every osteotomy of the plan, or the one --index names.
    ASSERT_EQ(Osteotomy({"create", "--append", "-o", plan, "--type", "Planar", "--handler", "X=30,0,0",
                         "--handler", "Y=40,0,0", "--handler", "Z=30,10,0", "--thickness", "1"})
                  .exitCode,
              0);
    // The default page already exists from the first run, so --force is required to write it
    // again.
    run = Osteotomy({"view", plan, "--force"});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(PieceNames(ViewPages::Json(Bytes(page), "kol-scene")),
              (QStringList{"osteotomy 0", "osteotomy 1"}));
    run = Osteotomy({"view", plan, "--index", "1", "-o", Path("one.html")});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_EQ(PieceNames(ViewPages::Json(Bytes(Path("one.html")), "kol-scene")), QStringList{"osteotomy 1"});
    const QJsonArray listed =
        ViewPages::Json(Bytes(Path("one.html")), "kol-summary")["plan"].toObject()["osteotomies"].toArray();
    ASSERT_EQ(listed.size(), 1);
    // The osteotomy keeps its number in the plan, 1, although it is the only one listed. Counting
    // it anew as 0 would point readers of the page to the wrong cut.
    EXPECT_EQ(listed[0].toObject()["index"].toInt(), 1);
}

TEST_F(PlanToolTest, View_BadInput_ExitOneAndNothingWritten) {
    const QString plan = CreateSquarePlan();
    ASSERT_EQ(Osteotomy({"export", plan, "-o", Path("bone.stl")}).exitCode, 0);
    WriteBytes(Path("note.stl"), "not a mesh at all\n");
    WriteBytes(Path("old.html"), "an older page");
    ASSERT_TRUE(QDir().mkpath(Path("empty")));
    ASSERT_TRUE(QDir().mkpath(Path("cut")));
    // A directory that does hold a cut, with one fragment copied from the bone. It serves the case
    // where the page would overwrite a fragment found inside the directory and not named on the
    // command line.
    ASSERT_TRUE(QFile::copy(Path("bone.stl"), Path("cut/fragment-1.stl")));
    const QByteArray savedPlan = Bytes(plan), savedBone = Bytes(Path("bone.stl"));
    const QString page = Path("case.html");

    // Covers each kind of input in turn: plan, bone, fragments directory and index. The last three
    // cases pass --force and name an input as the page, which stays refused.
    ExpectRefusals(
        {
            {"missing plan",
             {"view", Path("absent.xml"), "-o", page},
             1,
             Path("absent.xml") + ": no such plan file"},
            {"missing bone",
             {"view", plan, "--bone", Path("absent.stl"), "-o", page},
             1,
             Path("absent.stl") + ":"},
            {"bone that is not a mesh",
             {"view", plan, "--bone", Path("note.stl"), "-o", page},
             1,
             Path("note.stl") + ": not an STL file"},
            {"missing cut directory",
             {"view", plan, "--fragments", Path("nowhere"), "-o", page},
             1,
             Path("nowhere") + ": no such directory"},
            {"directory without a cut",
             {"view", plan, "--fragments", Path("empty"), "-o", page},
             1,
             Path("empty") + ": holds no fragments of a cut"},
            {"cut directory that is a file",
             {"view", plan, "--fragments", Path("bone.stl"), "-o", page},
             1,
             Path("bone.stl") + ": not a directory"},
            {"index out of range",
             {"view", plan, "--index", "3", "-o", page},
             1,
             "--index 3 is out of range"},
            {"existing page",
             {"view", plan, "-o", Path("old.html")},
             1,
             Path("old.html") + ": the file exists; --force"},
            {"page over the plan", {"view", plan, "-o", plan, "--force"}, 1, "this is the command's input"},
            {"page over the bone",
             {"view", plan, "--bone", Path("bone.stl"), "-o", Path("bone.stl"), "--force"},
             1,
             "this is the command's input"},
            {"page over a fragment",
             {"view", plan, "--fragments", Path("cut"), "-o", Path("cut/fragment-1.stl"), "--force"},
             1,
             "this is the command's input"},
        },
        [&] {
            EXPECT_FALSE(QFile::exists(page));
            // Also watches the default place beside the plan, so a refused command can't fall back
            // to writing there.
            EXPECT_FALSE(QFile::exists(Path("plan.html")));
            EXPECT_EQ(Bytes(Path("old.html")), "an older page");
            EXPECT_EQ(Bytes(plan), savedPlan);
            EXPECT_EQ(Bytes(Path("bone.stl")), savedBone);
            // The fragment began as a copy of the bone, so the bone's saved bytes serve for both.
            EXPECT_EQ(Bytes(Path("cut/fragment-1.stl")), savedBone);
        });
    // The counterpart to the refusal of the existing page: the same output is accepted with
    // --force and replaced by a real page.
    const ToolRun forced = Osteotomy({"view", plan, "-o", Path("old.html"), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced;
    EXPECT_TRUE(Bytes(Path("old.html")).startsWith("<!DOCTYPE html>"));
}
