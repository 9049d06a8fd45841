// Saving osteotomies to a project file and loading them back: every value bit for bit.

#include "support/Equal.h"
#include "support/Meshes.h"
#include "support/ProjectFiles.h"
#include <BaseObject.h>
#include <ProjectFile.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>

#include <QXmlStreamReader>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <random>

using Kol::DataModel::HandlerMap;
using Kol::DataModel::UIOsteotomy;

namespace {

// NaN is unequal to itself, so a plain == on two values would reject even a perfect round trip.
// The tests here therefore compare whole osteotomies through OsteotomiesEqual.
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
// The smallest positive double, about 4.9e-324. It becomes zero as soon as any step on the way to
// the file or back flushes subnormal numbers.
constexpr double Denormal = std::numeric_limits<double>::denorm_min();

// Each call builds a fresh osteotomy that owns its mesh. The default arguments are evaluated anew
// per call, so two osteotomies made this way never share a tetrahedron. Passing {} as handlers
// means an empty map, not the default handler A.
std::unique_ptr<UIOsteotomy> MakeOsteotomy(HandlerMap handlers = {{L"A", {1.0, 2.0, 3.0}}},
                                           double thickness = 1.5,
                                           std::unique_ptr<MStlBase> mesh = KolTest::MakeTetrahedron(),
                                           std::wstring type = L"Planar") {
    return std::make_unique<UIOsteotomy>(std::move(type), std::move(handlers), std::move(mesh), thickness);
}

// Holds a factory instead of a finished osteotomy: GoogleTest copies its parameters, and a
// unique_ptr member would make the case impossible to copy. The object is thus built inside the
// test body.
struct RoundTripCase {
    const char* name;
    std::function<std::unique_ptr<UIOsteotomy>()> make;
};

// GoogleTest appends this to the test's name, as in .../Plain, so a case name must be unique and
// made of ASCII letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    return info.param.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Validity is compared with the original's and not with true, so a case may hold an osteotomy that
// is not valid, as long as loading keeps it that way.
TEST_P(RoundTrip, SaveThenLoad_GivesTheSameOsteotomy) {
    const auto original = GetParam().make();
    KolTest::ProjectDir dir;
    const auto loaded = dir.RoundTrip(*original);
    // Must be an ASSERT: the lines below dereference the pointer.
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(KolTest::OsteotomiesEqual(*original, *loaded));
    EXPECT_EQ(loaded->IsValid(), original->IsValid());
}

// Each entry becomes a test of its own. Entries named Pending... edit the osteotomy after
// construction, because an edit is stored apart from the committed handlers and thickness and
// takes a different way through the file.
const RoundTripCase roundTripCases[] = {
    {"Plain", [] { return MakeOsteotomy(); }},
    {"NoHandlers", [] { return MakeOsteotomy({}); }},
    {"EmptyMesh",
     [] {
         // A mesh without a single triangle still has to come back as a mesh, with zero counts and
         // empty vertex and index data.
         return MakeOsteotomy({{L"A", {0.0, 0.0, 0.0}}}, 1.0, std::make_unique<MStlBase>());
     }},
    {"XmlSpecialNames",
     [] {
         // Characters that XML reserves. "]]>" may not stand literally in character data, and the
         // name "&amp;" has to return as those five characters, not as a single ampersand.
         return MakeOsteotomy(
             {{L"<&>\"'", {1.0, 1.0, 1.0}}, {L"]]>", {2.0, 2.0, 2.0}}, {L"&amp;", {3.0, 3.0, 3.0}}});
     }},
    {"NonAsciiNames",
     [] {
         // One name lies partly beyond the basic plane, where UTF-16 needs two code units. U+FFFD
         // is what decoders substitute for malformed input; here it is genuine text and has to
         // pass as such.
         return MakeOsteotomy({{L"Kn\u00f6chel \u9aa8", {1.0, 0.0, 0.0}},
                               {L"\U0001F600", {2.0, 0.0, 0.0}},
                               {L"\ufffd\ufffd", {3.0, 0.0, 0.0}}});
     }},
    {"WhitespaceAndControlNames",
     [] {
         // An XML parser turns a literal "\r\n" or "\r" into "\n", so carriage returns survive
         // only when they are written in some escaped form. Leading, trailing and lone blanks must
         // not be trimmed either.
         return MakeOsteotomy({{L" ", {1.0, 0.0, 0.0}},
                               {L" lead and trail ", {2.0, 0.0, 0.0}},
                               {L"line\r\nbreak\ttab", {3.0, 0.0, 0.0}},
                               {L"\r", {4.0, 0.0, 0.0}}});
     }},
    {"EmptyHandlerName",
     [] {
         // An empty name is still a key: the handler must be loaded with it, not dropped as if its
         // name were missing.
         return MakeOsteotomy({{L"", {1.0, 2.0, 3.0}}});
     }},
    {"ExtremeCoordinates",
     [] {
         // Covers the sign of zero, the infinities, NaN and both ends of the normal range. 0.1 is
         // there because it has no exact binary form and needs enough digits to come back as the
         // same double.
         return MakeOsteotomy(
             {{L"a", {-0.0, Denormal, 1e308}},
              {L"b", {Nan, Inf, -Inf}},
              {L"c", {0.1, -std::numeric_limits<double>::max(), std::numeric_limits<double>::min()}}},
             1e308);
     }},
    {"PendingHandlerOnly",
     [] {
         auto o = MakeOsteotomy();
         // A is already a committed handler, so its old position {1, 2, 3} and this pending one
         // must both survive. 5e-324 reads as the smallest subnormal.
         o->SetHandlerPosition(L"A", {-0.0, Nan, 5e-324});
         return o;
     }},
    {"PendingThicknessOnly",
     [] {
         auto o = MakeOsteotomy();
         // Negative zero equals 0.0 under ==, so losing the sign would go unnoticed in a
         // comparison by value. The pending edit must also not be mistaken for no edit at all.
         o->SetThickness(-0.0);
         return o;
     }},
    {"PendingBoth",
     [] {
         auto o = MakeOsteotomy();
         // The pending name is not among the committed handlers, so it cannot be stored as a
         // reference to one of them.
         o->SetHandlerPosition(L"new <one>", {4.0, 5.0, 6.0});
         // A pending NaN is a real edit, so NaN cannot serve as the mark for "no pending
         // thickness".
         o->SetThickness(Nan);
         return o;
     }},
    {"NanWithPayload",
     [] {
         double payload;
         // A NaN with the sign bit set, the quiet bit clear and 0x123 in the low mantissa bits.
         // Text such as "nan" would bring back a NaN, but not these bits.
         const std::uint64_t bits = 0xfff0000000000123ull;
         // Copying the bytes sets the exact pattern; converting the integer to double would give a
         // large ordinary number instead.
         std::memcpy(&payload, &bits, sizeof payload);
         auto o = MakeOsteotomy({{L"a", {payload, 0.0, 0.0}}});
         o->SetThickness(payload);
         return o;
     }},
    {"BaseObjectPart",
     [] {
         auto o = MakeOsteotomy();
         o->SetLabel(L"Le Fort I <left>");
         o->SetMColor({0.1f, 0.2f, 0.3f, 0.4f}, Orba::IObject::UseGivenAlpha);
         o->SetVisible(false, BaseObject::AllViews);
         // Comes after hiding in all views, which would otherwise undo it. Bits 0, 2 and 63 are
         // set: the value exceeds a signed 64-bit integer and is not exact as a double, so the
         // mask has to be kept as an unsigned 64-bit number.
         o->SetVisible(true, 0x8000000000000005ull);
         o->SetSliceVisible(false);
         MCoordinateSystem system;
         // 1e-300 is far below the float range and would turn to zero if the origin passed through
         // single precision.
         system.origin = {1.5, -2.25, 1e-300};
         // A quarter turn about z, so swapped axes or a system reset to the default show up in the
         // comparison.
         system.xAxis = {0.0, 1.0, 0.0};
         system.yAxis = {-1.0, 0.0, 0.0};
         o->SetCoordinateSystem(system);
         return o;
     }},
    {"CompactMesh",
     [] {
         auto mesh = KolTest::MakeClosedSphere(200);
         // Switches the representation before the mesh is handed over, so that saving starts from
         // the compact form.
         mesh->hybrid->SwitchToCompact(nullptr);
         return MakeOsteotomy({{L"A", {1.0, 2.0, 3.0}}}, 2.0, std::move(mesh));
     }},
    {"MeshWithSignedZerosAndNan",
     [] {
         auto mesh = std::make_unique<MStlBase>();
         const float nan = std::numeric_limits<float>::quiet_NaN();
         // 0.0 and -0.0 are equal as floats but differ in their bits: welding corners by == would
         // merge the first two and lose the sign. The third corner adds a NaN, a subnormal and a
         // value near the float maximum.
         mesh->hybrid->AddTriangle({0.0f, 0.0f, 0.0f}, {-0.0f, 0.0f, 0.0f}, {nan, 1e-45f, 3.4e38f});
         // A triangle collapsed to one point. It must be kept, or the triangle count changes.
         mesh->hybrid->AddTriangle({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
         return MakeOsteotomy({{L"A", {1.0, 2.0, 3.0}}}, 2.0, std::move(mesh));
     }},
};

// The table is filled at run time, during static initialisation, which follows the order within a
// file. It therefore has to stand above this line.
INSTANTIATE_TEST_SUITE_P(Osteotomy, RoundTrip, ::testing::ValuesIn(roundTripCases), CaseName);

// Random values drawn from all bit patterns, random names from a pool of awkward code points.
TEST(RoundTripSweep, SaveThenLoad_RandomOsteotomies_GiveTheSameOsteotomies) {
    // The seed is fixed, so a failing round comes up again with the same values on the next run of
    // the same build.
    std::mt19937_64 random(20261222);
    const std::wstring pool = L"aZ0 <>&\"'\t\r\n\u00e9\u9aa8\U0001F600\ufffd]";
    auto anyDouble = [&] {
        // With every bit random, about one draw in 2048 has all exponent bits set and is an
        // infinity or a NaN. The others spread over the whole exponent range.
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    auto anyName = [&] {
        std::wstring name;
        // Lengths run from 0 to 7, so empty names occur too.
        for (std::size_t n = random() % 8; n > 0; --n) {
            name += pool[random() % pool.size()];
        }
        return name;
    };
    // All rounds share the folder and the default file name, so each save also has to replace a
    // file that may have been longer.
    KolTest::ProjectDir dir;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        HandlerMap handlers;
        for (std::size_t n = random() % 5; n > 0; --n) {
            // emplace ignores a name drawn twice, so the map may hold fewer than n handlers. The
            // comparison uses the map as built.
            handlers.emplace(anyName(), MMVector<double, 3>(anyDouble(), anyDouble(), anyDouble()));
        }
        auto mesh = std::make_unique<MStlBase>();
        for (std::size_t n = random() % 6; n > 0; --n) {
            auto anyFloat = [&] {
                // A quarter of the draws or a little more are zero, so about one corner in 64 is
                // the origin and meshes sometimes hold equal corners for the welding to join.
                const auto bits = static_cast<std::uint32_t>(random() % 4 == 0 ? 0 : random());
                float value;
                std::memcpy(&value, &bits, sizeof value);
                return value;
            };
            mesh->hybrid->AddTriangle({anyFloat(), anyFloat(), anyFloat()},
                                      {anyFloat(), anyFloat(), anyFloat()},
                                      {anyFloat(), anyFloat(), anyFloat()});
        }
        // The committed thickness is finite and positive, from 0.001 up to 0.001 + 999 / 8 =
        // 124.876. Arbitrary bit patterns reach the thickness through SetThickness below.
        auto original = MakeOsteotomy(std::move(handlers), 0.001 + std::ldexp(double(random() % 1000), -3),
                                      std::move(mesh), anyName());
        original->SetLabel(anyName());
        if (random() % 2) {
            original->SetHandlerPosition(anyName(), {anyDouble(), anyDouble(), anyDouble()});
        }
        if (random() % 2) {
            original->SetThickness(anyDouble());
        }
        const auto loaded = dir.RoundTrip(*original);
        ASSERT_TRUE(loaded);
        // An EXPECT, so the remaining rounds still run after a difference.
        EXPECT_TRUE(KolTest::OsteotomiesEqual(*original, *loaded));
    }
}

// A process locale with a decimal comma changes nothing in the file.
class CommaLocale : public ::testing::Test {
protected:
    // Changes number formatting for C++ streams. C functions such as printf and strtod follow the
    // C locale, which SetUp sets separately.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    void SetUp() override {
        // A null name queries the locale without changing it. The result is copied into a string
        // because the next setlocale call may overwrite the returned storage.
        previousC = std::setlocale(LC_ALL, nullptr);
        // The std::locale owns the facet and deletes it with the last copy. A locale combined with
        // a custom facet has no name, so installing it is not certain to change the C locale.
        previousCpp = std::locale::global(std::locale(std::locale::classic(), new Comma));
        // Systems differ in which locales are installed and how they are spelled. The first one
        // accepted wins; with none, the test still runs with the comma in C++ streams alone.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
            if (std::setlocale(LC_ALL, name)) {
                cLocaleSet = true;
                break;
            }
        }
    }
    // Runs after a failed assertion too, so the comma does not leak into the tests that follow.
    void TearDown() override {
        std::setlocale(LC_ALL, previousC.c_str());
        std::locale::global(previousCpp);
    }
    std::string previousC;
    std::locale previousCpp;
    bool cLocaleSet = false;
};

TEST_F(CommaLocale, SaveThenLoad_UnderDecimalCommaLocale_WritesPointsAndRoundTrips) {
    if (cLocaleSet) {
        ASSERT_EQ(*std::localeconv()->decimal_point, ',');
    }
    auto original = MakeOsteotomy({{L"A", {0.5, -1.25, 1e-7}}}, 2.5);
    original->SetThickness(0.75);
    KolTest::ProjectDir dir;
    const auto loaded = dir.RoundTrip(*original);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(KolTest::OsteotomiesEqual(*original, *loaded));
    const std::string text = dir.ReadAll(QStringLiteral("plan.kolproj"));
    // Coordinates appear in a shorter form than thicknesses: 17 digits would turn 1e-7 into
    // 9.9999999999999995e-08.
    EXPECT_NE(text.find("<Coordinate>0.5 -1.25 1e-07</Coordinate>"), std::string::npos) << text;
    // The committed 2.5, not the pending 0.75, belongs in this element.
    EXPECT_NE(text.find("<Thickness>2.5</Thickness>"), std::string::npos) << text;
}

// Element paths of the written file, "Osteotomy/Handlers/Handler/Name=text" style.
std::vector<std::string> ElementsOf(const std::string& text, const std::string& under) {
    QXmlStreamReader xml(QByteArray::fromStdString(text));
    // path is the stack of open elements. The result holds paths in document order, with a
    // repeated element listed each time it starts.
    std::vector<std::string> path, found;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            path.push_back(xml.name().toString().toStdString());
            std::string joined;
            // Starts at 1 to leave out the root: KolProject, Osteotomy, Handlers joins to
            // "Osteotomy/Handlers" and, for under = "Osteotomy", is recorded as "Handlers".
            for (std::size_t i = 1; i < path.size(); ++i) {
                joined += (i > 1 ? "/" : "") + path[i];
            }
            if (joined.rfind(under, 0) == 0 && joined != under) {
                found.push_back(joined.substr(under.size() + 1));
            }
        } else if (xml.isEndElement()) {
            path.pop_back();
        }
    }
    // The reader also reports its end on malformed input, so without this check a broken file
    // would look like a short one. ASSERT is not possible in a function that returns a value.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return found;
}

TEST(WrittenFile, Save_OsteotomyWithPendingEdits_WritesElementsInOrder) {
    auto original =
        MakeOsteotomy({{L"b", {1.0, 0.0, 0.0}}, {L"B", {2.0, 0.0, 0.0}}, {L"a", {3.0, 0.0, 0.0}}}, 0.1);
    // Both edits stay pending, so the file must show 3 0 0 and 0.1 in the ordinary elements and
    // the new values in the Pending ones.
    original->SetHandlerPosition(L"a", {9.0, 9.0, 9.0});
    original->SetThickness(0.2);
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), {original.get()});
    const std::string text = dir.ReadAll(QStringLiteral("p.kolproj"));

    const std::vector<std::string> expected = {"Label",
                                               "Color",
                                               "Visibility",
                                               "CoordinateSystem",
                                               "Type",
                                               "Handlers",
                                               "Handlers/Handler",
                                               "Handlers/Handler/Name",
                                               "Handlers/Handler/Coordinate",
                                               "Handlers/Handler",
                                               "Handlers/Handler/Name",
                                               "Handlers/Handler/Coordinate",
                                               "Handlers/Handler",
                                               "Handlers/Handler/Name",
                                               "Handlers/Handler/Coordinate",
                                               "Thickness",
                                               "Mesh",
                                               "Mesh/TriangleCount",
                                               "Mesh/VertexCount",
                                               "Mesh/Vertices",
                                               "Mesh/Indices",
                                               "Mesh/PendingHandler",
                                               "Mesh/PendingCoordinate",
                                               "Mesh/PendingThickness"};
    EXPECT_EQ(ElementsOf(text, "Osteotomy"), expected);
    // Code-unit order of names, committed values, 17 significant digits for thicknesses.
    const auto nameB = text.find("<Name>B</Name>"), nameA = text.find("<Name>a</Name>"),
               nameb = text.find("<Name>b</Name>");
    // B is 0x42, a is 0x61 and b is 0x62. An order that ignores case would put a before B.
    EXPECT_LT(nameB, nameA);
    EXPECT_LT(nameA, nameb);
    // Both searches start at the name a. Equal positions mean that the first coordinate after it
    // is the committed one.
    EXPECT_EQ(text.find("<Coordinate>", nameA), text.find("<Coordinate>3 0 0</Coordinate>", nameA)) << text;
    EXPECT_NE(text.find("<Thickness>0.10000000000000001</Thickness>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PendingHandler>a</PendingHandler>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PendingCoordinate>9 9 9</PendingCoordinate>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PendingThickness>0.20000000000000001</PendingThickness>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<KolProject formatVersion=\"1\">"), std::string::npos) << text;
}

TEST(WrittenFile, Save_NoHandlersNoPendingEdits_WritesEmptyHandlersAndMeshPartAlone) {
    const auto original = MakeOsteotomy({});
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), {original.get()});
    const auto elements = ElementsOf(dir.ReadAll(QStringLiteral("p.kolproj")), "Osteotomy");
    // The Handlers element is written even when empty, while the Pending elements are left out
    // when there is no edit.
    const std::vector<std::string> expected = {
        "Label",     "Color", "Visibility",         "CoordinateSystem", "Type",          "Handlers",
        "Thickness", "Mesh",  "Mesh/TriangleCount", "Mesh/VertexCount", "Mesh/Vertices", "Mesh/Indices"};
    EXPECT_EQ(elements, expected);
}

TEST(WrittenFile, Save_Twice_GivesTheSameBytes) {
    const auto original = MakeOsteotomy();
    KolTest::ProjectDir dir;
    // Equal bytes rule out anything that varies between saves, such as a time stamp or a generated
    // identifier.
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("1.kolproj")), {original.get()});
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("2.kolproj")), {original.get()});
    EXPECT_EQ(dir.ReadAll(QStringLiteral("1.kolproj")), dir.ReadAll(QStringLiteral("2.kolproj")));
}

// A welded, base64 mesh part is smaller than binary STL (84 + 50 bytes per triangle).
TEST(WrittenFile, Save_ClosedMesh_IsSmallerThanBinaryStl) {
    auto mesh = KolTest::MakeClosedSphere(20000);
    // Read before the mesh is moved into the osteotomy; afterwards the pointer is null.
    const std::size_t triangles = mesh->hybrid->GetTriangleCount();
    const auto original = MakeOsteotomy({}, 1.0, std::move(mesh));
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), {original.get()});
    // A closed sphere has about half as many vertices as triangles. With 4-byte indices that is 6
    // + 12 = 18 bytes per triangle, or 24 in base64, against 50 in STL.
    EXPECT_LT(dir.ReadAll(QStringLiteral("p.kolproj")).size(), 84 + 50 * triangles);
}

TEST(ProjectFile, SaveThenLoad_SeveralObjects_KeepsTheirOrder) {
    const auto first = MakeOsteotomy({{L"first", {1.0, 0.0, 0.0}}});
    const auto second = MakeOsteotomy({{L"second", {2.0, 0.0, 0.0}}});
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")),
                                 {first.get(), second.get(), first.get()});
    const auto objects = Tavmir::SAX::LoadProjectFile(dir.Path(QStringLiteral("p.kolproj")));
    ASSERT_EQ(objects.size(), 3u);
    const UIOsteotomy* expected[] = {first.get(), second.get(), first.get()};
    for (std::size_t i = 0; i < 3; ++i) {
        // The loader returns objects by their base type, so the cast also checks that the right
        // class was created.
        const auto* loaded = dynamic_cast<const UIOsteotomy*>(objects[i].get());
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(KolTest::OsteotomiesEqual(*expected[i], *loaded)) << i;
    }
}

// Records every fraction reported.
class ProgressSpy : public VorSDK::Common::IProgressDelegate {
public:
    void OnProgress(double fraction) override { fractions.push_back(fraction); }
    std::vector<double> fractions;
};

TEST(ProjectFile, SaveThenLoad_WithProgress_ReportsRisingFractionsEndingAtOne) {
    const auto first = MakeOsteotomy();
    const auto second = MakeOsteotomy();
    KolTest::ProjectDir dir;
    // Saving comes first because the load reads the file it leaves behind.
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "save" : "load");
        auto spy = std::make_shared<ProgressSpy>();
        if (saving) {
            Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), {first.get(), second.get()},
                                         spy);
        } else {
            Tavmir::SAX::LoadProjectFile(dir.Path(QStringLiteral("p.kolproj")), spy);
        }
        ASSERT_FALSE(spy->fractions.empty());
        EXPECT_TRUE(std::is_sorted(spy->fractions.begin(), spy->fractions.end()));
        EXPECT_EQ(spy->fractions.back(), 1.0);
        // With the order checked above, this means that completion is reported once, at the very
        // end, and not repeated.
        EXPECT_EQ(std::count(spy->fractions.begin(), spy->fractions.end(), 1.0), 1);
    }
}

TEST(ProjectFile, SaveThenLoad_NoObjects_GivesNoObjects) {
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), {});
    EXPECT_TRUE(Tavmir::SAX::LoadProjectFile(dir.Path(QStringLiteral("p.kolproj"))).empty());
}

TEST(ProjectFile, Save_LoadedOsteotomy_SavesItAgainUnchanged) {
    auto original = MakeOsteotomy();
    original->SetThickness(3.0);
    KolTest::ProjectDir dir;
    const auto loaded = dir.RoundTrip(*original, QStringLiteral("1.kolproj"));
    ASSERT_TRUE(loaded);
    // Saves what was loaded under a second name, so that both files exist for the byte comparison.
    // The pending thickness must survive both passes as pending.
    const auto again = dir.RoundTrip(*loaded, QStringLiteral("2.kolproj"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(KolTest::OsteotomiesEqual(*original, *again));
    EXPECT_EQ(dir.ReadAll(QStringLiteral("1.kolproj")), dir.ReadAll(QStringLiteral("2.kolproj")));
}

} // namespace
