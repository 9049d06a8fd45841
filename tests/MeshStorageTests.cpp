// The two storage forms of the host mesh: switching keeps every bit and the triangle order.

#include "support/Meshes.h"
#include <MStlHybrid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

float FromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

MStlHybrid FromSoup(std::vector<float> soup) {
    MStlHybrid mesh;
    mesh.SetStandardData(std::move(soup));
    return mesh;
}

// Vertices that are equal as values but not as bits, and values that arithmetic would disturb.
std::vector<float> SpecialValuesSoup() {
    const float zero = FromBits(0x00000000), negZero = FromBits(0x80000000);
    const float quietNan = FromBits(0x7fc00000), payloadNan = FromBits(0x7fc0beef);
    const float negNan = FromBits(0xffc00001), signallingNan = FromBits(0x7f800001);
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

struct MeshCase {
    const char* name;
    std::function<MStlHybrid()> make;
};

// Rows print as their names in test listings.
void PrintTo(const MeshCase& c, std::ostream* os) {
    *os << c.name;
}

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
         return FromSoup({5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                          4, 5, 6, 7, 8, 9, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9});
     }},
};

class MeshStorage : public ::testing::TestWithParam<MeshCase> {};

TEST_P(MeshStorage, SwitchToCompactAndBack_AnyMesh_KeepsEveryBitInOrder) {
    MStlHybrid mesh = GetParam().make();
    const std::vector<float> original = mesh.GetStandardData();
    const std::size_t triangles = original.size() / 9;

    ASSERT_TRUE(mesh.SwitchToCompact(nullptr));
    ASSERT_TRUE(mesh.IsCompact());
    EXPECT_EQ(mesh.GetTriangleCount(), triangles);
    EXPECT_TRUE(SameBits(mesh.CopyStandardData(), original));
    const MStlHybrid::Soup soup(mesh);
    EXPECT_TRUE(SameBits(soup.Data(), original));
    if (triangles > 0) {
        EXPECT_EQ(std::memcmp(soup.GetTriangle(triangles - 1).data(), &original[9 * (triangles - 1)],
                              9 * sizeof(float)),
                  0);
    }
    // Reading one triangle decodes in the compact form: check a few, not all of a large mesh.
    for (std::size_t t = 0; t < triangles; t += 1 + triangles / 8) {
        const MStlHybrid::Triangle triangle = mesh.GetTriangle(t);
        for (std::size_t c = 0; c < 3; ++c) {
            SCOPED_TRACE("triangle " + std::to_string(t) + " corner " + std::to_string(c));
            EXPECT_EQ(std::memcmp(triangle[c].v.data(), &original[9 * t + 3 * c], 3 * sizeof(float)), 0);
        }
    }

    ASSERT_TRUE(mesh.SwitchToStandard(nullptr));
    EXPECT_FALSE(mesh.IsCompact());
    EXPECT_TRUE(SameBits(mesh.GetStandardData(), original));
}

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
    EXPECT_EQ(mesh.GetVertexCount(), 9u);

    MStlHybrid tetrahedron = *KolTest::MakeTetrahedron()->hybrid;
    tetrahedron.SwitchToCompact(nullptr);
    EXPECT_EQ(tetrahedron.GetVertexCount(), 4u);
}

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
    EXPECT_EQ(standardBytes, mesh.GetTriangleCount() * 9 * sizeof(float));
    mesh.SwitchToCompact(nullptr);
    EXPECT_GT(mesh.GetStorageBytes(), 0u);
    EXPECT_LT(mesh.GetStorageBytes(), standardBytes);
    mesh.SwitchToStandard(nullptr);
    EXPECT_EQ(mesh.GetStorageBytes(), standardBytes);
}

TEST(MeshStorage, Switch_ToTheFormHeld_DoesNothing) {
    MStlHybrid mesh = *KolTest::MakeTetrahedron()->hybrid;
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
    explicit RecordingProgress(int throwAt = 0)
        : throwAt(throwAt) {}
    void OnProgress(double fraction) override {
        fractions.push_back(fraction);
        if (static_cast<int>(fractions.size()) == throwAt) {
            throw std::runtime_error("cancelled");
        }
    }
    std::vector<double> fractions;
    int throwAt;
};

void ExpectRisingToOne(const std::vector<double>& fractions) {
    ASSERT_FALSE(fractions.empty());
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_GE(fractions[i], 0.0);
        EXPECT_LE(fractions[i], 1.0);
        if (i > 0) {
            EXPECT_GE(fractions[i], fractions[i - 1]);
        }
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
    EXPECT_TRUE(again->fractions.empty());
}

TEST(MeshStorage, Switch_ProgressThrows_LeavesTheMeshAsItWas) {
    const MStlHybrid original = *KolTest::MakeClosedSphere(2000)->hybrid;
    for (int throwAt = 1;; ++throwAt) {
        SCOPED_TRACE("progress throws at report " + std::to_string(throwAt));
        MStlHybrid mesh = original;
        auto progress = std::make_shared<RecordingProgress>(throwAt);
        try {
            mesh.SwitchToCompact(progress);
        } catch (const std::runtime_error&) {
            EXPECT_FALSE(mesh.IsCompact());
            EXPECT_TRUE(SameBits(mesh.GetStandardData(), original.GetStandardData()));
            continue;
        }
        // No report left to throw at: the switch went through; now the way back.
        EXPECT_TRUE(mesh.IsCompact());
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
    mesh.AddTriangle({1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}, {7.f, 8.f, 9.f});
    EXPECT_FALSE(mesh.IsCompact());
    expected.insert(expected.end(), {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f});
    EXPECT_TRUE(SameBits(mesh.GetStandardData(), expected));
}

TEST(MeshStorage, Accessors_MisusedOrOutOfRange_ThrowAndChangeNothing) {
    MStlHybrid mesh = *KolTest::MakeTetrahedron()->hybrid;
    EXPECT_THROW(mesh.GetTriangle(4), std::out_of_range);
    EXPECT_THROW(mesh.SetStandardData(std::vector<float>(10)), std::invalid_argument);
    EXPECT_EQ(mesh.GetTriangleCount(), 4u);
    mesh.SwitchToCompact(nullptr);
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
    EXPECT_EQ(mesh.GetStorageBytes(), 0u);
}

TEST(MeshStorage, CopyConstructor_CompactMesh_CopiesTheFormAndTheTriangles) {
    auto source = KolTest::MakeClosedSphere(1000);
    source->hybrid->SwitchToCompact(nullptr);
    const MStlBase copy(*source, nullptr);
    EXPECT_TRUE(copy.hybrid->IsCompact());
    EXPECT_TRUE(copy.hybrid->IsBitwiseEqual(*KolTest::MakeClosedSphere(1000)->hybrid));
}

} // namespace
