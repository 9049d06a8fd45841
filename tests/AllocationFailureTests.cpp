// Allocation failures injected into snapshots, mesh storage switches and project-file saves and
// loads. This program replaces
// the global operator new (AllocationHooks) so that the n-th allocation from the moment of arming
// fails; it also counts live allocations, so that a leak shows even without the sanitizer.

#include "support/AllocationHooks.h"
#include "support/Equal.h"
#include "support/Meshes.h"
#include "support/ProjectFiles.h"
#include <ProjectFile.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>

#include <gmock/gmock.h>

#include <string>

namespace {

using Kol::DataModel::HandlerMap;
using Kol::DataModel::UIOsteotomy;
using Kol::DataModel::UIOsteotomySnapshot;
using KolTest::Capture;
using KolTest::SameState;
using Friend = UIOsteotomy::AsFriend;

// Runs the operation with the n-th allocation failing, for n = 1, 2, ... until it gets through.
// After every failure (a Failure thrown), check() runs and no allocation of the failed attempt
// may still be live, except in the one attempt where keptEncoding() turns true: a source mesh
// then keeps the encoding that the attempt made of its soup, by design. Returns how many attempts
// failed.
template <class Failure = std::bad_alloc, class Operation, class Check, class Kept>
int FailEachAllocationInTurn(Operation operation, Check check, Kept keptEncoding) {
    int failures = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const long liveBefore = KolTest::AllocationHooks::LiveAllocations();
        const bool keptBefore = keptEncoding();
        KolTest::AllocationHooks::FailNth(n);
        bool failed = false;
        try {
            operation();
        } catch (const Failure&) {
            failed = true;
        }
        KolTest::AllocationHooks::FailNth(0);
        if (!failed) {
            return failures;
        }
        // Counted once the exception, which may hold allocations of its own, is gone.
        ++failures;
        if (keptBefore || !keptEncoding()) {
            EXPECT_EQ(KolTest::AllocationHooks::LiveAllocations(), liveBefore) << "the failed attempt leaked";
        }
        check();
    }
}

template <class Failure = std::bad_alloc, class Operation, class Check>
int FailEachAllocationInTurn(Operation operation, Check check) {
    return FailEachAllocationInTurn<Failure>(operation, check, [] { return false; });
}

// Long names, so that the strings live on the heap and their copies can fail too.
std::unique_ptr<UIOsteotomy> MakeOsteotomy() {
    HandlerMap handlers{{L"Anterior cortex entry point", {1, 2, 3}},
                        {L"Posterior cortex exit point", {4, 5, 6}}};
    auto osteotomy = std::make_unique<UIOsteotomy>(L"Planar osteotomy of the distal femur",
                                                   std::move(handlers), KolTest::MakeClosedSphere(2000), 1.5);
    osteotomy->SetHandlerPosition(L"Anterior cortex entry point", {7, 8, 9});
    osteotomy->SetThickness(2.5);
    return osteotomy;
}

TEST(AllocationFailure, MakeSnapshot_AnyAllocationFails_OsteotomyUnchangedNothingLeaks) {
    // The host's and the test framework's lazy statics first.
    MakeOsteotomy()->ReInit({{L"X", {0, 0, 0}}}, KolTest::MakeTetrahedron(), 3.0);
    FailEachAllocationInTurn([] { delete new int; }, [] {});
    const long liveAtStart = KolTest::AllocationHooks::LiveAllocations();
    {
        const auto osteotomy = MakeOsteotomy();
        const KolTest::OsteotomyState before = Capture(*osteotomy);
        const MStlHybrid& source = *Friend::GetUIStl(*osteotomy).GetStl()->hybrid;
        std::unique_ptr<UIOsteotomySnapshot> snapshot;

        // First with the mesh's encoding unknown (the weld and codecs run), then known (copied).
        for (const bool known : {false, true}) {
            const char* const phase = known ? "encoding known" : "encoding unknown";
            ASSERT_EQ(source.HasCompactEncoding(), known) << phase;
            const int failures = FailEachAllocationInTurn(
                [&] { snapshot = std::make_unique<UIOsteotomySnapshot>(Friend::MakeSnapshot(*osteotomy)); },
                [&] { EXPECT_TRUE(SameState(before, Capture(*osteotomy))); },
                [&] { return source.HasCompactEncoding(); });

            // The record, the strings, the map, the mesh copy and the weld and codec buffers all failed.
            EXPECT_GT(failures, known ? 8 : 10) << phase;
            const auto target = MakeOsteotomy();
            target->ReInit({{L"X", {0, 0, 0}}}, KolTest::MakeTetrahedron(), 3.0);
            Friend::ApplySnapshot(*target, std::move(*snapshot));
            EXPECT_TRUE(SameState(before, Capture(*target))) << phase;
        }
    }
    // Whatever the failed attempts left with the osteotomy went with it.
    EXPECT_EQ(KolTest::AllocationHooks::LiveAllocations(), liveAtStart);
}

TEST(AllocationFailure, ApplySnapshot_AnyAllocationFails_BothSidesUnchanged) {
    const auto source = MakeOsteotomy();
    const KolTest::OsteotomyState captured = Capture(*source);
    UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(*source);
    const auto target = MakeOsteotomy();
    target->ReInit({{L"X", {0, 0, 0}}}, KolTest::MakeTetrahedron(), 3.0);
    const KolTest::OsteotomyState targetBefore = Capture(*target);

    // Only the switch back to the standard form allocates; a failure there comes before
    // anything has moved, so the snapshot stays full and the next attempt can apply it.
    const int failures =
        FailEachAllocationInTurn([&] { Friend::ApplySnapshot(*target, std::move(snapshot)); },
                                 [&] { EXPECT_TRUE(SameState(targetBefore, Capture(*target))); });

    EXPECT_GT(failures, 0);
    EXPECT_TRUE(SameState(captured, Capture(*target)));
}

TEST(AllocationFailure, Switch_AnyAllocationFails_MeshAsItWas) {
    MStlHybrid mesh = *KolTest::MakeClosedSphere(2000)->hybrid;
    const MStlHybrid original = mesh;
    auto unchanged = [&](bool compact) {
        EXPECT_EQ(mesh.IsCompact(), compact);
        EXPECT_TRUE(mesh.IsBitwiseEqual(original));
    };

    // Failures come from our buffers and from inside meshoptimizer (its weld's hash table).
    EXPECT_GT(FailEachAllocationInTurn([&] { mesh.SwitchToCompact(nullptr); }, [&] { unchanged(false); }), 2);
    const std::size_t compactBytes = mesh.GetStorageBytes();
    EXPECT_GT(FailEachAllocationInTurn([&] { mesh.SwitchToStandard(nullptr); },
                                       [&] {
                                           unchanged(true);
                                           EXPECT_EQ(mesh.GetStorageBytes(), compactBytes);
                                       }),
              2);
    EXPECT_FALSE(mesh.IsCompact());
    EXPECT_TRUE(mesh.IsBitwiseEqual(original));
}

TEST(AllocationFailure, CopyAssignment_AnyAllocationFails_TargetAsItWas) {
    const MStlHybrid original = *KolTest::MakeTetrahedron()->hybrid;
    MStlHybrid source = *KolTest::MakeClosedSphere(500)->hybrid;
    source.SwitchToCompact(nullptr);
    MStlHybrid target = original;
    FailEachAllocationInTurn([&] { target = source; },
                             [&] {
                                 EXPECT_FALSE(target.IsCompact());
                                 EXPECT_TRUE(target.IsBitwiseEqual(original));
                             });
    EXPECT_TRUE(target.IsCompact());
    EXPECT_TRUE(target.IsBitwiseEqual(source));
}

TEST(AllocationFailure, AddTriangle_GrowthFails_NoHalfTriangleLeft) {
    MStlHybrid mesh;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE("triangle " + std::to_string(i));
        const std::size_t count = mesh.GetTriangleCount();
        FailEachAllocationInTurn(
            [&] {
                mesh.AddTriangle({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f});
            },
            [&] {
                EXPECT_EQ(mesh.GetTriangleCount(), count);
                EXPECT_EQ(mesh.GetStandardData().size(), 9 * count);
            });
    }
}

// A save ends in an error whatever allocation fails, never in std::terminate (the writer's
// destructors neither allocate nor throw), and the previous file stays as it was; a load ends in
// an error and hands back nothing.
TEST(AllocationFailure, SaveAndLoad_AnyAllocationFails_ErrorAndPreviousFileIntact) {
    KolTest::ProjectDir dir;
    const QString path = dir.Path(QStringLiteral("plan.kolproj"));
    const std::string previous = "previous contents";
    dir.WriteAll(QStringLiteral("plan.kolproj"), previous);
    auto triangle = std::make_unique<MStlBase>();
    triangle->hybrid->AddTriangle({0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f});
    const UIOsteotomy osteotomy(L"Planar osteotomy of the distal femur",
                                {{L"Anterior cortex entry point", {1, 2, 3}}}, std::move(triangle), 1.5);
    auto expectNoMemory = [](auto run) {
        try {
            run();
        } catch (const Tavmir::SAX::ProjectFileError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr("not enough memory"));
            throw;
        }
    };

    const std::vector<const BaseObject*> objects{&osteotomy};
    const int saveFailures = FailEachAllocationInTurn<Tavmir::SAX::ProjectFileError>(
        [&] { expectNoMemory([&] { Tavmir::SAX::SaveProjectFile(path, objects); }); },
        [&] { EXPECT_EQ(dir.ReadAll(QStringLiteral("plan.kolproj")), previous); });
    EXPECT_GT(saveFailures, 20);

    std::vector<std::unique_ptr<BaseObject>> loaded;
    const int loadFailures = FailEachAllocationInTurn<Tavmir::SAX::ProjectFileError>(
        [&] { expectNoMemory([&] { loaded = Tavmir::SAX::LoadProjectFile(path); }); },
        [&] { EXPECT_TRUE(loaded.empty()); });
    EXPECT_GT(loadFailures, 20);
    const auto back = KolTest::SingleOsteotomy(std::move(loaded));
    ASSERT_TRUE(back);
    EXPECT_TRUE(KolTest::OsteotomiesEqual(osteotomy, *back));
}

// A plan from a pipe whose counts claim far more than it holds: the room made follows the data as
// it arrives, never the counts, and the plan is refused where the array ends.
TEST(AllocationBounds, Load_PipeClaimingHugeCounts_RoomFollowsTheData) {
    const std::string counts = "<TriangleCount>1431655765</TriangleCount><VertexCount>";
    const std::string zeros(400000, 'A');
    const std::pair<std::string, const char*> cases[] = {
        {counts + "1431655765</VertexCount><Vertices>" + zeros + "</Vertices>",
         "\"Vertices\" holds 400000 base64 characters where its count needs 22906492240"},
        {counts + "1</VertexCount><Vertices>AAAAAAAAAAAAAAAA</Vertices><Indices>" + zeros + "</Indices>",
         "\"Indices\" holds 400000 base64 characters where its count needs 22906492240"},
    };
    for (const auto& [mesh, message] : cases) {
        SCOPED_TRACE(message);
        const std::string plan = KolTest::OsteotomyProject("<Mesh>" + mesh + "</Mesh>");
        KolTest::Trickle pipe(plan);
        KolTest::AllocationHooks::ResetPeak();
        const std::size_t before = KolTest::AllocationHooks::LiveBytes();
        try {
            Tavmir::SAX::LoadProjectData(QStringLiteral("pipe"), pipe);
            ADD_FAILURE() << "no error";
        } catch (const Tavmir::SAX::ProjectFileError& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(message));
        }
        EXPECT_LT(KolTest::AllocationHooks::PeakBytes() - before, 8 * plan.size() + (std::size_t{1} << 20));
    }
}

TEST(AllocationFailure, MakeSnapshot_ClosedMesh_HeldSnapshotTakesLessHeapThanTheStandardForm) {
    // The mesh copy is held in the compact form: the whole record weighs less than the soup.
    const auto osteotomy = MakeOsteotomy();
    const std::size_t standardBytes = Friend::GetUIStl(*osteotomy).GetStl()->hybrid->GetStorageBytes();
    const std::size_t bytesBefore = KolTest::AllocationHooks::LiveBytes();
    const UIOsteotomySnapshot snapshot = Friend::MakeSnapshot(*osteotomy);
    EXPECT_LT(KolTest::AllocationHooks::LiveBytes() - bytesBefore, standardBytes);
}

} // namespace
