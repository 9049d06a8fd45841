// The two storage forms of the host mesh: switching keeps every bit and the triangle order; the
// kept encoding of an unchanged soup; the exact weld against meshoptimizer's.

#include "support/Meshes.h"
#include <MExactWeld.h>
#include <MStlHybrid.h>

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Copies the bit pattern unchanged, where a cast would convert the integer to the nearest float:
// 0x7f800000 has to become infinity, not 2139095040.0f.
float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Compares bytes, since operator== on the vectors would take 0.0 and -0.0 as equal and a NaN as
// different from itself. The sizes come first, so that memcmp never reads past the shorter array,
// and empty vectors skip memcmp because their data() may be null.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The soup holds nine floats a triangle, three corners of x, y, z. Its length must be a multiple
// of nine, as SetStandardData throws std::invalid_argument for a length such as 10.
MStlHybrid FromSoup(std::vector<float> soup) {
    MStlHybrid mesh;
    mesh.SetStandardData(std::move(soup));
    return mesh;
}

// Vertices that are equal as values but not as bits, and values that arithmetic would disturb.
std::vector<float> SpecialValuesSoup() {
    const float zero = FromBits(0x00000000), negZero = FromBits(0x80000000);
    // An exponent of all ones with a nonzero fraction is a NaN, and the top fraction bit tells
    // quiet (0x7fc00000) from signalling (0x7f800001). Arithmetic may quiet a signalling NaN or
    // lose its payload, so these values show whether a storage form only moves bits.
    const float quietNan = FromBits(0x7fc00000), payloadNan = FromBits(0x7fc0beef);
    const float negNan = FromBits(0xffc00001), signallingNan = FromBits(0x7f800001);
    // The smallest positive denormal and the negative denormal of largest magnitude; a calculation
    // that flushes denormals to zero would turn both into zeros.
    const float denormal = FromBits(0x00000001), negDenormal = FromBits(0x807fffff);
    const float inf = FromBits(0x7f800000), negInf = FromBits(0xff800000);
    // One corner a line; 9 distinct corners by their bits.
    // clang-format off
    return {
        zero,          zero,     zero,        // a
        negZero,       zero,     zero,        // b: a with -0.0
        zero,          negZero,  zero,        // c
        quietNan,      1.0f,     2.0f,        // d
        payloadNan,    1.0f,     2.0f,        // e: d with another payload
        negNan,        1.0f,     2.0f,        // f
        signallingNan, denormal, negDenormal, // g
        inf,           negInf,   3.0f,        // h
        zero,          zero,     zero,        // a again
        negZero,       zero,     zero,        // b again
        quietNan,      1.0f,     2.0f,        // d again
        zero,          zero,     negZero,     // i
    };
    // clang-format on
}

// Holds a factory instead of a mesh, so that a mesh is built only when a test runs and each test
// changes its own.
struct MeshCase {
    const char* name;
    std::function<MStlHybrid()> make;
};

// Rows print as their names in test listings.
void PrintTo(const MeshCase& c, std::ostream* os) {
    *os << c.name;
}

// The names become the suffixes of the test names, so they must be unique and made of characters
// that GoogleTest accepts there.
const MeshCase kMeshCases[] = {
    {"Empty", [] { return MStlHybrid(); }},
    {"OneTriangle",
     [] {
         return FromSoup({0, 0, 0, 1, 0, 0, 0, 1, 0});
     }},
    {"Tetrahedron", [] { return *KolTest::MakeTetrahedron()->hybrid; }},
    {"ClosedSphere", [] { return *KolTest::MakeClosedSphere(20000)->hybrid; }},
    {"SpecialValues", [] { return FromSoup(SpecialValuesSoup()); }},
    // All corners of every triangle identical, and a triangle repeated with its corners rotated.
    {"DegenerateAndRepeated",
     [] {
         // Four triangles with 12 corners but only four distinct vertices. The third is the second
         // with its corners rotated and the fourth repeats the second exactly, so an encoding that
         // drops duplicates or starts a triangle at another corner fails the bit comparison.
         return FromSoup({5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                          4, 5, 6, 7, 8, 9, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9});
     }},
};

// The plain TESTs below share this name but do not use the fixture. The parameterized ones are
// listed under the instantiation prefix, as Meshes/MeshStorage, which keeps the two suites apart.
class MeshStorage : public ::testing::TestWithParam<MeshCase> {};

TEST_P(MeshStorage, SwitchToCompactAndBack_AnyMesh_KeepsEveryBitInOrder) {
    MStlHybrid mesh = GetParam().make();
    // A copy taken before the switch, because GetStandardData throws while the mesh is compact.
    const std::vector<float> original = mesh.GetStandardData();
    const std::size_t triangles = original.size() / 9;

    ASSERT_TRUE(mesh.SwitchToCompact(nullptr));
    ASSERT_TRUE(mesh.IsCompact());
    EXPECT_EQ(mesh.GetTriangleCount(), triangles);
    EXPECT_TRUE(SameBits(mesh.CopyStandardData(), original));
    // Soup offers the whole triangle array of a mesh in either form; here it has to decode, as the
    // mesh is still compact.
    const MStlHybrid::Soup soup(mesh);
    EXPECT_TRUE(SameBits(soup.Data(), original));
    // For the empty mesh, triangles - 1 would wrap around to a huge unsigned index.
    if (triangles > 0) {
        EXPECT_EQ(std::memcmp(soup.GetTriangle(triangles - 1).data(), &original[9 * (triangles - 1)],
                              9 * sizeof(float)),
                  0);
    }
    // Reading one triangle decodes in the compact form: check a few, not all of a large mesh.
    for (std::size_t t = 0; t < triangles; t += 1 + triangles / 8) {
        // The step of 1 + triangles / 8 gives at most eight samples: 4 triangles give a step of 1
        // and all are read, while 20000 give a step of 2501 and the samples 0, 2501 and so on up
        // to 17507.
        const MStlHybrid::Triangle triangle = mesh.GetTriangle(t);
        for (std::size_t c = 0; c < 3; ++c) {
            SCOPED_TRACE("triangle " + std::to_string(t) + " corner " + std::to_string(c));
            // Corner c of triangle t starts at float 9 * t + 3 * c, so corner 1 of triangle 2 is
            // compared with floats 21 to 23.
            EXPECT_EQ(std::memcmp(triangle[c].v.data(), &original[9 * t + 3 * c], 3 * sizeof(float)), 0);
        }
    }

    ASSERT_TRUE(mesh.SwitchToStandard(nullptr));
    EXPECT_FALSE(mesh.IsCompact());
    EXPECT_TRUE(SameBits(mesh.GetStandardData(), original));
}

// Covers standard against compact, compact against standard and compact against itself, since the
// comparison must depend on the triangles and not on how they are stored.
TEST_P(MeshStorage, IsBitwiseEqual_EitherForm_ComparesTheTriangles) {
    const MStlHybrid standard = GetParam().make();
    MStlHybrid compact = standard;
    compact.SwitchToCompact(nullptr);
    EXPECT_TRUE(standard.IsBitwiseEqual(compact));
    EXPECT_TRUE(compact.IsBitwiseEqual(standard));
    EXPECT_TRUE(compact.IsBitwiseEqual(compact));
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshStorage, ::testing::ValuesIn(kMeshCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeshStorage, SwitchToCompact_BitDifferentVertices_AreNotWelded) {
    // 0.0 and -0.0 (and two NaN payloads) are equal or unordered as values, but distinct vertices.
    MStlHybrid mesh = FromSoup(SpecialValuesSoup());
    mesh.SwitchToCompact(nullptr);
    // Twelve corners less the repeats of a, b and d leave nine vertices. A weld by value would
    // merge a, b, c and i, which differ only in the sign of a zero.
    EXPECT_EQ(mesh.GetVertexCount(), 9u);

    MStlHybrid tetrahedron = *KolTest::MakeTetrahedron()->hybrid;
    tetrahedron.SwitchToCompact(nullptr);
    // Four triangles have 12 corners, and each of the four vertices is shared by three of them.
    EXPECT_EQ(tetrahedron.GetVertexCount(), 4u);
}

// Only the first coordinate differs, by its sign bit. The three checks go through both meshes
// standard, one compact, then both compact.
TEST(MeshStorage, IsBitwiseEqual_SignOfZeroDiffers_IsFalseInEitherForm) {
    MStlHybrid positive = FromSoup({0, 0, 0, 1, 0, 0, 0, 1, 0});
    MStlHybrid negative = FromSoup({-0.0f, 0, 0, 1, 0, 0, 0, 1, 0});
    EXPECT_FALSE(positive.IsBitwiseEqual(negative));
    negative.SwitchToCompact(nullptr);
    EXPECT_FALSE(positive.IsBitwiseEqual(negative));
    positive.SwitchToCompact(nullptr);
    EXPECT_FALSE(negative.IsBitwiseEqual(positive));
}

TEST(MeshStorage, GetStorageBytes_ClosedMesh_CompactHoldsFewerBytes) {
    MStlHybrid mesh = *KolTest::MakeClosedSphere(20000)->hybrid;
    const std::size_t standardBytes = mesh.GetStorageBytes();
    // The standard form costs 36 bytes a triangle: nine floats of four bytes.
    EXPECT_EQ(standardBytes, mesh.GetTriangleCount() * 9 * sizeof(float));
    mesh.SwitchToCompact(nullptr);
    EXPECT_GT(mesh.GetStorageBytes(), 0u);
    EXPECT_LT(mesh.GetStorageBytes(), standardBytes);
    mesh.SwitchToStandard(nullptr);
    // By now the mesh also keeps its encoding for a later switch. The equal figure shows that
    // GetStorageBytes counts only the form held, not the kept encoding.
    EXPECT_EQ(mesh.GetStorageBytes(), standardBytes);
}

TEST(MeshStorage, Switch_ToTheFormHeld_DoesNothing) {
    MStlHybrid mesh = *KolTest::MakeTetrahedron()->hybrid;
    // The address of the array is the evidence: a switch that rebuilt the soup would give equal
    // contents but could move them. A switch to the form already held still returns true.
    const float* soup = mesh.GetStandardData().data();
    EXPECT_TRUE(mesh.SwitchToStandard(nullptr));
    EXPECT_EQ(mesh.GetStandardData().data(), soup);

    mesh.SwitchToCompact(nullptr);
    const std::size_t bytes = mesh.GetStorageBytes();
    EXPECT_TRUE(mesh.SwitchToCompact(nullptr));
    EXPECT_TRUE(mesh.IsCompact());
    EXPECT_EQ(mesh.GetStorageBytes(), bytes);
}

// Records every fraction; throws at the n-th report when asked to.
class RecordingProgress : public VorSDK::Common::IProgressDelegate {
public:
    // The default of 0 means no throw, because the count compared with it is at least 1 by the
    // time of the comparison.
    explicit RecordingProgress(int throwAt = 0)
        : throwAt(throwAt) {}
    void OnProgress(double fraction) override {
        // Recorded before the check, so throwAt counts from 1 and the report that throws is in the
        // list too.
        fractions.push_back(fraction);
        if (static_cast<int>(fractions.size()) == throwAt) {
            throw std::runtime_error("cancelled");
        }
    }
    std::vector<double> fractions;
    int throwAt;
};

// An ASSERT that fails here ends only this helper; the calling test goes on.
void ExpectRisingToOne(const std::vector<double>& fractions) {
    ASSERT_FALSE(fractions.empty());
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_GE(fractions[i], 0.0);
        EXPECT_LE(fractions[i], 1.0);
        if (i > 0) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
        }
        // Requires 1.0 exactly once, as the last report. For 0.25, 0.5, 1.0 both sides agree at
        // every index; for 0.5, 1.0, 1.0 the check fails at index 1, where 1.0 comes before the
        // end.
        EXPECT_EQ(fractions[i] == 1.0, i + 1 == fractions.size());
    }
}

TEST(MeshStorage, Switch_WithProgress_ReportsRisingFractionsEndingInOne) {
    MStlHybrid mesh = *KolTest::MakeClosedSphere(200000)->hybrid;
    auto toCompact = std::make_shared<RecordingProgress>();
    mesh.SwitchToCompact(toCompact);
    ExpectRisingToOne(toCompact->fractions);

    auto toStandard = std::make_shared<RecordingProgress>();
    mesh.SwitchToStandard(toStandard);
    ExpectRisingToOne(toStandard->fractions);

    auto again = std::make_shared<RecordingProgress>();
    mesh.SwitchToStandard(again);
    // The mesh is already standard, so there is no work to report, not even a final 1.0.
    EXPECT_TRUE(again->fractions.empty());
}

TEST(MeshStorage, Switch_ProgressThrows_LeavesTheMeshAsItWas) {
    const MStlHybrid original = *KolTest::MakeClosedSphere(2000)->hybrid;
    // Each round lets the switch get one report further before it is cancelled. The loop has no
    // bound of its own and ends in the first round where the switch makes fewer than throwAt
    // reports: with five reports, rounds 1 to 5 throw and round 6 goes through.
    for (int throwAt = 1;; ++throwAt) {
        SCOPED_TRACE("progress throws at report " + std::to_string(throwAt));
        MStlHybrid mesh = original;
        auto progress = std::make_shared<RecordingProgress>(throwAt);
        try {
            mesh.SwitchToCompact(progress);
        } catch (const std::runtime_error&) {
            // A cancelled switch must leave the mesh in its old form with its old bits, at
            // whichever report the exception came.
            EXPECT_FALSE(mesh.IsCompact());
            EXPECT_TRUE(SameBits(mesh.GetStandardData(), original.GetStandardData()));
            continue;
        }
        // No report left to throw at: the switch went through; now the way back.
        EXPECT_TRUE(mesh.IsCompact());
        // The way back is cancelled at its first report only. The mesh must then still be compact
        // and still decode to the original triangles.
        progress = std::make_shared<RecordingProgress>(1);
        EXPECT_THROW(mesh.SwitchToStandard(progress), std::runtime_error);
        EXPECT_TRUE(mesh.IsCompact());
        EXPECT_TRUE(mesh.IsBitwiseEqual(original));
        break;
    }
}

TEST(MeshStorage, AddTriangle_CompactMesh_SwitchesBackAndAppends) {
    MStlHybrid mesh = *KolTest::MakeTetrahedron()->hybrid;
    std::vector<float> expected = mesh.GetStandardData();
    mesh.SwitchToCompact(nullptr);
    // Adding needs the plain array, so the mesh leaves the compact form by itself, and the new
    // triangle goes after the decoded ones.
    mesh.AddTriangle({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f});
    EXPECT_FALSE(mesh.IsCompact());
    expected.insert(expected.end(), {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f});
    EXPECT_TRUE(SameBits(mesh.GetStandardData(), expected));
}

TEST(MeshStorage, Accessors_MisusedOrOutOfRange_ThrowAndChangeNothing) {
    MStlHybrid mesh = *KolTest::MakeTetrahedron()->hybrid;
    // The tetrahedron has triangles 0 to 3, so 4 is the first index out of range.
    EXPECT_THROW(mesh.GetTriangle(4), std::out_of_range);
    EXPECT_THROW(mesh.SetStandardData(std::vector<float>(10)), std::invalid_argument);
    EXPECT_EQ(mesh.GetTriangleCount(), 4u);
    mesh.SwitchToCompact(nullptr);
    // A compact mesh has no soup to hand out a reference to. CopyStandardData and Soup are the
    // ways to read all triangles in either form.
    EXPECT_THROW(mesh.GetStandardData(), std::logic_error);
    EXPECT_THROW(mesh.GetTriangle(4), std::out_of_range);
    EXPECT_TRUE(mesh.IsBitwiseEqual(*KolTest::MakeTetrahedron()->hybrid));
}

TEST(MeshStorage, Clear_CompactMesh_LeavesAnEmptyStandardMesh) {
    MStlHybrid mesh = *KolTest::MakeTetrahedron()->hybrid;
    mesh.SwitchToCompact(nullptr);
    mesh.Clear();
    EXPECT_FALSE(mesh.IsCompact());
    EXPECT_EQ(mesh.GetTriangleCount(), 0u);
    // Zero bytes in the standard form: neither the triangles nor the compact data are left in the
    // count.
    EXPECT_EQ(mesh.GetStorageBytes(), 0u);
}

TEST(MeshStorage, CopyConstructor_CompactMesh_CopiesTheFormAndTheTriangles) {
    auto source = KolTest::MakeClosedSphere(1000);
    source->hybrid->SwitchToCompact(nullptr);
    const MStlBase copy(*source, nullptr);
    EXPECT_TRUE(copy.hybrid->IsCompact());
    // Compared with a sphere built anew, so the check does not depend on the source; it relies on
    // MakeClosedSphere giving the same bits for the same argument.
    EXPECT_TRUE(copy.hybrid->IsBitwiseEqual(*KolTest::MakeClosedSphere(1000)->hybrid));
}

TEST(MeshStorage, Move_CompactMesh_LeavesAnEmptyStandardMeshBehind) {
    MStlHybrid source = *KolTest::MakeTetrahedron()->hybrid;
    source.SwitchToCompact(nullptr);
    const MStlHybrid moved(std::move(source));
    EXPECT_TRUE(moved.IsBitwiseEqual(*KolTest::MakeTetrahedron()->hybrid));
    // Moved from: no compact form without its data, but an empty mesh that works as one.
    EXPECT_FALSE(source.IsCompact());
    EXPECT_EQ(source.GetTriangleCount(), 0u);
    // Puts the emptied mesh through a full cycle of append, encode and decode, which would bring
    // up any triangles left over from before the move.
    source.AddTriangle({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f});
    source.SwitchToCompact(nullptr);
    source.SwitchToStandard(nullptr);
    EXPECT_TRUE(SameBits(source.GetStandardData(), {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f}));
}

// ---- The kept encoding of an unchanged soup ----

std::vector<float> SphereSoup() {
    // Returned by value, since the mesh that owns the array is gone when the function returns.
    // Each call builds the sphere again, and the tests count on the bits being the same each time.
    return KolTest::MakeClosedSphere(2000)->hybrid->GetStandardData();
}

// A mesh that is compact and then standard again: its encoding is known.
MStlHybrid WithKnownEncoding(std::vector<float> soup) {
    MStlHybrid mesh = FromSoup(std::move(soup));
    // This switch makes the encoding and the next one keeps it beside the soup, so
    // HasCompactEncoding is true for the mesh returned.
    mesh.SwitchToCompact(nullptr);
    mesh.SwitchToStandard(nullptr);
    return mesh;
}

// Checks that the compact form decodes to the expected triangles, which a stale encoding would
// not. It leaves the mesh standard and with a known encoding, so a check that the encoding was
// dropped has to come before this call.
void ExpectRoundTrip(MStlHybrid& mesh, const std::vector<float>& expected) {
    ASSERT_TRUE(mesh.SwitchToCompact(nullptr));
    EXPECT_TRUE(SameBits(mesh.CopyStandardData(), expected));
    ASSERT_TRUE(mesh.SwitchToStandard(nullptr));
    EXPECT_TRUE(SameBits(mesh.GetStandardData(), expected));
}

TEST(MeshEncoding, SwitchAgain_UnchangedSoup_ReusesTheSameBytes) {
    MStlHybrid mesh = FromSoup(SphereSoup());
    EXPECT_FALSE(mesh.HasCompactEncoding());
    mesh.SwitchToCompact(nullptr);
    const std::size_t compactBytes = mesh.GetStorageBytes();
    mesh.SwitchToStandard(nullptr);
    EXPECT_TRUE(mesh.HasCompactEncoding());
    mesh.Reserve(10000); // room, not a change
    EXPECT_TRUE(mesh.HasCompactEncoding());
    ExpectRoundTrip(mesh, SphereSoup());
    mesh.SwitchToCompact(nullptr);
    EXPECT_EQ(mesh.GetStorageBytes(), compactBytes);
}

// Copies share the place of the encoding even before there is one: switching the copy gives it to
// the source, although the source is const and was never switched itself.
TEST(MeshEncoding, CopyOfAnUnchangedMesh_ItsSwitchFillsTheEncodingOfBoth) {
    const MStlHybrid source = FromSoup(SphereSoup());
    MStlHybrid copy = source;
    copy.SwitchToCompact(nullptr);
    EXPECT_TRUE(source.HasCompactEncoding());

    // A copy made after that has the encoding from the start.
    MStlHybrid second = source;
    EXPECT_TRUE(second.HasCompactEncoding());
    ExpectRoundTrip(second, SphereSoup());
    EXPECT_TRUE(copy.IsBitwiseEqual(source));
}

// A compact copy is what a copy switched to the compact form is, made from the mesh's own soup,
// whose encoding the mesh then keeps.
TEST_P(MeshStorage, CompactCopy_AnyMesh_SameAsCopyAndSwitchAndTheEncodingKept) {
    const MStlHybrid mesh = GetParam().make();
    // Built separately instead of copied from mesh, because copies share their encoding:
    // CompactCopy on mesh would then fill it for this one too and the comparison below would prove
    // nothing.
    const MStlHybrid copied = GetParam().make();
    const MStlHybrid copy = mesh.CompactCopy(nullptr);
    MStlHybrid switched = copied;
    switched.SwitchToCompact(nullptr);
    EXPECT_TRUE(copy.IsCompact());
    EXPECT_TRUE(copy.IsBitwiseEqual(mesh));
    EXPECT_EQ(copy.GetStorageBytes(), switched.GetStorageBytes());
    // The switch of the copy filled the encoding of copied, and CompactCopy must do the same for
    // mesh. Comparing the two, instead of expecting true, only asks that both ways agree for each
    // mesh.
    EXPECT_EQ(mesh.HasCompactEncoding(), copied.HasCompactEncoding());
    EXPECT_TRUE(copy.CompactCopy(nullptr).IsBitwiseEqual(mesh));
}

// Assigning a compact mesh's triangles in the standard form reuses the target's soup where it has
// room for them and no more than twice that; the result is the same either way.
TEST(MeshStorage, AssignStandard_CompactSource_ReusesRoomOfTheRightSize) {
    const std::vector<float> sphere = SphereSoup();
    MStlHybrid source = FromSoup(sphere);
    source.SwitchToCompact(nullptr);
    struct Case {
        const char* name;
        std::size_t targetFloats;
        bool reused;
    };
    // The sizes sit on both sides of the limits, and the step of nine floats is one triangle,
    // which keeps each length valid. Exactly twice the size is still reused, while one triangle
    // more, or one fewer than needed, is not.
    const Case cases[] = {
        {"SameSize", sphere.size(), true},
        {"TwiceAsLarge", 2 * sphere.size(), true},
        {"MoreThanTwice", 2 * sphere.size() + 9, false},
        {"Smaller", sphere.size() - 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with ones, so that old contents left in a reused array cannot pass for the
        // sphere.
        MStlHybrid target = FromSoup(std::vector<float>(c.targetFloats, 1.0f));
        const float* room = target.GetStandardData().data();
        target.AssignStandard(source, nullptr);
        EXPECT_FALSE(target.IsCompact());
        EXPECT_TRUE(SameBits(target.GetStandardData(), sphere));
        EXPECT_EQ(target.GetStandardData().data() == room, c.reused);
        // The target was never switched itself: it has the encoding from the compact source.
        EXPECT_TRUE(target.HasCompactEncoding());
        ExpectRoundTrip(target, sphere);
    }
    // The opposite case: the target is compact and the source standard, and the target must end up
    // standard with the source's triangles.
    MStlHybrid compactTarget = FromSoup(sphere);
    compactTarget.SwitchToCompact(nullptr);
    const MStlHybrid standardSource = FromSoup(SpecialValuesSoup());
    compactTarget.AssignStandard(standardSource, nullptr);
    EXPECT_FALSE(compactTarget.IsCompact());
    EXPECT_TRUE(compactTarget.IsBitwiseEqual(standardSource));
}

// One way to change a mesh. The tests apply it to a standard mesh with a known encoding and expect
// its triangles to differ afterwards.
struct Change {
    const char* name;
    std::function<void(MStlHybrid&)> apply;
};

// GoogleTest finds this overload through the namespace of its argument type, so it has to stay in
// the same namespace as Change.
void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

// Two triangles, with a -0.0 among the floats so that the bitwise comparisons have a signed zero
// to keep.
const std::vector<float> kOther = {1, 2, 3, 4, 5, 6, 7, 8, 9, -0.0f, 0, 0, 1, 1, 1, 2, 2, 2};

const Change kChanges[] = {
    {"AddTriangle",
     [](MStlHybrid& m) {
         m.AddTriangle({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f});
     }},
    {"AddTriangleWhileCompact",
     [](MStlHybrid& m) {
         // Makes AddTriangle start from the compact form, so that the decoding it causes must not
         // leave the old encoding marked as valid.
         m.SwitchToCompact(nullptr);
         m.AddTriangle({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f});
     }},
    {"SetStandardData", [](MStlHybrid& m) { m.SetStandardData(kOther); }},
    {"Clear", [](MStlHybrid& m) { m.Clear(); }},
    {"CopyAssignment", [](MStlHybrid& m) { m = FromSoup(kOther); }},
    {"MoveAssignment",
     [](MStlHybrid& m) {
         MStlHybrid other = FromSoup(kOther);
         m = std::move(other);
     }},
};

class MeshEncodingChange : public ::testing::TestWithParam<Change> {};

// A change must never switch back to the bytes of the soup before it; the copy that shared the
// encoding keeps it and its own triangles.
TEST_P(MeshEncodingChange, ChangeOfTheSoup_DropsTheEncodingOfThatMeshOnly) {
    MStlHybrid mesh = WithKnownEncoding(SphereSoup());
    MStlHybrid copy = mesh;
    GetParam().apply(mesh);
    // Read with CopyStandardData, which works in whichever form the change left the mesh.
    const std::vector<float> expected = mesh.CopyStandardData();
    // Makes sure that the change did alter the soup; if not, keeping the old encoding would be
    // right and the checks below would mean nothing.
    ASSERT_FALSE(SameBits(expected, SphereSoup()));

    // Checked before the round trip, which gives the mesh a new encoding.
    EXPECT_FALSE(mesh.HasCompactEncoding());
    ExpectRoundTrip(mesh, expected);
    EXPECT_TRUE(copy.HasCompactEncoding());
    ExpectRoundTrip(copy, SphereSoup());

    // The other way round: the copy changed, the mesh kept.
    MStlHybrid kept = WithKnownEncoding(SphereSoup());
    MStlHybrid changed = kept;
    GetParam().apply(changed);
    EXPECT_TRUE(kept.HasCompactEncoding());
    // The changed mesh is encoded first, so if its new encoding were written into the place shared
    // with kept, the round trip of kept on the next line would show the wrong triangles.
    ExpectRoundTrip(changed, expected);
    ExpectRoundTrip(kept, SphereSoup());
}

INSTANTIATE_TEST_SUITE_P(Changes, MeshEncodingChange, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The exact weld ----

struct WeldCase {
    const char* name;
    std::function<std::vector<float>()> soup;
};

void PrintTo(const WeldCase& c, std::ostream* os) {
    *os << c.name;
}

// Moves whole triangles and keeps the corner order inside each, so equal vertices end up far apart
// in the input. The fixed seed makes a run repeatable.
std::vector<float> Shuffled(std::vector<float> soup) {
    std::vector<std::size_t> order(soup.size() / 9);
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::vector<float> out(soup.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Triangle i of the result is triangle order[i] of the input: with order[0] = 5, floats 45
        // to 53 go to 0 to 8.
        std::copy_n(&soup[9 * order[i]], 9, &out[9 * i]);
    }
    return out;
}

// Coordinates drawn from a few bit patterns, so that most corners repeat a vertex somewhere.
std::vector<float> FewValues(std::size_t triangles) {
    // Six values in three coordinates allow 216 different corners, so the 60000 corners of 20000
    // triangles weld to no more than 216 vertices. The two zeros and the two NaNs must stay apart
    // by their bits.
    const float values[] = {
        0.0f, -0.0f, 1.0f, FromBits(0x7fc00001), FromBits(0x7fc00002), FromBits(0x00000003)};
    std::mt19937 random(5);
    std::vector<float> soup(9 * triangles);
    for (float& f : soup) {
        // The divisor must equal the length of values.
        f = values[random() % 6];
    }
    return soup;
}

// Every corner a vertex of its own: the table has to grow on the way.
std::vector<float> AllDistinct(std::size_t triangles) {
    std::vector<float> soup(9 * triangles);
    for (std::size_t i = 0; i < soup.size(); ++i) {
        // Multiplying by an odd number modulo 2^32 maps different indices to different results, so
        // no two floats share their bits and no two corners are equal. Index 1 gives 2654435761
        // and index 2 gives 1013904226 after the wrap.
        soup[i] = FromBits(static_cast<std::uint32_t>(i * 2654435761u));
    }
    return soup;
}

const WeldCase kWeldCases[] = {
    {"SpecialValues", [] { return SpecialValuesSoup(); }},
    {"ClosedSphere", [] { return KolTest::MakeClosedSphere(20000)->hybrid->GetStandardData(); }},
    {"ShuffledSphere", [] { return Shuffled(KolTest::MakeClosedSphere(20000)->hybrid->GetStandardData()); }},
    {"FewValues", [] { return FewValues(20000); }},
    {"AllDistinct", [] { return AllDistinct(20000); }},
};

class ExactWeld : public ::testing::TestWithParam<WeldCase> {};

// Same numbering and the same welded vertices as meshoptimizer's byte-wise weld, whether the
// corners come at once or in pieces of uneven sizes.
TEST_P(ExactWeld, Weld_AnySoup_EqualsMeshoptimizersWeld) {
    const std::vector<float> soup = GetParam().soup();
    const std::size_t corners = soup.size() / 3;
    std::vector<unsigned int> remap(corners);
    // A null index array tells meshoptimizer that the corners are not indexed. remap[i] is then
    // the vertex number of corner i, and the result is the number of distinct vertices.
    const std::size_t expectedCount =
        meshopt_generateVertexRemap(remap.data(), nullptr, corners, soup.data(), corners, 3 * sizeof(float));
    std::vector<float> expectedVertices(3 * expectedCount);
    meshopt_remapVertexBuffer(expectedVertices.data(), soup.data(), corners, 3 * sizeof(float), remap.data());

    for (const std::size_t piece : {corners, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " corners");
        // A new weld for each piece size, made for the total number of corners and not for one
        // piece, as the limit covers all calls of Add together.
        MExactWeld weld(corners);
        std::vector<std::uint32_t> indices(corners);
        for (std::size_t first = 0; first < corners; first += piece) {
            // The last piece may be shorter: 12 corners in pieces of 7 are added as 7 and 5.
            const std::size_t count = std::min(piece, corners - first);
            // Positions advance by three floats a corner and indices by one. The numbers written
            // must continue across calls, since a later piece can repeat a vertex of an earlier
            // one.
            weld.Add(soup.data() + 3 * first, count, indices.data() + first);
        }
        // Must stop the test on failure, because the memcmp below reads expectedCount vertices
        // from the weld.
        ASSERT_EQ(weld.GetVertexCount(), expectedCount);
        EXPECT_TRUE(std::equal(indices.begin(), indices.end(), remap.begin()));
        EXPECT_EQ(
            std::memcmp(weld.GetVertices(), expectedVertices.data(), expectedVertices.size() * sizeof(float)),
            0);
    }
}

INSTANTIATE_TEST_SUITE_P(Soups, ExactWeld, ::testing::ValuesIn(kWeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExactWeld, Add_PastTheCornersItWasMadeFor_ThrowsLengthError) {
    const std::vector<float> soup = SpecialValuesSoup();
    MExactWeld weld(6);
    std::vector<std::uint32_t> indices(12);
    // The first six corners, a to f, differ in their bits, so they fill the weld with six
    // vertices.
    weld.Add(soup.data(), 6, indices.data());
    // Corner 6 starts at float 18. It is one more than the weld was made for, and the refused call
    // must leave the vertex count at six.
    EXPECT_THROW(weld.Add(soup.data() + 18, 1, indices.data() + 6), std::length_error);
    EXPECT_EQ(weld.GetVertexCount(), 6u);

    MExactWeld empty(0);
    // With a count of zero the pointers may be null, which is what an empty mesh can pass.
    EXPECT_NO_THROW(empty.Add(nullptr, 0, nullptr));
    EXPECT_EQ(empty.GetVertexCount(), 0u);
}

} // namespace
