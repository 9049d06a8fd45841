// Reading "Osteotomy" elements: the lenient cases and every kind of bad input.

#include "support/Equal.h"
#include "support/Meshes.h"
#include "support/ProjectFiles.h"
#include <Platform.h>
#include <ProjectFile.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>
#include <UIStl.h>

#include <QFile>

#include <gmock/gmock.h>

#include <functional>

using Kol::DataModel::UIOsteotomy;
using Friend = Kol::DataModel::UIOsteotomy::AsFriend;
using KolTest::LoadOsteotomy;
using KolTest::OsteotomyProject;
using KolTest::ProjectText;
using Tavmir::SAX::ProjectFileError;
using ::testing::HasSubstr;
using Point = MMVector<double, 3>;

namespace {

// Feeds project-file text to the loader and checks either the osteotomy that comes out or the
// error and its place, then checks that failed saves keep the old file. Handler, Mesh and Deep
// build pieces of XML for two tables: readCases holds the contents of an osteotomy element with a
// check to run on the result, and badCases holds whole files with the expected line, column and
// message. Further tests cover encodings, truncated files and saving. The last test writes both
// tables and two valid files out as a fuzzer corpus, so a case added to a table reaches the corpus
// too, unless it is a bad case of 4096 bytes or more.
std::string Handler(const std::string& name, const std::string& coordinate) {
    return "<Handler><Name>" + name + "</Name><Coordinate>" + coordinate + "</Coordinate></Handler>";
}

// Must stay above the tables, because objects at namespace scope in one source file are
// initialised in the order of their definition. Its length counts as well: it is 84 characters, so
// in CoordinateMissingNumber the bad element starts at column 11 + 84 + 6 + 1 = 102.
const std::string OneHandler = "<Handlers>" + Handler("A", "1 2 3") + "</Handlers>";

// A valid file of one osteotomy with a tetrahedron mesh and both pending edits, written by the
// writer itself.
std::string ValidFile() {
    Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
    UIOsteotomy osteotomy(L"Planar", std::move(handlers), KolTest::MakeTetrahedron(), 2.0);
    // After construction these setters leave pending edits beside the committed values, so the
    // file holds both the old and the new position and thickness.
    osteotomy.SetHandlerPosition(L"A", {4.0, 5.0, 6.0});
    osteotomy.SetThickness(3.0);
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("v.kolproj")), {&osteotomy});
    return dir.ReadAll(QStringLiteral("v.kolproj"));
}

// A valid file of an osteotomy with a welded mesh of many shared vertices, awkward names and no
// pending edits.
std::string SphereFile() {
    // The names need escaping: markup characters in one, a letter outside ASCII and a carriage
    // return in the other. The coordinates add a negative zero and a very small number, which a
    // careless number format would lose.
    Kol::DataModel::HandlerMap handlers{{L"<&>", {1.0, 2.0, 3.0}},
                                        {L"Kn\u00f6chel\r\n", {-0.0, 1e-300, 7.0}}};
    // The type ends in a character beyond U+FFFF, which takes two units where wchar_t has 16 bits
    // and four bytes in UTF-8.
    UIOsteotomy osteotomy(L"Planar \U0001F600", std::move(handlers), KolTest::MakeClosedSphere(60), 2.5);
    KolTest::ProjectDir dir;
    Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("s.kolproj")), {&osteotomy});
    return dir.ReadAll(QStringLiteral("s.kolproj"));
}

// --- lenient reading ---------------------------------------------------------------------------

struct ReadCase {
    // Becomes part of the test name, where GoogleTest accepts only letters, digits and
    // underscores, and the file name in the seed corpus. It must therefore be unique across both
    // tables, or one corpus file would overwrite another.
    const char* name;
    // Only what stands inside the osteotomy element. OsteotomyProject adds the rest of the file
    // around it.
    std::string children;
    // Runs after a successful load and holds the expectations of the one case.
    std::function<void(const UIOsteotomy&)> check;
};

class Reader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reader, Load_OsteotomyElement_ReadsAsDocumented) {
    const auto loaded = LoadOsteotomy(OsteotomyProject(GetParam().children));
    // Must stop the test here, since the check below dereferences the result.
    ASSERT_TRUE(loaded);
    GetParam().check(*loaded);
}

// Input that is incomplete, repeated or unexpected but still loads. Two rules for repeats meet
// here: a repeated handler name inside one list keeps the first entry, while a repeated element
// such as Thickness or Handlers replaces what the earlier one gave.
const ReadCase readCases[] = {
    {"DuplicateHandlerName_FirstWins",
     "<Type>T</Type><Handlers>" + Handler("A", "1 1 1") + Handler("A", "2 2 2") + "</Handlers>",
     [](const UIOsteotomy& o) {
         ASSERT_EQ(o.GetHandlerCoordinates().size(), 1u);
         // The second "A" with 2 2 2 is dropped, and its coordinate does not overwrite the first.
         EXPECT_EQ(o.GetHandlerCoordinates().at(L"A"), Point(1.0, 1.0, 1.0));
     }},
    {"TwoHandlersElements_SecondCommitted",
     "<Handlers>" + Handler("A", "1 1 1") + "</Handlers><Handlers>" + Handler("B", "2 2 2") + "</Handlers>",
     [](const UIOsteotomy& o) {
         // The second list replaces the first as a whole. A merge would give two handlers, A and
         // B.
         ASSERT_EQ(o.GetHandlerCoordinates().size(), 1u);
         EXPECT_EQ(o.GetHandlerCoordinates().count(L"B"), 1u);
     }},
    {"TwoThickness_SecondCommitted", "<Thickness>1</Thickness><Thickness>2</Thickness>",
     [](const UIOsteotomy& o) { EXPECT_EQ(o.GetThickness(), 2.0); }},
    {"OtherOrder_ReadTheSame", "<Mesh/><Thickness>4</Thickness>" + OneHandler + "<Type>T</Type>",
     [](const UIOsteotomy& o) {
         // Type comes last here and the mesh first, so no element may depend on another having
         // been read before it.
         EXPECT_EQ(o.GetType(), L"T");
         EXPECT_EQ(o.GetThickness(), 4.0);
         EXPECT_EQ(o.GetHandlerCoordinates().size(), 1u);
     }},
    {"PendingThicknessAlone_CommitsOnlyIt", "<Mesh><PendingThickness>0.5</PendingThickness></Mesh>",
     [](const UIOsteotomy& o) {
         // A pending thickness may stand alone, unlike a pending handler, which is refused without
         // its coordinate. Reading it must not make up a pending handler either.
         EXPECT_EQ(Friend::GetPendingThickness(o), std::optional<double>(0.5));
         EXPECT_FALSE(Friend::GetPendingHandler(o));
     }},
    {"PendingHandlerPair_CommitsPendingHandler",
     OneHandler +
         "<Mesh><PendingHandler>A</PendingHandler><PendingCoordinate>7 8 9</PendingCoordinate></Mesh>",
     [](const UIOsteotomy& o) {
         ASSERT_TRUE(Friend::GetPendingHandler(o));
         EXPECT_EQ(Friend::GetPendingHandler(o)->first, L"A");
         EXPECT_EQ(Friend::GetPendingHandler(o)->second, Point(7.0, 8.0, 9.0));
         // The committed position keeps 1 2 3 while 7 8 9 waits as the pending one. Reading a
         // pending edit does not apply it.
         EXPECT_EQ(o.GetHandlerCoordinates().at(L"A"), Point(1.0, 2.0, 3.0));
     }},
    {"ThicknessZero_CommittedWithoutError", "<Thickness>0</Thickness>",
     [](const UIOsteotomy& o) { EXPECT_EQ(o.GetThickness(), 0.0); }},
    {"NoThickness_ZeroCommitted", "<Type>T</Type>",
     [](const UIOsteotomy& o) { EXPECT_EQ(o.GetThickness(), 0.0); }},
    {"EmptyTexts_KeepDefaults",
     "<Thickness/><Handlers><Handler><Name/><Coordinate/></Handler></Handlers><Mesh><PendingThickness/></"
     "Mesh>",
     [](const UIOsteotomy& o) {
         EXPECT_EQ(o.GetThickness(), 0.0);
         // An empty Name element is a name, the empty one, and its empty coordinate reads as
         // zeros. A handler with no Name element at all is an error, see HandlerWithoutName.
         EXPECT_EQ(o.GetHandlerCoordinates().at(L""), Point(0.0, 0.0, 0.0));
         EXPECT_EQ(Friend::GetPendingThickness(o), std::optional<double>(0.0));
     }},
    {"UnknownAndCaseDifferingTags_Declined",
     "<Type>T</Type><type>wrong</type><THICKNESS>9</THICKNESS><Unknown><Type>inner</Type></Unknown>",
     [](const UIOsteotomy& o) {
         // The nested "Type" reaches the helper below the declined element: the last one wins.
         EXPECT_EQ(o.GetType(), L"inner");
         // Tags are matched with their case, so the 9 in "THICKNESS" is not read and the thickness
         // stays at its default.
         EXPECT_EQ(o.GetThickness(), 0.0);
     }},
    {"NoHandlersElement_EmptyMap", "<Type>T</Type><Thickness>1</Thickness><Mesh/>",
     [](const UIOsteotomy& o) {
         EXPECT_TRUE(o.GetHandlerCoordinates().empty());
         EXPECT_FALSE(o.IsValid());
     }},
    {"NoMeshElement_EmptyMeshNotValid", "<Type>T</Type>" + OneHandler + "<Thickness>1</Thickness>",
     [](const UIOsteotomy& o) {
         // The mesh object exists even when the file has no Mesh element. It has no triangles, so
         // callers can ask for the count without testing for null.
         EXPECT_EQ(Friend::GetUIStl(o).GetStl()->hybrid->GetTriangleCount(), 0u);
         EXPECT_FALSE(o.IsValid());
         BoundingBox3d box;
         // There is no expectation on the box: the call only has to return for a mesh without
         // triangles.
         o.GetBoundingBox(box);
     }},
    // Text mixed with elements where no helper reads the text, as other programs may write it.
    {"MixedContentInElementsNobodyReads_Accepted",
     "<Type>T</Type><Note>see <b>this</b> please</Note>\n<Handlers>one<Handler>x<Name>A</Name>y"
     "<Coordinate>1 2 3</Coordinate>z</Handler>two</Handlers><Mesh>m<PendingThickness>1</PendingThickness>"
     "n</Mesh><Unknown>a<Type>U</Type>b</Unknown>",
     [](const UIOsteotomy& o) {
         // The "Type" inside the unknown element comes after the first one and replaces T, while
         // the loose text around it is ignored.
         EXPECT_EQ(o.GetType(), L"U");
         EXPECT_EQ(o.GetHandlerCoordinates().at(L"A"), Point(1.0, 2.0, 3.0));
         EXPECT_EQ(Friend::GetPendingThickness(o), std::optional<double>(1.0));
     }},
    {"ElementInsideReadElementWithoutTextAfterIt_Declined", "<Type>Planar<b>x</b> </Type>",
     [](const UIOsteotomy& o) { EXPECT_EQ(o.GetType(), L"Planar"); }},
    {"NestedRepeatedSubElements_ReadWithoutHarm",
     "<Handlers><Handlers>" + Handler("B", "1 1 1") + "</Handlers>" + Handler("C", "2 2 2") +
         "</Handlers><Mesh><Mesh><PendingThickness>1</PendingThickness></Mesh>"
         "<TriangleCount>0</TriangleCount><VertexCount>0</VertexCount><Vertices/><Indices/></Mesh>",
     [](const UIOsteotomy& o) {
         // Checks the count alone and leaves open which of B and C remains.
         EXPECT_EQ(o.GetHandlerCoordinates().size(), 1u);
         // The value stands in the inner Mesh element, and the outer one still has to read its own
         // counts and arrays after it.
         EXPECT_EQ(Friend::GetPendingThickness(o), std::optional<double>(1.0));
     }},
};

INSTANTIATE_TEST_SUITE_P(Osteotomy, Reader, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             // Names each instance after its case, so a failure or a test filter
                             // shows the case and not an index.
                             return std::string(info.param.name);
                         });

// --- bad input -----------------------------------------------------------------------------------

struct BadCase {
    const char* name;
    // The whole file, unlike ReadCase::children, so that a case can also break the XML
    // declaration, the root element or the encoding.
    std::string text;
    int line;
    int column;
    // A part of the expected message. It is matched as a substring, so the text around it may
    // change without breaking the case.
    const char* message;
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, Load_BadInput_ThrowsErrorNamingThePlace) {
    const BadCase& c = GetParam();
    try {
        KolTest::LoadText(c.text);
        // Reached only if the load did not throw. FAIL records the failure and returns without
        // throwing, so the handler below does not see it.
        FAIL() << "no error";
    } catch (const ProjectFileError& error) {
        // The error carries the name that LoadText gives its input, the same for each case in the
        // table.
        EXPECT_EQ(error.File(), QStringLiteral("test.kolproj"));
        EXPECT_EQ(error.Line(), c.line) << error.what();
        EXPECT_EQ(error.Column(), c.column) << error.what();
        EXPECT_THAT(error.what(), HasSubstr(c.message));
        // The place must also stand in the message text, as file name, line and a colon, because a
        // user sees the text and not the accessors.
        EXPECT_THAT(error.what(), HasSubstr("test.kolproj:" + std::to_string(c.line) + ":"));
    }
}

// Nests the elements instead of putting them side by side. Each start tag has 9 characters and the
// first stands at column 12, so the 2307 expected by DeepNesting is 12 + 255 * 9, the column just
// behind 255 start tags.
std::string Deep(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<Unknown>";
        close += "</Unknown>";
    }
    return open + close;
}

// Places the first mesh part at column 18: 11 characters for the osteotomy's start tag and 6 for
// the mesh's. A one-digit TriangleCount element is 32 characters long, so the next part starts at
// 50, and a one-digit VertexCount of 28 moves the one after it to 78.
std::string Mesh(const std::string& parts) {
    return OsteotomyProject("<Mesh>" + parts + "</Mesh>");
}

const BadCase badCases[] = {
    // Not a project file.
    {"NotXml", "hello", 1, 1, "not a well-formed XML document"},
    {"Empty", "", 1, 1, "not a well-formed XML document"},
    {"Truncated", ProjectText("<Osteotomy><Type>T</Type>").substr(0, 60), 3, 1, "the file is cut short"},
    {"WrongRoot", "<Project formatVersion=\"1\"/>", 1, 1, "the root element is \"Project\""},
    {"NoVersion", "<KolProject/>", 1, 1, "no \"formatVersion\""},
    {"UnknownVersion", "<KolProject formatVersion=\"2\"/>", 1, 1, "format version \"2\" is not supported"},
    {"UnknownObject", ProjectText("<Osteotomie/>"), 3, 1, "no persistence helper is registered for element"},
    // Handlers.
    {"HandlerWithoutName",
     OsteotomyProject("<Handlers><Handler><Coordinate>1 2 3</Coordinate></Handler></Handlers>"), 3, 22,
     "in element \"Handler\": Handler without Name"},
    {"HandlerWithoutCoordinate", OsteotomyProject("<Handlers>\n<Handler><Name>A</Name></Handler></Handlers>"),
     4, 1, "in element \"Handler\""},
    // Pending edits, reported at the osteotomy.
    {"PendingHandlerWithoutCoordinate", OsteotomyProject("<Mesh><PendingHandler>A</PendingHandler></Mesh>"),
     3, 1, "in element \"Osteotomy\": PendingHandler without PendingCoordinate"},
    {"PendingCoordinateWithoutHandler",
     OsteotomyProject("<Mesh><PendingCoordinate>1 2 3</PendingCoordinate></Mesh>"), 3, 1,
     "in element \"Osteotomy\": PendingCoordinate without PendingHandler"},
    // Numbers.
    {"ThicknessNotANumber", OsteotomyProject("<Thickness>thin</Thickness>"), 3, 12,
     "in element \"Thickness\": \"thin\" is not a number"},
    {"ThicknessDecimalComma", OsteotomyProject("<Thickness>1,5</Thickness>"), 3, 12,
     "\"1,5\" is not a number"},
    {"CoordinateMissingNumber",
     OsteotomyProject(OneHandler + "<Mesh><PendingCoordinate>1 2</PendingCoordinate></Mesh>"), 3, 102,
     "a number is missing"},
    {"CoordinateOutOfRange", OsteotomyProject("<Handlers>" + Handler("A", "1e999 0 0") + "</Handlers>"), 3,
     45, "out of the range"},
    {"ColorTooManyNumbers", OsteotomyProject("<Color>1 1 1 1 1</Color>"), 3, 12, "more numbers than the 4"},
    {"BadVisibility", OsteotomyProject("<Visibility>all</Visibility>"), 3, 12, "not a view mask"},
    // Mesh part.
    {"MeshCountNotACount", Mesh("<TriangleCount>-1</TriangleCount>"), 3, 18, "is not a count"},
    {"MeshCountBeyondLimit", Mesh("<TriangleCount>99999999999999999999</TriangleCount>"), 3, 18,
     "is not a count"},
    {"MeshCountHuge",
     Mesh("<TriangleCount>1431655765</TriangleCount><VertexCount>1431655765</VertexCount>"
          "<Vertices>AAAA</Vertices>"),
     3, 96, "claims 4294967295 values, more than the rest of the file can hold"},
    {"MeshVertexCountTooLarge", Mesh("<TriangleCount>1</TriangleCount><VertexCount>4</VertexCount>"), 3, 50,
     "cannot serve 1 triangles"},
    {"MeshCountsDisagreeWithData",
     Mesh("<TriangleCount>1</TriangleCount><VertexCount>1</VertexCount><Vertices>AAAA</Vertices>"), 3, 78,
     "holds 4 base64 characters where its count needs 16"},
    {"MeshInvalidBase64",
     Mesh(
         "<TriangleCount>1</TriangleCount><VertexCount>1</VertexCount><Vertices>AAAAAAAAAAAAAA*=</Vertices>"),
     3, 78, "is not valid base64"},
    {"MeshIndexOutOfRange",
     Mesh("<TriangleCount>1</TriangleCount><VertexCount>1</VertexCount><Vertices>AAAAAAAAAAAAAAAA</Vertices>"
          "<Indices>AAAAAAEAAAAAAAAA</Indices>"),
     3, 115, "refers to vertex 1 of 1"},
    {"MeshPartOutOfOrder", Mesh("<VertexCount>1</VertexCount>"), 3, 18, "\"VertexCount\" is out of place"},
    {"MeshPartRepeated", Mesh("<TriangleCount>0</TriangleCount><TriangleCount>0</TriangleCount>"), 3, 50,
     "out of place"},
    {"MeshPartIncomplete", Mesh("<TriangleCount>0</TriangleCount><VertexCount>0</VertexCount>"), 3, 12,
     "ends before its \"Indices\""},
    {"MeshTooMuchBase64",
     Mesh("<TriangleCount>1</TriangleCount><VertexCount>1</VertexCount><Vertices>" + std::string(20, 'A') +
          "</Vertices>"),
     3, 78, "is not valid base64 of its count (16 characters)"},
    {"MeshElementInsideArray",
     Mesh("<TriangleCount>1</TriangleCount><VertexCount>1</VertexCount><Vertices>AAAA<x/>AAAAAAAAAAAA"
          "</Vertices>"),
     3, 78, "in element \"Vertices\": an element inside an element that holds only text"},
    {"MeshNonCanonicalPadding",
     Mesh("<TriangleCount>1</TriangleCount><VertexCount>1</VertexCount><Vertices>AAAAAAAAAAAAAAAA</Vertices>"
          "<Indices>AAAAAAAAAAAAAAB=</Indices>"),
     3, 115, "\"Indices\" is not valid base64"},
    // Texts far longer than their element can use, refused as they are read.
    {"ThicknessTooLong", OsteotomyProject("<Thickness>" + std::string(65, '1') + "</Thickness>"), 3, 12,
     "in element \"Thickness\": the text is longer than the 64 bytes this element can use"},
    {"CoordinateTooLong",
     OsteotomyProject("<Handlers><Handler><Coordinate>" + std::string(1000, ' ') +
                      "</Coordinate></Handler></Handlers>"),
     3, 31, "longer than the 192 bytes"},
    {"ColorTooLong", OsteotomyProject("<Color>" + std::string(300, '1') + "</Color>"), 3, 12,
     "longer than the 256 bytes"},
    {"CountTooLong", Mesh("<TriangleCount>" + std::string(40, '0') + "1</TriangleCount>"), 3, 18,
     "longer than the 32 bytes"},
    {"NameTooLong", OsteotomyProject("<Type>" + std::string((std::size_t{8} << 20) + 1, 'a') + "</Type>"), 3,
     12, "longer than the 8388608 bytes"},
    // Text after a child element, in the elements whose text is read.
    {"TextAfterChild", OsteotomyProject("<Type>Pla<b/>nar</Type>"), 3, 12,
     "in element \"Type\": text after a child element"},
    {"TextAfterChildInNumber", OsteotomyProject("<Thickness>1<b/>5</Thickness>"), 3, 12,
     "in element \"Thickness\": text after a child element"},
    {"TextAfterChildInName", OsteotomyProject("<Handlers><Handler><Name>A<b/>B</Name></Handler></Handlers>"),
     3, 31, "in element \"Name\": text after a child element"},
    {"TextAfterChildInCoordinate",
     OsteotomyProject("<Handlers><Handler><Name>A</Name><Coordinate>1 2 3<b/>4</Coordinate></Handler>"
                      "</Handlers>"),
     3, 45, "in element \"Coordinate\": text after a child element"},
    {"TextAfterChildInLabel", OsteotomyProject("<Label>a<b/>b</Label>"), 3, 12,
     "in element \"Label\": text after a child element"},
    {"TextAfterChildInCount", Mesh("<TriangleCount>1<b/>2</TriangleCount>"), 3, 18,
     "in element \"TriangleCount\": text after a child element"},
    // Text that is not well-formed, or would be changed on reading.
    {"NulReference", OsteotomyProject("<Type>Pla&#0;nar</Type>"), 3, 21,
     "a reference to a character XML 1.0 does not allow"},
    {"ControlReference", OsteotomyProject("<Type>&#x1;</Type>"), 3, 18, "does not allow"},
    {"SurrogateReference", OsteotomyProject("<Type>&#xD800;</Type>"), 3, 18, "does not allow"},
    {"NotUtf8", OsteotomyProject("<Handlers>" + Handler("A\xff", "1 2 3") + "</Handlers>"), 3, 38,
     "invalid character or markup"},
    {"OverlongUtf8", OsteotomyProject("<Type>\xc0\xaf</Type>"), 3, 18, "invalid character or markup"},
    {"EncodedSurrogate", OsteotomyProject("<Type>\xed\xa0\x80</Type>"), 3, 18, "invalid character"},
    {"Noncharacter", OsteotomyProject("<Type>\xef\xbf\xbe</Type>"), 3, 18, "invalid character"},
    {"UndefinedEntity", OsteotomyProject("<Type>&xxe;</Type>"), 3, 18, "a reference to an undefined entity"},
    {"UnknownEncoding", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><KolProject formatVersion=\"1\"/>", 1, 31,
     "the declared encoding is not supported"},
    {"WrongEncoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><KolProject formatVersion=\"1\"/>", 1, 31,
     "the declared encoding does not match"},
    // One root element.
    {"SecondRoot", ProjectText("") + "<KolProject formatVersion=\"1\"><Osteotomy/></KolProject>", 5, 1,
     "content after the root element"},
    {"ContentAfterRoot", ProjectText("") + "junk", 5, 1, "content after the root element"},
    {"DuplicateAttribute", "<KolProject formatVersion=\"1\" formatVersion=\"1\"/>", 1, 31,
     "an attribute appears twice"},
    // XML safety.
    {"DeepNesting", OsteotomyProject(Deep(100000)), 3, 2307, "nested deeper than 256 levels"},
    {"EntityDeclarations",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE KolProject [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
     "\"&a;&a;&a;&a;\">]>\n"
     "<KolProject formatVersion=\"1\"><Osteotomy><Type>&b;</Type></Osteotomy></KolProject>",
     2, 1, "document type declarations are not allowed"},
    {"ExternalEntity",
     "<!DOCTYPE KolProject SYSTEM \"file:///etc/passwd\">\n<KolProject formatVersion=\"1\"/>", 1, 1,
     "document type declarations are not allowed"},
};

INSTANTIATE_TEST_SUITE_P(ProjectFile, BadInput, ::testing::ValuesIn(badCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                             return std::string(info.param.name);
                         });

// Declared encodings are honoured; names that differ in the file stay distinct.
TEST(Encodings, Load_DeclaredEncoding_TextsDecodedFromIt) {
    // The literal is split after the escape because a hex escape takes as many hex digits as
    // follow. The c of "chel" is one, so unsplit it would be read as part of the number.
    const std::string body = "<Osteotomy><Type>Kn\xf6"
                             "chel</Type><Handlers>" +
                             Handler("\xe9", "1 1 1") + Handler("e", "2 2 2") + "</Handlers></Osteotomy>";
    // In ISO-8859-1 each byte is the character of the same number, so the single byte F6 is
    // U+00F6. Read as UTF-8, the same bytes would not be well-formed.
    const auto latin1 = LoadOsteotomy("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                      "<KolProject formatVersion=\"1\">" +
                                      body + "</KolProject>");
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->GetType(), L"Kn\u00f6chel");
    // The two names differ only by an accent. Folding it away would make them duplicates and leave
    // one handler.
    EXPECT_EQ(latin1->GetHandlerCoordinates().size(), 2u);
    EXPECT_EQ(latin1->GetHandlerCoordinates().count(L"\u00e9"), 1u);

    // The same document in UTF-16 (little endian, with a byte order mark).
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><KolProject formatVersion=\"1\">") +
        QString::fromLatin1(body.c_str()) + QStringLiteral("</KolProject>");
    // The bytes FF FE are the byte order mark U+FEFF with the low byte first, which tells the
    // parser how to pair the bytes that follow.
    std::string utf16 = "\xff\xfe";
    for (const QChar c : text) {
        // Low byte first, then the high one: U+00F6 becomes F6 00. Splitting by shift and mask
        // gives this order on any machine, whatever its own byte order.
        utf16 += static_cast<char>(c.unicode() & 0xFF);
        utf16 += static_cast<char>(c.unicode() >> 8);
    }
    const auto wide = LoadOsteotomy(utf16);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->GetType(), L"Kn\u00f6chel");
    EXPECT_EQ(wide->GetHandlerCoordinates().size(), 2u);
}

// Character references to characters XML allows are read as those characters.
TEST(Encodings, Load_AllowedCharacterReferences_GiveTheCharacters) {
    const auto loaded = LoadOsteotomy(OsteotomyProject("<Type>a&#13;b&#x9;c&#x1F600;&lt;</Type>"));
    ASSERT_TRUE(loaded);
    // The carriage return survives because it was written as a reference. XML parsers turn a
    // literal one into a line feed, which is why a writer has to escape it.
    EXPECT_EQ(loaded->GetType(), L"a\rb\tc\U0001F600<");
}

// Every proper prefix of a valid file is refused with an error, never read as a smaller plan.
TEST(BadInputPrefixes, Load_EveryTruncatedPrefix_ThrowsProjectFileError) {
    const std::string valid = ValidFile();
    // Without this check the loop would prove nothing, since the prefixes of a file that does not
    // load would be refused as well.
    ASSERT_TRUE(LoadOsteotomy(valid));
    // The trailing newline is whitespace after the root; shorter prefixes lack part of it.
    const std::size_t end = valid.find_last_not_of('\n');
    // The variable end is the index of the last character of the root's end tag, so a prefix of
    // that size lacks just this character. One more would give the complete document, which loads.
    for (std::size_t size = 0; size <= end; ++size) {
        // Adds the prefix length to a failure message, as the loop would otherwise not show which
        // cut was accepted.
        SCOPED_TRACE(size);
        EXPECT_THROW(KolTest::LoadText(valid.substr(0, size)), ProjectFileError);
    }
}

TEST(BadInputFiles, Load_MissingFile_NamesTheFile) {
    KolTest::ProjectDir dir;
    try {
        Tavmir::SAX::LoadProjectFile(dir.Path(QStringLiteral("absent.kolproj")));
        FAIL() << "no error";
    } catch (const ProjectFileError& error) {
        // Nothing was read, so there is no place to name and the line is 0.
        EXPECT_EQ(error.Line(), 0);
        EXPECT_THAT(error.what(), HasSubstr("absent.kolproj: cannot be opened for reading"));
    }
}

// --- failed saves leave the previous file --------------------------------------------------------

class FailedSave : public ::testing::Test {
protected:
    // Puts a file with known contents at the target path, so that a save which truncates or
    // replaces it before failing is noticed.
    void SetUp() override {
        previous = "previous contents";
        dir.WriteAll(QStringLiteral("p.kolproj"), previous);
    }
    // Saves over the earlier file, expects an error whose text contains the message, and then
    // compares the file with what it held before. It leaves the directory as it was, so a test can
    // call it repeatedly.
    void ExpectSaveFails(const std::vector<const BaseObject*>& objects, const char* message) {
        try {
            Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), objects);
            FAIL() << "no error";
        } catch (const ProjectFileError& error) {
            EXPECT_THAT(error.what(), HasSubstr(message));
        }
        // Checked after the exception has been handled, when the objects local to the save are
        // gone and any cleanup of theirs has run.
        EXPECT_EQ(dir.ReadAll(QStringLiteral("p.kolproj")), previous);
    }
    KolTest::ProjectDir dir;
    std::string previous;
};

TEST_F(FailedSave, Save_ObjectWithoutHelper_LeavesPreviousFile) {
    Kol::DataModel::HandlerMap handlers;
    const UIOsteotomy osteotomy(L"T", std::move(handlers), KolTest::MakeTetrahedron(), 1.0);
    const Tavmir::UIStl stray;
    // The first object can be saved and the second cannot, so the failure comes at a point where a
    // writer working directly on the target could already have changed it.
    ExpectSaveFails({&osteotomy, &stray},
                    "no persistence helper is registered for objects of type Tavmir::UIStl");
}

TEST_F(FailedSave, Save_TextWithNul_LeavesPreviousFile) {
    Kol::DataModel::HandlerMap handlers;
    // The length 3 is needed: built from the literal alone, the string would end at the NUL and
    // hold just "a", which can be saved.
    const UIOsteotomy osteotomy(std::wstring(L"a\0b", 3), std::move(handlers), KolTest::MakeTetrahedron(),
                                1.0);
    ExpectSaveFails({&osteotomy}, "NUL character");
}

TEST_F(FailedSave, Save_HandlerNameWithNul_LeavesPreviousFile) {
    Kol::DataModel::HandlerMap handlers{{std::wstring(L"a\0b", 3), {1.0, 2.0, 3.0}}};
    const UIOsteotomy osteotomy(L"T", std::move(handlers), KolTest::MakeTetrahedron(), 1.0);
    ExpectSaveFails({&osteotomy}, "a handler name holds a NUL character");
}

// Texts that XML 1.0 cannot hold are refused at save time, naming what they belong to.
TEST_F(FailedSave, Save_TextXmlCannotHold_RefusedNamingOsteotomyAndHandler) {
    struct Case {
        const char* name;
        std::wstring type;
        std::wstring handler;
        // Empty means that no pending edit is made, and an empty label is likewise not set. Each
        // case then has a single text that cannot be saved.
        std::wstring pending;
        std::wstring label;
        const char* message;
    };
    // The cast is needed because a surrogate on its own cannot be written as a universal character
    // name in a literal.
    const std::wstring loneHigh{L'A', static_cast<wchar_t>(0xD800)};
    const std::wstring loneLow{static_cast<wchar_t>(0xDC00)};
    // The messages quote the bad text with the character escaped: a type of T followed by the
    // character 1 appears as T, a backslash and u0001. The text at fault is named by its role,
    // such as the type, a handler or a pending handler. The length case uses 8 * 1024 * 1024 + 1 =
    // 8388609 bytes, one more than the limit that NameTooLong in badCases checks on reading.
    const Case cases[] = {
        {"ControlInType", L"T\x01", L"A", L"", L"",
         "the type of the osteotomy \"T\\u0001\": the text holds U+0001, a control character"},
        {"UnpairedSurrogateInHandler", L"T", loneHigh, L"", L"",
         "handler \"A\\uD800\" of the osteotomy \"T\": the text holds U+D800, an unpaired surrogate"},
        {"LowSurrogateInHandler", L"T", loneLow, L"", L"", "holds U+DC00, an unpaired surrogate"},
        {"NoncharacterInHandler", L"T", L"\uFFFE", L"", L"", "holds U+FFFE, a noncharacter"},
        {"ControlInPendingHandler", L"T", L"A", L"A\x1f", L"",
         "pending handler \"A\\u001F\" of the osteotomy \"T\": the text holds U+001F"},
        {"ControlInLabel", L"T", L"A", L"", L"\x0b", "the text holds U+000B, a control character"},
        // Longer than a reader takes: the file could be written but not read back.
        {"NameTooLong", L"T", std::wstring((std::size_t{8} << 20) + 1, L'a'), L"", L"",
         "the text is 8388609 bytes long, more than the 8388608 a project file holds in one element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kol::DataModel::HandlerMap handlers{{c.handler, {1.0, 2.0, 3.0}}};
        UIOsteotomy osteotomy(c.type, std::move(handlers), KolTest::MakeTetrahedron(), 1.0);
        if (!c.pending.empty()) {
            // Moves a handler to create the pending edit, so the name reaches the file as pending
            // text and not as part of the committed map.
            osteotomy.SetHandlerPosition(c.pending, {4.0, 5.0, 6.0});
        }
        if (!c.label.empty()) {
            osteotomy.SetLabel(c.label);
        }
        ExpectSaveFails({&osteotomy}, c.message);
        // A second save of the same object, which must fail in the same way. It checks the start
        // of the message, where objects are counted from 1 and named by their type.
        ExpectSaveFails({&osteotomy},
                        "p.kolproj: object 1 (Kol::DataModel::UIOsteotomy) could not be written: ");
    }
}

// A write that the system refuses part way (a full disk, a file size limit) says why in its words.
TEST_F(FailedSave, Save_WriteRefusedPartWay_SaysWhyAndLeavesPreviousFile) {
    Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
    // The mesh has to make the file larger than the 4096 bytes allowed below, or the save would
    // succeed.
    const UIOsteotomy osteotomy(L"T", std::move(handlers), KolTest::MakeClosedSphere(20000), 1.0);
    // Stays in scope until the save has failed, and is set only after the osteotomy has been
    // built.
    const Kol::Platform::FileSizeLimit limit(4096);
    // Where the limit cannot be set the save would go through, so the test is skipped and not
    // failed.
    if (!limit.Active()) {
        GTEST_SKIP() << "no file size limit on this system";
    }
    ExpectSaveFails({&osteotomy}, "p.kolproj: cannot be written (file too large)");
}

TEST_F(FailedSave, Save_NullObject_LeavesPreviousFile) {
    // A null entry is reported by its position in the list, counted from 1, as it has no type or
    // name to show.
    ExpectSaveFails({nullptr}, "object 1 to be saved is null");
}

TEST(SaveErrors, Save_IntoMissingDirectory_ThrowsWithoutPlace) {
    KolTest::ProjectDir dir;
    try {
        // The object list is empty, so nothing can fail while an object is written and the error
        // must come from opening the file.
        Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("no/such/dir/p.kolproj")), {});
        FAIL() << "no error";
    } catch (const ProjectFileError& error) {
        EXPECT_EQ(error.Line(), 0);
        EXPECT_THAT(error.what(), HasSubstr("p.kolproj: cannot be opened for writing"));
    }
}

} // namespace

// --- seed corpus of the project-file fuzzer --------------------------------------------------------

// Writes the files of these tests into $KOL_FUZZ_CORPUS_DIR, where .ci/run starts the fuzzer.
TEST(SeedCorpus, Write_IntoCorpusDirectory_WritesEveryCaseFile) {
    const QString directory = qEnvironmentVariable("KOL_FUZZ_CORPUS_DIR");
    if (directory.isEmpty()) {
        // Skipping keeps ordinary test runs from writing files outside their own directories.
        GTEST_SKIP() << "KOL_FUZZ_CORPUS_DIR is not set";
    }
    std::vector<std::pair<std::string, std::string>> files{{"Valid", ValidFile()},
                                                           {"ValidSphere", SphereFile()}};
    for (const ReadCase& c : readCases) {
        // These cases hold only the inside of the element and must be wrapped to be whole files.
        // The bad cases below are whole files already.
        files.emplace_back(c.name, OsteotomyProject(c.children));
    }
    for (const BadCase& c : badCases) {
        // Leaves out the cases that are bad by sheer size, such as the 100000 nested elements and
        // the name of more than 8 MiB. Smaller ones stay, among them the coordinate of 1000
        // spaces.
        if (c.text.size() < 4096) {
            files.emplace_back(c.name, c.text);
        }
    }
    for (const auto& [name, text] : files) {
        QFile file(directory + QStringLiteral("/") + QString::fromStdString(name) +
                   QStringLiteral(".kolproj"));
        // Opened without the Text flag, so the bytes are written as they are. Line ends, the
        // deliberately invalid UTF-8 and the columns that the cases rely on stay unchanged.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
        // A short write counts as a failure too, since a cut file would be a different case from
        // the one its name promises.
        ASSERT_EQ(file.write(text.data(), static_cast<qint64>(text.size())),
                  static_cast<qint64>(text.size()));
    }
}
