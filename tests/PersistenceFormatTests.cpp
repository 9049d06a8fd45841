// The project file's building blocks: the writer's elements, base64 of the mesh arrays (both code
// paths, in pieces, with 64-bit sizes) and reading documents larger than the reader's slices.

#include "support/Equal.h"
#include "support/Meshes.h"
#include "support/ProjectFiles.h"
#include <Base64.h>
#include <ISAXPersistBase.h>
#include <MSAXReader.h>
#include <MSAXWriter.h>
#include <MStlBase.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>
#include <UIStl.h>

#include <QBuffer>
#include <QFile>
#include <QProcess>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Base64 = Tavmir::SAX::Base64;
using Kol::DataModel::UIOsteotomy;

namespace {

std::string Encoded(const std::string& bytes) {
    std::string text(Base64::EncodedSize(bytes.size()), '\0');
    Base64::Encode(bytes.data(), bytes.size(), text.data());
    return text;
}

// Decodes the text fed in pieces of the given length; nullopt when the decoder refuses it.
std::optional<std::string> Decoded(const std::string& text, std::size_t bytes, std::size_t piece) {
    Base64::Decoder decoder(bytes);
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        const std::size_t size = std::min(piece, text.size() - at);
        std::vector<unsigned char> buffer(Base64::Decoder::MaxDecoded(size));
        std::size_t produced = 0;
        if (!decoder.Feed(text.data() + at, size, buffer.data(), produced)) {
            return std::nullopt;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    }
    if (!decoder.Finish()) {
        return std::nullopt;
    }
    return out;
}

// Runs the check on the portable path and, where the processor has it, the vectorised one.
template <class F> void OnBothPaths(F&& check) {
    for (const bool portable : {true, false}) {
        SCOPED_TRACE(portable ? "portable" : "vectorised");
        Base64::UsePortablePath(portable);
        check();
    }
    Base64::UsePortablePath(false);
}

std::string RandomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// Elements closed by MSAXTagWriter's destructor, in order and while an exception unwinds; one that
// finds another element open last makes the output fail instead of ending the process.
TEST(Writer, TagWriters_ClosedInDestructors_ElementsInOrderAndMismatchFailsTheOutput) {
    auto written = [](MSAXWriter& writer) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        const bool saved = writer.Save(buffer);
        return saved ? buffer.data().toStdString() : std::string("(failed)");
    };
    MSAXWriter writer;
    try {
        MSAXTagWriter root(writer, L"R");
        writer.WriteTag(L"T", L"a");
        MSAXTagWriter empty(writer, L"E");
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(writer.OpenElementCount(), 0);
    EXPECT_EQ(written(writer), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <T>a</T>\n  <E/>\n</R>\n");

    MSAXWriter mismatched;
    {
        MSAXTagWriter root(mismatched, L"R");
        mismatched.StartTag(L"Open");
        EXPECT_THROW(mismatched.EndTag(L"R"), std::logic_error);
    }
    EXPECT_EQ(mismatched.OpenElementCount(), 2);
    EXPECT_EQ(written(mismatched), "(failed)");
}

TEST(Base64, Encode_KnownVectors_GiveTheStandardText) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    OnBothPaths([&] {
        for (const auto& [bytes, text] : vectors) {
            EXPECT_EQ(Encoded(bytes), text);
            EXPECT_EQ(Decoded(text, std::strlen(bytes), 3), std::optional<std::string>(bytes));
        }
    });
}

// Every length around the vector loops' block sizes, every alignment of pieces.
TEST(Base64, EncodeThenDecode_AnyLengthAnyPieces_GivesTheBytesOnBothPaths) {
    std::mt19937_64 random(7);
    std::vector<std::string> inputs;
    for (std::size_t size = 0; size < 200; ++size) {
        inputs.push_back(RandomBytes(random, size));
    }
    inputs.push_back(RandomBytes(random, 100001));
    Base64::UsePortablePath(true);
    std::vector<std::string> portable;
    for (const std::string& bytes : inputs) {
        portable.push_back(Encoded(bytes));
    }
    OnBothPaths([&] {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i].size());
            ASSERT_EQ(Encoded(inputs[i]), portable[i]);
            for (const std::size_t piece :
                 {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{1} << 20}) {
                ASSERT_EQ(Decoded(portable[i], inputs[i].size(), piece),
                          std::optional<std::string>(inputs[i]));
            }
        }
    });
}

TEST(Base64, Decode_MalformedText_Refused) {
    std::mt19937_64 random(8);
    const std::string bytes = RandomBytes(random, 301);
    const std::string text = Encoded(bytes);
    OnBothPaths([&] {
        // A character outside the alphabet at every place, inside the vector blocks and after them.
        for (std::size_t at = 0; at < text.size(); ++at) {
            for (const char bad : {'*', '=', '\n', '\x80', '\0'}) {
                std::string broken = text;
                broken[at] = bad;
                if (broken == text) {
                    continue;
                }
                ASSERT_FALSE(Decoded(broken, bytes.size(), 1000)) << at << " " << int(bad);
            }
        }
        EXPECT_FALSE(Decoded(text + "AAAA", bytes.size(), 7)) << "longer than the count";
        EXPECT_FALSE(Decoded(text.substr(0, text.size() - 4), bytes.size(), 7)) << "shorter than the count";
        EXPECT_FALSE(Decoded("Zh==", 1, 4)) << "bits the padding drops";
        EXPECT_FALSE(Decoded("Zm9=", 2, 4)) << "bits the padding drops";
        EXPECT_FALSE(Decoded("Zg==Zg==", 4, 8)) << "padding inside";
        EXPECT_FALSE(Decoded("Zm9v", 2, 4)) << "no padding where the count needs it";
    });
}

// Sizes above 2^31 and 2^32 are carried through without a narrowing step.
TEST(Base64, Sizes_Above32Bits_ComputedExactly) {
    EXPECT_EQ(Base64::EncodedSize(std::uint64_t{3} << 31), std::uint64_t{4} << 31);
    EXPECT_EQ(Base64::EncodedSize((std::uint64_t{3} << 32) + 1), (std::uint64_t{4} << 32) + 4);
    Base64::Decoder decoder(std::uint64_t{6} << 30);
    EXPECT_EQ(decoder.ExpectedText(), std::uint64_t{8} << 30);
    unsigned char out[16];
    std::size_t produced = 0;
    ASSERT_TRUE(decoder.Feed("AAAAAAAA", 8, out, produced));
    EXPECT_EQ(produced, 6u);
    EXPECT_EQ(decoder.Seen(), 8u);
    EXPECT_FALSE(decoder.Finish());
}

class NoDocument : public MSAXReader::IDocument {
    void Root(const std::wstring&, const MSAXReader::Attributes&) override {}
    ISAXPersistBase* ObjectStart(const std::wstring&) override { throw std::runtime_error("no objects"); }
    void ObjectEnd() override {}
};

TEST(ReaderSizes, RemainingInput_Above32Bits_Exact) {
    NoDocument document;
    const MSAXReader reader(QStringLiteral("big.kolproj"), document, std::uint64_t{5} << 30);
    EXPECT_EQ(reader.RemainingInput().value_or(0), std::uint64_t{5} << 30);
    EXPECT_EQ(reader.ExpectedRemainingInput(), std::uint64_t{5} << 30);
}

// Documents larger than the reader's slices, in memory and from a file.
TEST(ReaderSizes, Load_TextsAndMeshesAcrossSlices_ReadBack) {
    const std::wstring label(3u << 20, L'a');
    std::mt19937_64 random(9);
    auto mesh = std::make_unique<MStlBase>();
    std::uniform_int_distribution<int> coordinate(0, 1000);
    for (int i = 0; i < 200000; ++i) {
        auto vertex = [&] {
            return MStlHybrid::Vertex(float(coordinate(random)), float(coordinate(random)), 0.5f);
        };
        mesh->hybrid->AddTriangle(vertex(), vertex(), vertex());
    }
    Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
    UIOsteotomy osteotomy(L"T", std::move(handlers), std::move(mesh), 1.0);
    osteotomy.SetLabel(label);
    KolTest::ProjectDir dir;
    const auto loaded = dir.RoundTrip(osteotomy);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(KolTest::OsteotomiesEqual(osteotomy, *loaded));
    const auto fromMemory = KolTest::LoadOsteotomy(dir.ReadAll(QStringLiteral("plan.kolproj")));
    ASSERT_TRUE(fromMemory);
    EXPECT_TRUE(KolTest::OsteotomiesEqual(osteotomy, *fromMemory));
}

// A plan of an osteotomy whose mesh arrays are longer than the reader's pieces of input.
class SpherePlan : public ::testing::Test {
protected:
    void SetUp() override {
        Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
        osteotomy =
            std::make_unique<UIOsteotomy>(L"T", std::move(handlers), KolTest::MakeClosedSphere(30000), 1.0);
        Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("plan.kolproj")), {osteotomy.get()});
        file = dir.ReadAll(QStringLiteral("plan.kolproj"));
    }
    void ExpectThePlan(std::vector<std::unique_ptr<BaseObject>> objects) const {
        const auto loaded = KolTest::SingleOsteotomy(std::move(objects));
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(KolTest::OsteotomiesEqual(*osteotomy, *loaded));
    }
    KolTest::ProjectDir dir;
    std::unique_ptr<UIOsteotomy> osteotomy;
    std::string file;
};

// --- inputs whose size is not known in advance ----------------------------------------------------

// A plan read from a pipe or from a file that grows while it is read: the counts are bounded by the
// data as it arrives, never by a size taken when reading began.
using ReaderInputs = SpherePlan;

TEST_F(ReaderInputs, Load_SequentialDevice_ReadsThePlanAsItArrives) {
    KolTest::Trickle pipe(file);
    ExpectThePlan(Tavmir::SAX::LoadProjectData(QStringLiteral("pipe"), pipe));
}

// A real pipe: read through a device its reader opened; the path itself is refused at once, since
// opening it would wait for a writer that may never come.
TEST_F(ReaderInputs, Load_Fifo_ReadThroughItsDeviceAndItsPathRefusedWithoutWaiting) {
    const QString fifo = dir.Path(QStringLiteral("plan.fifo"));
    if (QProcess::execute(QStringLiteral("mkfifo"), {fifo}) != 0) {
        GTEST_SKIP() << "no mkfifo on this system";
    }
    try {
        Tavmir::SAX::LoadProjectFile(fifo);
        FAIL() << "no error";
    } catch (const Tavmir::SAX::ProjectFileError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("plan.fifo: is not a regular file"));
    }
    std::thread writer([&] {
        QFile out(fifo);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(file.data(), static_cast<qint64>(file.size()));
        }
    });
    QFile in(fifo);
    const bool opened = in.open(QIODevice::ReadOnly);
    std::vector<std::unique_ptr<BaseObject>> objects;
    if (opened) {
        objects = Tavmir::SAX::LoadProjectData(fifo, in);
    }
    writer.join();
    ASSERT_TRUE(opened);
    ExpectThePlan(std::move(objects));
}

// The file holds half the plan when it is opened; the rest is written after the first piece is
// read, when the mesh's counts already claim more than the half holds.
TEST_F(ReaderInputs, Load_FileGrowingWhileRead_ReadsTheWholePlan) {
    class Append : public VorSDK::Common::IProgressDelegate {
    public:
        Append(QString path, std::string rest)
            : path(std::move(path))
            , rest(std::move(rest)) {}
        void OnProgress(double) override {
            QFile out(path);
            if (!rest.empty() && out.open(QIODevice::Append)) {
                out.write(rest.data(), static_cast<qint64>(rest.size()));
                rest.clear();
            }
        }

    private:
        QString path;
        std::string rest;
    };
    const std::size_t half = file.size() / 2;
    ASSERT_LT(file.find("<Indices>"), std::size_t{256} << 10) << "the counts come in the first piece";
    ASSERT_GT(half, std::size_t{256} << 10) << "the file holds more than the first piece";
    const QString path = dir.Path(QStringLiteral("growing.kolproj"));
    dir.WriteAll(QStringLiteral("growing.kolproj"), file.substr(0, half));
    ExpectThePlan(Tavmir::SAX::LoadProjectFile(path, std::make_shared<Append>(path, file.substr(half))));
}

// --- markup longer than a piece of input ----------------------------------------------------------

// Objects whose elements every helper declines.
class DecliningDocument : public MSAXReader::IDocument {
    void Root(const std::wstring&, const MSAXReader::Attributes&) override {}
    ISAXPersistBase* ObjectStart(const std::wstring&) override { return &helper; }
    void ObjectEnd() override {}
    ISAXPersistBase helper;
};

struct MarkupCase {
    const char* name;
    std::string before;
    std::string after;
};

// Markup that the reader's pieces end inside, up to the longest a project file holds: scanned in
// linear time (the parser goes over what it held back with the next piece, as long), from memory
// and from a device; one byte more is refused at the markup's start.
TEST(ReaderMarkup, LongMarkup_ScannedLinearlyUpToTheLimitAndRefusedBeyond) {
    const std::string start = "<KolProject formatVersion=\"1\"";
    const std::string root = "<?xml version=\"1.0\"?>\n" + start;
    const MarkupCase cases[] = {
        {"RootAttribute", root + " note=\"", "\"></KolProject>"},
        {"AnotherProgramsAttribute", root + ">\n<Osteotomy><Note text=\"", "\"/></Osteotomy></KolProject>"},
        {"ElementName", root + ">\n<Osteotomy><a", "/></Osteotomy></KolProject>"},
        {"Comment", root + "/>\n<!--", "-->"},
        {"ProcessingInstruction", "<?pi ", "?>\n" + start + "/>"},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The markup begins at the last '<' before its filler.
        const std::size_t open = c.before.rfind('<');
        const std::size_t fixed = c.before.size() - open + (c.after.find('>') + 1);
        const std::string longest = c.before + std::string(MSAXReader::MaxMarkup - fixed, 'a') + c.after;
        {
            DecliningDocument document;
            MSAXReader reader(QStringLiteral("long.kolproj"), document, longest.size());
            reader.Read(longest.data(), longest.size());
            EXPECT_LE(reader.ScannedInput(), 3 * longest.size());
        }
        {
            DecliningDocument document;
            QByteArray bytes = QByteArray::fromStdString(longest);
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            MSAXReader reader(QStringLiteral("long.kolproj"), document, std::nullopt);
            reader.Read(buffer);
            EXPECT_LE(reader.ScannedInput(), 3 * longest.size());
        }
        const std::string tooLong = c.before + std::string(MSAXReader::MaxMarkup - fixed + 1, 'a') + c.after;
        try {
            KolTest::LoadText(tooLong);
            ADD_FAILURE() << "no error";
        } catch (const Tavmir::SAX::ProjectFileError& error) {
            const std::size_t lineStart = c.before.rfind('\n', open);
            EXPECT_EQ(error.Line(), 1 + std::count(c.before.begin(), c.before.begin() + open, '\n'));
            EXPECT_EQ(error.Column(),
                      static_cast<int>(open - (lineStart == std::string::npos ? 0 : lineStart + 1)) + 1);
            EXPECT_THAT(error.what(),
                        ::testing::HasSubstr("markup (a tag, comment or processing instruction) "
                                             "longer than the 8388608 bytes"));
        }
    }
}

} // namespace

namespace {

// Long base64 texts are taken from the input past the XML parser; the outcome is the parser's.
class LongBase64 : public SpherePlan {
protected:
    void SetUp() override {
        SpherePlan::SetUp();
        text = file.find("<Vertices>") + 10;
        ASSERT_GT(file.find("</Vertices>"), text + 200);
    }
    std::string Edited(std::size_t at, std::size_t length, const std::string& replacement) const {
        std::string edited = file;
        edited.replace(at, length, replacement);
        return edited;
    }
    std::size_t text = 0;
};

TEST_F(LongBase64, Load_MarkupAndReferencesInsideText_ReadAsTheParserReadsThem) {
    const std::string cases[] = {
        Edited(text + 100, 0, "<!-- a comment -->"),
        Edited(text + 100, 1, "&#" + std::to_string(int(file[text + 100])) + ";"),
        Edited(text + 100, 0, "<![CDATA[]]>"),
        // Text that the parser reads up to the end of a slice of input and beyond.
        Edited(text, 0, "<!---->"),
        Edited(file.find("</Indices>"), 0, "]]>").replace(file.find("<Indices>") + 9, 0, "<![CDATA["),
    };
    ASSERT_GT(file.find("</Indices>") - file.find("<Indices>"), std::size_t{1} << 18);
    for (const std::string& edited : cases) {
        const auto loaded = KolTest::LoadOsteotomy(edited);
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(KolTest::OsteotomiesEqual(*osteotomy, *loaded));
    }
}

TEST_F(LongBase64, Load_BadCharacterInsideText_RefusedAtTheElement) {
    for (const std::string& bad :
         {std::string("*"), std::string("\n"), std::string("&amp;"), std::string("\xc3\xa9")}) {
        SCOPED_TRACE(bad);
        try {
            KolTest::LoadText(Edited(text + 100, 1, bad));
            FAIL() << "no error";
        } catch (const Tavmir::SAX::ProjectFileError& error) {
            EXPECT_THAT(error.what(),
                        ::testing::HasSubstr("in element \"Vertices\": \"Vertices\" is not valid base64"));
            EXPECT_EQ(error.Column(), 7); // the element, indented by six spaces
        }
    }
}

// Places after a long text on the same line count its characters.
TEST_F(LongBase64, Load_ErrorAfterTextOnItsLine_ColumnCountsTheText) {
    const std::size_t end = file.find("</Vertices>");
    const std::string edited = Edited(end, 11, "</Vertice>");
    const std::size_t lineStart = edited.rfind('\n', end) + 1;
    try {
        KolTest::LoadText(edited);
        FAIL() << "no error";
    } catch (const Tavmir::SAX::ProjectFileError& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("an end tag does not match"));
        // The parser places a mismatched end tag at its name, after "</".
        EXPECT_EQ(error.Column(), static_cast<int>(end - lineStart) + 3);
    }
}

} // namespace
