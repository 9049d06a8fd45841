// The files the `osteotomy` tool writes, removes and locks, end to end: links and hard links onto
// its inputs, a cut's results as one set (stopped at any step, failing, two cuts at once), locks
// that are not the tool's, names that do not fit or are not text, numbers a float cannot hold, what
// it says when a save fails, the output folder, picture formats and repeated options.

#include "MeshFile.h"
#include "PlanEditLock.h"
#include "SyntheticBone.h"
#include "support/ToolRun.h"
#include <Platform.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

namespace {

using KolTest::ToolRun;
namespace fs = std::filesystem;

// The exit status of a cut that a test stopped at one of its steps.
constexpr int kStopped = 86;

// Runs the built program as a process of its own and judges it from outside: by its exit status,
// by what it printed, and by the files it left. Each test has its own fixture and with it a
// temporary folder of its own. The usual course is to make a plan and perhaps a bone, keep their
// bytes, run a command, and compare the folder and the bytes afterwards.
class ToolFilesTest : public ::testing::Test {
protected:
    // The environment entries have the form NAME=value. The working directory matters for relative
    // names such as "."; the other calls pass full paths.
    static ToolRun Osteotomy(const QStringList& arguments, const QStringList& environment = {},
                             const QString& workingDirectory = {}) {
        return KolTest::RunProgram(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), arguments, environment,
                                   workingDirectory);
    }

    // A shell command line with the tool as $OSTEOTOMY, for arguments whose bytes are not text.
    ToolRun Shell(const QString& script) const {
        // The locale fixes the encoding to UTF-8, so bytes like FF are not text whatever the
        // machine's own setting. The script runs in the test's folder and can name plan.xml
        // without a path.
        return KolTest::RunProgram(QStringLiteral("/bin/sh"), {"-c", script},
                                   {QStringLiteral("OSTEOTOMY=") + KOL_OSTEOTOMY_PROGRAM, "LC_ALL=C.UTF-8"},
                                   dir.path());
    }

    QString Path(const QString& name) const { return dir.filePath(name); }

    static QByteArray Bytes(const QString& path) { return KolTest::FileBytes(path); }

    static void WriteBytes(const QString& path, const QByteArray& bytes) {
        // A failed assertion leaves this helper but not the test that called it; the test goes on
        // and is reported as failed.
        ASSERT_TRUE(KolTest::WriteFileBytes(path, bytes));
    }

    // A planar osteotomy, 2 mm thick, over a square of side 2 * half at height z: across the bone's
    // shaft (z 30, half 20: two fragments) or inside it (z 50, half 3: one).
    QString SlabPlan(double z, double half, const QString& name, const QString& thickness = "2") const {
        // With --force a second call under the same name replaces the plan.
        QStringList arguments{"create", "-o",          Path(name), "--type",
                              "Planar", "--thickness", thickness,  "--force"};
        const char* names[] = {"A", "B", "C", "D"};
        const double corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
        // The corners go round the square in order. For z 30 and half 20 the first handler is
        // A=-20,-20,30 and the third C=20,20,30.
        for (int i = 0; i < 4; ++i) {
            arguments
                << "--handler"
                << QStringLiteral("%1=%2,%3,%4").arg(names[i]).arg(corners[i][0]).arg(corners[i][1]).arg(z);
        }
        const ToolRun run = Osteotomy(arguments);
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // recorded and the path is returned all the same.
        EXPECT_EQ(run.exitCode, 0) << run;
        return Path(name);
    }

    // A long bone along z, 100 mm long and 10 mm in radius.
    QString Bone() const {
        // Only the fineness of the mesh is set here; the bone's length and radius are the shape's
        // defaults.
        Kol::Bone::CapsuleShape shape;
        shape.segments = 16;
        shape.shaftRings = 10;
        shape.capRings = 3;
        const QString path = Path("bone.stl");
        Kol::MeshIO::MeshFile::Write(path, *Kol::Bone::SyntheticBone::Capsule(shape));
        return path;
    }

    // A folder's files with their bytes, by name: a set of results to compare.
    static std::map<QString, QByteArray> Files(const QString& folder) {
        // Hidden entries are listed too, so a leftover dot file makes two sets differ. A folder
        // that does not exist gives an empty map, the same as an empty folder; callers that must
        // tell them apart ask for its existence.
        std::map<QString, QByteArray> files;
        for (const QString& name :
             QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            files[name] = Bytes(QDir(folder).filePath(name));
        }
        return files;
    }

    // Names and sizes, for a message.
    static std::string Described(const std::map<QString, QByteArray>& files) {
        std::string text;
        for (const auto& [name, bytes] : files) {
            text += name.toStdString() + " (" + std::to_string(bytes.size()) + " bytes) ";
        }
        return text.empty() ? "nothing" : text;
    }

    QStringList Entries() const {
        // QDir::System adds what the other filters pass over, such as links to nothing and pipes,
        // so that these count as entries as well.
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

} // namespace

// --- links and hard links onto the inputs

TEST_F(ToolFilesTest, Outputs_ALinkOrHardLinkToAnInput_RefusedByEveryCommandThatWritesAndTheInputKept) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    const QString bone = Bone();
    const QString out = Path("out");
    const QByteArray savedPlan = Bytes(plan), savedBone = Bytes(bone);
    // A path inside the output folder. That folder exists only once the loop below has made it, so
    // this is used from within setUp.
    const auto inOut = [&](const char* name) { return (fs::path(out.toStdString()) / name); };
    // Each command is given --force, so the refusal cannot be the ordinary one about an existing
    // file. The relative links start from the output folder, which makes "../plan.xml" the plan
    // beside it. A cut names the input first and the result file it collides with second; the
    // other commands name the output first.
    const struct {
        const char* name;
        std::function<void()> setUp;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"cut: the removed bone a link to the plan",
         [&] { fs::create_symlink("../plan.xml", inOut("removed.stl")); },
         {"cut", plan, bone, "-o", out, "--force"},
         plan + ": the input is one of the cut's result files (" + out + "/removed.stl)"},
        {"cut: a fragment a link to the bone",
         [&] { fs::create_symlink("../bone.stl", inOut("fragment-1.stl")); },
         {"cut", plan, bone, "-o", out, "--force"},
         bone + ": the input is one of the cut's result files (" + out + "/fragment-1.stl)"},
        {"cut: a stale fragment a hard link to the bone",
         [&] { fs::create_hard_link(bone.toStdString(), inOut("fragment-7.stl")); },
         {"cut", plan, bone, "-o", out, "--force"},
         bone + ": the input is one of the cut's result files (" + out + "/fragment-7.stl)"},
        {"export over a hard link to the plan",
         [&] { fs::create_hard_link(plan.toStdString(), inOut("cut.stl")); },
         {"export", plan, "-o", out + "/cut.stl", "--force"},
         out + "/cut.stl: this is the command's input " + plan},
        {"render over a hard link to the bone",
         [&] { fs::create_hard_link(bone.toStdString(), inOut("cut.png")); },
         {"render", plan, "--bone", bone, "-o", out + "/cut.png", "--force"},
         out + "/cut.png: this is the command's input " + bone},
        {"render through two links onto the plan",
         [&] {
             // first.png leads to second.png and that one to the plan, so looking one link ahead
             // finds another link, not the input.
             fs::create_symlink("../plan.xml", inOut("second.png"));
             fs::create_symlink("second.png", inOut("first.png"));
         },
         {"render", plan, "-o", out + "/first.png", "--force"},
         out + "/first.png: this is the command's input " + plan},
        {"guide over a hard link to the bone",
         [&] { fs::create_hard_link(bone.toStdString(), inOut("guide.stl")); },
         {"guide", plan, bone, "-o", out + "/guide.stl", "--force"},
         out + "/guide.stl: this is the command's input " + bone},
        {"guide through a link onto the plan",
         [&] { fs::create_symlink("../plan.xml", inOut("guide.3mf")); },
         {"guide", plan, bone, "-o", out + "/guide.3mf", "--force"},
         out + "/guide.3mf: this is the command's input " + plan},
        {"import over a hard link to its mesh",
         [&] { fs::create_hard_link(bone.toStdString(), inOut("plan.xml")); },
         {"import", bone, "-o", out + "/plan.xml", "--handler", "A=0,0,0", "--thickness", "1", "--force"},
         out + "/plan.xml: this is the command's input " + bone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(out));
        c.setUp();
        const ToolRun run = Osteotomy(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << "expected: " << c.message.toStdString() << "\n" << run;
        // The exit status alone would not show an input that was overwritten before the refusal,
        // so the bytes are compared as well.
        EXPECT_EQ(Bytes(plan), savedPlan);
        EXPECT_EQ(Bytes(bone), savedBone);
        // Each case starts from an empty folder. A link left from the case before would make the
        // next cut complain about the wrong file.
        ASSERT_TRUE(QDir(out).removeRecursively());
    }
}

// --- a cut's results, one set

class CutSetTest : public ToolFilesTest {
protected:
    // Makes one bone and three plans and cuts each plan once into a folder of its own, so that
    // later results can be compared byte by byte with a complete set. A fatal failure in here
    // keeps the test body from running.
    void SetUp() override {
        bone = Bone();
        across = SlabPlan(30.0, 20.0, "across.xml");
        inside = SlabPlan(50.0, 3.0, "inside.xml");
        // 60 mm of the shaft removed: the removed bone's file is larger than either fragment's.
        thick = SlabPlan(50.0, 20.0, "thick.xml", "60");
        // What each cut makes, cut once into folders of their own.
        for (auto [plan, set] :
             {std::pair{&across, &acrossSet}, std::pair{&inside, &insideSet}, std::pair{&thick, &thickSet}}) {
            // The plan across.xml gets the folder across-reference.
            const QString reference = Path(QFileInfo(*plan).baseName() + "-reference");
            const ToolRun run = Osteotomy({"cut", *plan, bone, "-o", reference});
            ASSERT_EQ(run.exitCode, 0) << run;
            *set = Files(reference);
        }
        // The tests tell the two sets apart by their files: across has a second fragment and
        // inside has none. A second fragment left lying among the results of the inside cut is
        // therefore noticed.
        ASSERT_EQ(acrossSet.count("fragment-2.stl"), 1u);
        ASSERT_EQ(insideSet.count("fragment-2.stl"), 0u);
        ASSERT_EQ(insideSet.count("cut.json"), 1u);
        // Listed last, so that the bone, the plans and the reference folders count as expected
        // entries later on.
        before = Entries();
    }

    // Nothing is left beside the results: no staging folder, no lock.
    void ExpectNothingBeside() const {
        QStringList expected = before;
        // The output folder may be missing, as after a refused first cut, and it was not there
        // when the list was made. Sorting puts it where the listing by name has it.
        if (QFileInfo::exists(out) && !expected.contains("out")) {
            expected << "out";
            expected.sort();
        }
        EXPECT_EQ(Entries(), expected);
    }

    QString bone, across, inside, thick;
    std::map<QString, QByteArray> acrossSet, insideSet, thickSet;
    QStringList before;
    // Path reads the folder held by the base class, which is constructed before this member.
    QString out = Path("out");
};

TEST_F(CutSetTest, Cut_StoppedAtAnyStep_TheFolderHoldsTheOldSetOrTheNewOne_TheNextCutClearsUp) {
    // Into a new folder the set is renamed into place: there is nothing to exchange or move away.
    const struct {
        // The step at which the program ends itself, passed to it through its environment. The
        // other two fields turn off the exchange of the folders, so that two renames are used, and
        // say whether an earlier set lies in the folder.
        const char* stop;
        bool twoRenames;
        bool earlier;
    } steps[] = {
        {"staged-1", false, false}, {"staged", false, false},   {"staged-1", false, true},
        {"staged", false, true},    {"exchanged", false, true}, {"staged", true, true},
        {"moved-old", true, true},
    };
    for (const auto& step : steps) {
        {
            const bool earlier = step.earlier;
            SCOPED_TRACE(std::string(step.stop) + (step.twoRenames ? ", two renames" : ", exchange") +
                         (earlier ? ", over an earlier set" : ", into a new folder"));
            // Succeeds as well when the folder is not there, as in the first round.
            ASSERT_TRUE(QDir(out).removeRecursively());
            if (earlier) {
                // The earlier set comes from the across plan and the stopped cut uses the inside
                // plan, so old and new differ in names as well as bytes.
                ASSERT_EQ(Osteotomy({"cut", across, bone, "-o", out}).exitCode, 0);
                ASSERT_TRUE(Files(out) == acrossSet) << Described(Files(out));
            }
            QStringList environment{QStringLiteral("KOL_TEST_CUT_STOP_AT=") + step.stop};
            if (step.twoRenames) {
                environment << "KOL_TEST_CUT_NO_EXCHANGE=1";
            }
            const ToolRun stopped = Osteotomy({"cut", inside, bone, "-o", out, "--force"}, environment);
            // This exit status proves that the step was reached. A cut that ran to its end would
            // give 0, and the checks below would then say nothing about stopping.
            ASSERT_EQ(stopped.exitCode, kStopped) << stopped;
            const auto left = Files(out);
            // What counts as the old state: the earlier set unchanged or, for a new folder, no
            // folder at all.
            bool old = earlier ? left == acrossSet : !QFileInfo::exists(out);
            if (!QFileInfo::exists(out) && earlier) {
                // Between the two renames the earlier set waits whole beside the folder.
                old = Files(Path(".out.cut-old")) == acrossSet;
            }
            // Either whole set will do, since the stop may come before or after the change. After
            // "staged" it is still the old one; anything in between fails.
            EXPECT_TRUE(old || left == insideSet) << "the folder mixes the sets or holds a part of one";

            // The same cut again without the stop has to deal with whatever was left and finish as
            // if nothing had happened.
            const ToolRun next = Osteotomy({"cut", inside, bone, "-o", out, "--force"});
            ASSERT_EQ(next.exitCode, 0) << next;
            EXPECT_TRUE(Files(out) == insideSet) << Described(Files(out));
            ExpectNothingBeside();
        }
    }
}

TEST_F(CutSetTest, Cut_WhatAnInterruptedCutLeftBeside_ClearedOrPutBack_AnythingElseThereKept) {
    // Both names are made from the folder's own: for "out" the new set is gathered in .out.cut-new
    // and the earlier one waits in .out.cut-old.
    const QString staging = Path(".out.cut-new"), old = Path(".out.cut-old");
    // A staging folder with a file that a write elsewhere than Linux leaves half made.
    ASSERT_TRUE(QDir().mkdir(staging));
    ASSERT_TRUE(QFile::copy(bone, staging + "/fragment-1.stl"));
    WriteBytes(staging + "/fragment-2.stl.Ab12Cd", "half a file");
    // No --force is needed: an unfinished staging folder does not count as results. The cut clears
    // it, mentions it in a note and succeeds.
    ToolRun run = Osteotomy({"cut", inside, bone, "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run;
    EXPECT_TRUE(run.err.contains("note: " + out + ": an earlier cut into this folder was interrupted"))
        << run;
    EXPECT_TRUE(Files(out) == insideSet) << Described(Files(out));
    ExpectNothingBeside();

    // Stopped between two renames: the earlier set waits beside a folder that is not there.
    ASSERT_TRUE(QDir().rename(out, old));
    // Two things happen in this order: the waiting set is put back, and then the cut is refused
    // because the folder holds results and --force is not given. The exit status is 1 although the
    // repair worked.
    run = Osteotomy({"cut", across, bone, "-o", out});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains("the earlier results were put back")) << run;
    EXPECT_TRUE(run.err.contains(out + ": holds the results of an earlier cut")) << run;
    // The set put back is the one from the first cut above, not a product of the refused one.
    EXPECT_TRUE(Files(out) == insideSet) << Described(Files(out));

    // A folder of that name that holds other files is not the tool's to remove.
    ASSERT_TRUE(QDir().mkdir(staging));
    WriteBytes(staging + "/notes.txt", "kept");
    // --force allows replacing a cut's results; it does not extend to a folder with a file that no
    // cut writes.
    run = Osteotomy({"cut", across, bone, "-o", out, "--force"});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(staging + ": lies beside the results")) << run;
    EXPECT_EQ(Bytes(staging + "/notes.txt"), "kept");
    EXPECT_TRUE(Files(out) == insideSet) << Described(Files(out));
}

TEST_F(CutSetTest, Cut_AResultCannotBeWrittenPartWay_TheEarlierSetKeptWhole) {
    ASSERT_EQ(Osteotomy({"cut", across, bone, "-o", out}).exitCode, 0);
    // A file size limit that the fragments pass and the removed bone, written after them, does not;
    // the program inherits it.
    const qint64 fragments = std::max(thickSet["fragment-1.stl"].size(), thickSet["fragment-2.stl"].size());
    const qint64 removed = thickSet["removed.stl"].size();
    // The limit below is halfway between the two sizes, so it separates them only if the removed
    // bone's file is the larger. With sizes of 100 and 300, a limit of 200 lets the fragments pass
    // and stops the removed bone.
    ASSERT_GT(removed, fragments);
    ToolRun run;
    {
        // The block confines the limit to the one run, so that the test's own work afterwards is
        // not bound by it.
        const Kol::Platform::FileSizeLimit limit(static_cast<std::uint64_t>((fragments + removed) / 2));
        if (!limit.Active()) {
            GTEST_SKIP() << "this system has no file size limit";
        }
        run = Osteotomy({"cut", thick, bone, "-o", out, "--force"});
    }
    EXPECT_EQ(run.exitCode, 1) << run;
    // The message names the file where the user expects it, in the output folder, although it
    // failed while the set was still being gathered.
    EXPECT_TRUE(run.err.contains(out + "/removed.stl: ")) << run;
    EXPECT_TRUE(run.out.isEmpty()) << run;
    // The fragments of the new cut were complete by then, and still none of them may show up in
    // the folder.
    EXPECT_TRUE(Files(out) == acrossSet) << Described(Files(out));
    ExpectNothingBeside();
}

TEST_F(CutSetTest, Cut_TwoAtOnceIntoOneFolder_OneWinsAndTheOtherRefuses) {
    // Which process is first depends on timing, so the race is run several times, each from a
    // missing folder.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QDir(out).removeRecursively());
        // start returns without waiting, which lets both cuts run side by side. Neither has
        // --force, so the later one may not replace the winner's set.
        QProcess first, second;
        first.start(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), {"cut", across, bone, "-o", out});
        second.start(QStringLiteral(KOL_OSTEOTOMY_PROGRAM), {"cut", inside, bone, "-o", out});
        ASSERT_TRUE(first.waitForFinished(60000));
        ASSERT_TRUE(second.waitForFinished(60000));
        // The two truth values must differ: exactly one cut succeeds. Both succeeding would mean
        // one set overwrote the other, and both failing that they blocked each other.
        ASSERT_NE(first.exitCode() == 0, second.exitCode() == 0)
            << first.readAllStandardError().toStdString() << second.readAllStandardError().toStdString();
        QProcess& lost = first.exitCode() == 0 ? second : first;
        EXPECT_EQ(lost.exitCode(), 1);
        const QString said = QString::fromUtf8(lost.readAllStandardError());
        // The reason depends on when the loser looked: after the winner had finished it finds
        // results, and while the winner was still at work it finds the folder locked.
        EXPECT_TRUE(said.contains(out + ": holds the results of an earlier cut") ||
                    said.contains(out + ": another command is writing results into this folder"))
            << said.toStdString();
        // The folder must hold the winner's set in full, without a file from the loser.
        EXPECT_TRUE(Files(out) == (first.exitCode() == 0 ? acrossSet : insideSet)) << Described(Files(out));
        ExpectNothingBeside();
    }
}

// --- locks

TEST_F(ToolFilesTest, Lock_WhatLiesThereIsNoLockOfTheTool_NamedWithWhatToDoAndNothingWaitsForEver) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    const QString lock = plan + ".lock";
    // Not constant, because each round ends with an edit that succeeds and changes the plan.
    QByteArray saved = Bytes(plan);
    const struct {
        const char* name;
        std::function<bool()> setUp; // false: this system cannot make it
        QString what;
    } cases[] = {
        {"an empty file", [&] { return QFile(lock).open(QIODevice::WriteOnly); }, "an empty file"},
        {"garbage",
         [&] {
             WriteBytes(lock, "not a lock\n");
             return true;
         },
         "a file that does not hold a lock's process number"},
        {"a folder", [&] { return QDir().mkdir(lock); }, "a folder"},
        {"a link to nothing", [&] { return QFile::link(Path("nothing"), lock); }, "a symbolic link to"},
        {"a link that loops",
         [&] { return QFile::link(lock, Path("other.lock")) && QFile::link(Path("other.lock"), lock); },
         "a symbolic link that loops"},
        {"a pipe", [&] { return QProcess::execute(QStringLiteral("mkfifo"), {lock}) == 0; },
         "a pipe, socket or device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A system without mkfifo, say, passes over that case and does the rest.
        if (!c.setUp()) {
            continue;
        }
        // The run has to come back by itself. Opening a pipe for reading can block until someone
        // writes to it, so what lies there must be recognised without simply being read.
        const ToolRun run = Osteotomy({"thickness", plan, "2"});
        EXPECT_EQ(run.exitCode, 1) << run;
        // The message has three parts: the path of the lock, what was found there, and the advice
        // to remove it.
        EXPECT_TRUE(run.err.contains(lock + ": not a lock of the osteotomy tool but " + c.what)) << run;
        EXPECT_TRUE(run.err.contains("remove it and try again")) << run;
        EXPECT_EQ(Bytes(plan), saved);
        // Once it is gone, the plan is edited again.
        QFile::remove(Path("other.lock"));
        // remove takes files, links and the pipe; rmdir is for the folder case. The second link of
        // the loop has to go separately, in the line before.
        ASSERT_TRUE(QFile::remove(lock) || QDir().rmdir(lock));
        EXPECT_EQ(Osteotomy({"thickness", plan, "2"}).exitCode, 0);
        // The edit just made has rewritten the plan, so the next round compares with the new
        // bytes.
        saved = Bytes(plan);
    }
    // The folder of a cut's results is locked the same way.
    ASSERT_TRUE(QDir().mkdir(Path("out.cut.lock")));
    const ToolRun cut = Osteotomy({"cut", plan, Bone(), "-o", Path("out")});
    EXPECT_EQ(cut.exitCode, 1) << cut;
    EXPECT_TRUE(cut.err.contains(Path("out.cut.lock") + ": not a lock of the osteotomy tool but a folder"))
        << cut;
}

TEST_F(ToolFilesTest, Lock_HeldOnAResultsFolder_TheCutWaitsThenRefuses) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    const QString bone = Bone();
    // The lock is held by the test itself, a running process, so the tool cannot take it for one
    // left behind by a process that has ended.
    QLockFile held(Path("out.cut.lock"));
    ASSERT_TRUE(held.lock());
    const ToolRun run = Osteotomy({"cut", plan, bone, "-o", Path("out")});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(Path("out") + ": another command is writing results into this folder"))
        << run;
    // The lock is taken before the output folder is made, so a refused cut leaves no empty folder.
    EXPECT_FALSE(QFileInfo::exists(Path("out")));
}

// --- names

TEST_F(ToolFilesTest, PlanNames_UpToTheLongest_EditedWithALockThatFits_LongerOnesRefusedPlainly) {
    // The lengths lie on both sides of two limits. With ".lock" added, 243 bytes become 248, the
    // longest lock name accepted below; 246 and 248 would become 251 and 253, so these plans need
    // a shorter lock name. From 249 on the plan itself is refused.
    const struct {
        int bytes;
        bool editable;
    } cases[] = {{243, true}, {246, true}, {248, true}, {249, false}, {255, false}, {256, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The four bytes of ".xml" are taken off first, and each p is one byte, so the whole name
        // has the wanted length.
        const QString plan = Path(QString(c.bytes - 4, QLatin1Char('p')) + ".xml");
        const ToolRun created =
            Osteotomy({"create", "-o", plan, "--type", "Planar", "--handler", "A=0,0,0", "--handler",
                       "B=10,0,0", "--handler", "C=0,10,0", "--thickness", "1"});
        if (!c.editable) {
            // The refusal comes when the plan is created, not at the first edit, so there can be
            // no plan from this command that cannot be locked.
            EXPECT_EQ(created.exitCode, 1) << created;
            EXPECT_TRUE(created.err.contains(QStringLiteral(": the name is %1 bytes long").arg(c.bytes)))
                << created;
            EXPECT_TRUE(created.err.contains("may be at most 248 bytes")) << created;
            EXPECT_FALSE(QFileInfo::exists(plan));
            continue;
        }
        ASSERT_EQ(created.exitCode, 0) << created;
        // A lock left by a process that has ended, under the name every command gives this plan's lock.
        const QString lock = Kol::Tool::PlanEditLock::LockPathFor(plan);
        EXPECT_LE(QFile::encodeName(QFileInfo(lock).fileName()).size(), 255 - 7);
        QProcess ended;
        ended.start(QStringLiteral("/bin/true"), QStringList());
        ASSERT_TRUE(ended.waitForFinished());
        // Once the process has ended, Qt may report 0 for its number; a fixed high number is then
        // used in its place.
        const qint64 deadProcess = ended.processId() > 0 ? ended.processId() : 4194303;
        // The three lines of a QLockFile: process number, program and host. The host has to be
        // this machine, since a process number tells nothing about a process on another one.
        WriteBytes(lock, QByteArray::number(deadProcess) + "\nosteotomy\n" +
                             QSysInfo::machineHostName().toUtf8() + "\n");
        // The first edit meets the dead lock and must clear it. The commit then finds the pending
        // thickness and needs a lock of its own under the same name.
        for (const QStringList& edit : {QStringList{"thickness", plan, "2"}, QStringList{"commit", plan}}) {
            const ToolRun run = Osteotomy(edit);
            EXPECT_EQ(run.exitCode, 0) << run;
        }
        EXPECT_FALSE(QFileInfo::exists(lock));
        QFile::remove(plan);
    }
}

TEST_F(ToolFilesTest, Arguments_BytesThatAreNotText_RefusedAndNoOtherFileTakenForThem) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    // The name that the bytes FE and FF both decode to.
    ASSERT_TRUE(QFile::copy(plan, Path(QStringLiteral("\uFFFD.xml"))));
    const QByteArray saved = Bytes(plan);
    // Listed after the copy was made, so a file that a refused command creates is the one thing
    // that can change the list.
    const QStringList entries = Entries();
    // printf writes the bytes from octal: \377 is FF and \376 is FE. The messages give them back
    // in hexadecimal, which keeps apart two names that would look the same once decoded. The two
    // handler names would otherwise both become E followed by the same replacement character.
    const struct {
        const char* name;
        QString script;
        QString message;
    } cases[] = {
        {"a new plan",
         R"sh("$OSTEOTOMY" create -o "$(printf '\377.xml')" --type Planar --handler A=0,0,0 )sh"
         R"sh(--handler B=1,0,0 --handler C=0,1,0 --thickness 1)sh",
         R"sh("\xFF.xml": not text in this system's encoding (UTF-8))sh"},
        {"a plan to show", R"sh("$OSTEOTOMY" show "$(printf '\376.xml')")sh", R"sh("\xFE.xml": not text)sh"},
        {"a handler's name", R"sh("$OSTEOTOMY" handler add plan.xml "$(printf 'E\377')=5,5,30")sh",
         R"sh("E\xFF=5,5,30": not text)sh"},
        {"another handler's name", R"sh("$OSTEOTOMY" handler add plan.xml "$(printf 'E\376')=6,6,30")sh",
         R"sh("E\xFE=6,6,30": not text)sh"},
        {"a guide", R"sh("$OSTEOTOMY" guide plan.xml plan.xml -o "$(printf '\377.stl')")sh",
         R"sh("\xFF.stl": not text)sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Shell(c.script);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << run;
        EXPECT_TRUE(run.out.isEmpty()) << run;
        // Creating a plan under the replacement character's name would show here, and so would a
        // lock left behind.
        EXPECT_EQ(Entries(), entries);
        EXPECT_EQ(Bytes(plan), saved);
    }
    // Names that are text in the system's encoding are taken as they are.
    const ToolRun created =
        Shell(R"sh("$OSTEOTOMY" create -o "Überblick ö.xml" --type Planar --handler Ä=0,0,0 )sh"
              R"sh(--handler B=1,0,0 --handler C=0,1,0 --thickness 1)sh");
    // The counterpart to the refusals: a check that allowed plain ASCII only would pass all the
    // cases above and fail here.
    ASSERT_EQ(created.exitCode, 0) << created;
    const ToolRun shown = Shell(R"sh("$OSTEOTOMY" show "Überblick ö.xml")sh");
    EXPECT_EQ(shown.exitCode, 0) << shown;
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Ä (0, 0, 0)"))) << shown;
}

// --- numbers

TEST_F(ToolFilesTest, Numbers_BeyondWhatTheCutMeshHolds_RefusedNamingTheValue) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    const QByteArray saved = Bytes(plan);
    const QString created = Path("created.xml");
    // Fills in three corners and the thickness, so that each case shows just the numbers that
    // matter to it.
    const auto create = [&](const QString& a, const QString& b, const QString& c, const QString& thickness) {
        return QStringList{"create",    "-o",     created,     "--type", "Planar",      "--handler", "A=" + a,
                           "--handler", "B=" + b, "--handler", "C=" + c, "--thickness", thickness};
    };
    // Not only single inputs are tested. With corners at 3e38 and a thickness of 1e38 each number
    // fits, but half the thickness on top gives 3.5e38, above the limit of about 3.4e38. Near 1e30
    // neighbouring single-precision numbers lie about 7.6e22 apart, so adding 1 mm changes nothing
    // and the thickness is lost.
    const struct {
        const char* name;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"a handler beyond the float range", create("0,0,3.5e38", "1,0,0", "0,1,0", "1"),
         "handler \"A=0,0,3.5e38\": coordinate z (3.5e38) is beyond what the cut mesh's single-precision "
         "numbers "
         "hold (at most 3.4028235e+38 in magnitude)"},
        {"a handler far beyond it", create("1e300,0,0", "1,0,0", "0,1,0", "1"),
         "coordinate x (1e300) is beyond"},
        {"a thickness beyond it", create("0,0,0", "1,0,0", "0,1,0", "1e39"),
         created + ": thickness 1e+39 mm is beyond what the cut mesh's single-precision numbers hold"},
        {"corners beyond it", create("0,0,3e38", "1e38,0,3e38", "0,1e38,3e38", "1e38"),
         "a corner of the cut, ("},
        {"a thickness that single precision loses", create("0,0,1e30", "1e29,0,1e30", "0,1e29,1e30", "1"),
         "the thickness 1 mm is lost at handler A"},
        {"a pending handler", {"move", plan, "A=-1e39,0,30"}, "coordinate x (-1e39) is beyond"},
        {"a pending thickness", {"thickness", plan, "1e308"}, plan + ": thickness 1e+308 mm is beyond"},
        {"a handler added", {"handler", "add", plan, "E=0,4e38,30"}, "coordinate y (4e38) is beyond"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << "expected: " << c.message.toStdString() << "\n" << run;
        // A create command must be refused before it writes its file; the commands that edit are
        // checked by the plan's bytes instead.
        EXPECT_FALSE(QFileInfo::exists(created));
        EXPECT_EQ(Bytes(plan), saved);
    }
}

// --- what the tool says

TEST_F(ToolFilesTest, EditCommands_TheSaveFails_NoLineSaysTheChangeWasMade) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    // Leaves a thickness pending, so that commit and discard both have something to save.
    ASSERT_EQ(Osteotomy({"thickness", plan, "3"}).exitCode, 0);
    const QByteArray saved = Bytes(plan);
    // The limit used below is 512 bytes. A smaller plan would be saved in spite of it, and no save
    // would fail.
    ASSERT_GT(saved.size(), 512);
    const QStringList edits[] = {
        {"commit", plan},
        {"discard", plan},
    };
    // These run on a plan without pending edits, which is why the discard further down comes
    // before them.
    const QStringList clean[] = {
        {"handler", "add", plan, "E=-25,0,30"},
        {"handler", "rename", plan, "A", "Z"},
        {"handler", "remove", plan, "A"},
    };
    const auto expectNothingSaid = [&](const QStringList& arguments, const QByteArray& kept) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        ToolRun run;
        {
            // Smaller than the plan, larger than its lock; the program inherits it.
            const Kol::Platform::FileSizeLimit limit(512);
            // Without such a limit the save cannot be made to fail, so the case is passed over.
            if (!limit.Active()) {
                return;
            }
            run = Osteotomy(arguments);
        }
        EXPECT_EQ(run.exitCode, 1) << run;
        // The confirmation may be printed only after the save. Printed before it, the line would
        // already be out when the save fails.
        EXPECT_TRUE(run.out.isEmpty()) << run;
        EXPECT_TRUE(run.err.contains(plan + ": ")) << run;
        EXPECT_EQ(Bytes(plan), kept);
    };
    // Both commands can use the same plan, since a failed save leaves the pending thickness in it.
    for (const QStringList& arguments : edits) {
        expectNothingSaid(arguments, saved);
    }
    // This one runs without the limit and succeeds. It changes the file, so the bytes to compare
    // with are read again.
    ASSERT_EQ(Osteotomy({"discard", plan}).exitCode, 0);
    const QByteArray committed = Bytes(plan);
    for (const QStringList& arguments : clean) {
        expectNothingSaid(arguments, committed);
    }
}

// --- outputs

TEST_F(ToolFilesTest, CutFolder_ThatCannotHoldResults_RefusedBeforeTheBoneIsRead) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    // The bone does not exist: a folder refused first was checked before the work.
    const QString bone = Path("absent.stl");
    ASSERT_TRUE(QFile::link(Path("nowhere"), Path("dangling")));
    // QFile::link takes the target first and the link's name second: loop-a leads to loop-b and
    // loop-b back to loop-a.
    ASSERT_TRUE(QFile::link(Path("loop-b"), Path("loop-a")) && QFile::link(Path("loop-a"), Path("loop-b")));
    ASSERT_TRUE(QDir().mkdir(Path("full")));
    WriteBytes(Path("full/notes.txt"), "the surgeon's notes");
    // One byte more than the 255 that the message names as the most.
    const QString longName(256, QLatin1Char('n'));
    // The empty name is a mistake in the command line and gives 2; the folders that exist but will
    // not do, or cannot be made, give 1.
    const struct {
        const char* name;
        QString folder;
        int exitCode;
        QString message;
    } cases[] = {
        {"a link to nothing", Path("dangling"), 1,
         Path("dangling") + ": a symbolic link to " + Path("nowhere") + ", which does not exist"},
        {"a link that loops", Path("loop-a"), 1, Path("loop-a") + ": a symbolic link that loops"},
        {"under a file", plan + "/out", 1, plan + "/out: " + plan + " is a file, not a folder"},
        {"an empty name", "", 2, "cut: --output is empty; name the folder for the results"},
        {"a name too long", Path(longName), 1,
         "is 256 bytes long; file systems hold names of at most 255 bytes"},
        {"a folder of other files", Path("full"), 1,
         Path("full") + ": holds files that are not a cut's results (notes.txt)"},
        {"the current folder", ".", 1, ".: holds the current folder"},
    };
    const QStringList entries = Entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The working directory is the test's folder, so that "." in the last case means this
        // folder. --force is given and must not help in any of the cases.
        const ToolRun run = Osteotomy({"cut", plan, bone, "-o", c.folder, "--force"}, {}, dir.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << "expected: " << c.message.toStdString() << "\n" << run;
        // The tool would complain about the missing bone if it had gone on to read it first.
        EXPECT_FALSE(run.err.contains("absent.stl")) << run;
        // A refused folder must not be made, and neither a lock nor a staging folder may stay
        // behind.
        EXPECT_EQ(Entries(), entries);
    }
    EXPECT_EQ(Bytes(Path("full/notes.txt")), "the surgeon's notes");
}

TEST_F(ToolFilesTest, Render_ThePictureFormat_TheOneTheExtensionNamesOrRefused) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    // The first bytes of the file say which format was really written, whatever its name claims.
    // The extension is read without regard to case, and a name without one is refused like an
    // unknown one.
    const struct {
        const char* name;
        QByteArray magic; // empty: refused
    } cases[] = {
        {"cut.png", "\x89PNG"},
        {"cut.jpg", "\xFF\xD8\xFF"},
        {"cut.JPEG", "\xFF\xD8\xFF"},
        {"cut.bmp", "BM"},
        {"cut.txt", {}},
        {"cut", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy({"render", plan, "-o", Path(c.name), "--size", "64x48"});
        if (c.magic.isEmpty()) {
            EXPECT_EQ(run.exitCode, 1) << run;
            // The message goes on with the formats that can be written; that list is left open
            // here, as it may differ between systems.
            EXPECT_TRUE(run.err.contains(Path(c.name) +
                                         ": not a picture format the tool writes; name the file "
                                         "with one of "))
                << run;
            EXPECT_FALSE(QFileInfo::exists(Path(c.name)));
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run;
        EXPECT_TRUE(Bytes(Path(c.name)).startsWith(c.magic));
    }
}

TEST_F(ToolFilesTest, CommandLine_AnOptionOfOneValueGivenTwice_RefusedRepeatableOnesTaken) {
    const QString plan = SlabPlan(30.0, 20.0, "plan.xml");
    // The count is of the option, not of its spelling: -o and --output add up, and the message
    // uses the spelling that came first. The values are listed in the order given, and -1 after
    // --index is a value, not another option. In the same rows --handler and --pin appear several
    // times and must raise no complaint.
    const struct {
        const char* name;
        QStringList arguments;
        QString message;
    } cases[] = {
        {"thickness",
         {"create", "-o", Path("x.xml"), "--type", "Planar", "--handler", "A=0,0,0", "--handler", "B=1,0,0",
          "--handler", "C=0,1,0", "--thickness", "1", "--thickness", "2"},
         "create: --thickness is given 2 times (1, 2); give it once"},
        {"output by both its names",
         {"export", plan, "-o", Path("a.stl"), "--output", Path("b.stl")},
         "export: -o is given 2 times"},
        {"a negative index",
         {"show", plan, "--index", "0", "--index", "-1"},
         "show: --index is given 2 times (0, -1)"},
        {"view",
         {"render", plan, "-o", Path("x.png"), "--view", "axial", "--view", "all"},
         "--view is given 2 times"},
        {"folder",
         {"cut", plan, Path("bone.stl"), "-o", Path("a"), "-o", Path("b")},
         "cut: -o is given 2 times"},
        {"a guide's wall (its pins may be many)",
         {"guide", plan, Path("bone.stl"), "-o", Path("g.stl"), "--pin", "2@0,0,0", "--pin", "2@1,0,0", "--wall",
          "3", "--wall", "4"},
         "guide: --wall is given 2 times (3, 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = Osteotomy(c.arguments);
        // The status is 2, for a wrong command line. No bone.stl exists here, so a command that
        // opened its inputs first would fail with another message.
        EXPECT_EQ(run.exitCode, 2) << run;
        EXPECT_TRUE(run.err.contains(c.message)) << "expected: " << c.message.toStdString() << "\n" << run;
        // The plan is the one file in the folder: no output was begun under either of the names
        // given.
        EXPECT_EQ(Entries(), QStringList({"plan.xml"}));
    }
}
