// The project file's building blocks: the writer's elements, base64 of the mesh arrays (both code
// paths, in pieces, with 64-bit sizes) and reading documents larger than the reader's slices.

#include "support/Equal.h"
#include "support/Meshes.h"
#include "support/ProjectFiles.h"
#include <Base64.h>
#include <MSAXReader.h>
#include <MSAXWriter.h>
#include <MStlBase.h>
#include <UIOsteotomy.h>
#include <UIOsteotomy_AsFriend.h>
#include <UIStl.h>

#include <QBuffer>

#include <gmock/gmock.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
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
    EXPECT_EQ(reader.RemainingInput(), std::uint64_t{5} << 30);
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

} // namespace

namespace {

// Long base64 texts are taken from the input past the XML parser; the outcome is the parser's.
class LongBase64 : public ::testing::Test {
protected:
    void SetUp() override {
        Kol::DataModel::HandlerMap handlers{{L"A", {1.0, 2.0, 3.0}}};
        osteotomy =
            std::make_unique<UIOsteotomy>(L"T", std::move(handlers), KolTest::MakeClosedSphere(30000), 1.0);
        Tavmir::SAX::SaveProjectFile(dir.Path(QStringLiteral("p.kolproj")), {osteotomy.get()});
        file = dir.ReadAll(QStringLiteral("p.kolproj"));
        text = file.find("<Vertices>") + 10;
        ASSERT_GT(file.find("</Vertices>"), text + 200);
    }
    std::string Edited(std::size_t at, std::size_t length, const std::string& replacement) const {
        std::string edited = file;
        edited.replace(at, length, replacement);
        return edited;
    }
    KolTest::ProjectDir dir;
    std::unique_ptr<UIOsteotomy> osteotomy;
    std::string file;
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
