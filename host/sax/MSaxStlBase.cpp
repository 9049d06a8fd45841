/*
 * Stores a triangle mesh as two counts and two base64 arrays and rebuilds it from them. Write
 * flattens the mesh to a soup, welds equal corners and emits the counts ahead of the arrays.
 * Reading is driven from outside: HandleTag takes the counts and readies a decoder and buffers for
 * an array, TextPiece decodes the text as it comes, and HandleEndTag checks that the array is
 * complete. The member step records how far the part has got and refuses another order, because
 * the array sizes come from the counts and Gather copies corners out of the finished vertex array.
 */
#include "MSaxStlBase.h"

#include "Base64.h"
#include "MExactWeld.h"
#include "MSAXReader.h"
#include "MSAXWriter.h"
#include "MStlBase.h"

#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr const wchar_t* TriangleCountTag = L"TriangleCount";
constexpr const wchar_t* VertexCountTag = L"VertexCount";
constexpr const wchar_t* VerticesTag = L"Vertices";
constexpr const wchar_t* IndicesTag = L"Indices";

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// Room for a large array without zeroing it first; every element is written before it is read.
template <class T> std::unique_ptr<T[]> Uninitialized(std::size_t count) {
    return std::unique_ptr<T[]>(new T[count]);
}

// The values as little-endian 32-bit words, in base64.
template <class T>
void WriteArray(MSAXWriter& writer, const wchar_t* tag, const T* values, std::size_t count) {
    static_assert(sizeof(T) == 4);
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        auto swapped = Uninitialized<T>(count);
        qToLittleEndian<quint32>(values, static_cast<qsizetype>(count), swapped.get());
        writer.WriteTagBase64(tag, swapped.get(), count * sizeof(T));
    } else {
        writer.WriteTagBase64(tag, values, count * sizeof(T));
    }
}

void WriteCount(MSAXWriter& writer, const wchar_t* tag, std::size_t count) {
    writer.WriteTagUtf8(tag, std::to_string(count));
}

std::uint64_t ReadCount(MSAXReader& reader, const wchar_t* tag) {
    const std::string_view text = reader.GetTextUtf8();
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: for "12x" from_chars gives 12 but stops at the x, so
    // the element is refused, as are blanks, signs and values beyond 64 bits.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" is not a count: \"" +
                                 std::string(text.substr(0, 40)) + "\"");
    }
    // 32-bit indices address at most this many corners.
    if (value > MSaxStlBase::MaxTriangles * 3) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" " + std::to_string(value) +
                                 " is beyond what a mesh can hold");
    }
    return value;
}

// The decoder of an array of `count` 32-bit values, refused at once where the input's size is
// certain and the rest of it cannot hold the text.
std::unique_ptr<Tavmir::SAX::Base64::Decoder> ArrayDecoder(const MSAXReader& reader, std::uint64_t count,
                                                           const wchar_t* tag) {
    // Base64 spends four characters on three bytes: 9 values are 36 bytes and need 48 characters.
    // An empty RemainingInput skips the check, and it is then ExpectedValues that limits the first
    // allocation.
    const std::uint64_t text = Tavmir::SAX::Base64::EncodedSize(count * 4);
    if (const std::optional<std::uint64_t> remaining = reader.RemainingInput();
        remaining && text > *remaining) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" claims " + std::to_string(count) +
                                 " values, more than the rest of the file can hold");
    }
    return std::make_unique<Tavmir::SAX::Base64::Decoder>(count * 4);
}

// How many of an array's `count` 32-bit values the input expected still to come can hold: room is
// made for those before their text arrives, and grows with the text beyond them, so that memory
// follows the data, never a count alone.
std::size_t ExpectedValues(const MSAXReader& reader, std::uint64_t count) {
    // Characters to bytes to values, rounding down: 1000 characters give 250 * 3 = 750 bytes and
    // so 187 values. An estimate that is too low costs a later reallocation, not data.
    return static_cast<std::size_t>(std::min(count, reader.ExpectedRemainingInput() / 4 * 3 / 4));
}

// Room for `needed` of at most `total` elements: doubled, so that growing is linear in all.
std::size_t Grown(std::size_t room, std::size_t needed, std::size_t total) {
    return std::min(total, std::max(needed, 2 * room));
}

// Text is decoded this many characters at a time.
constexpr std::size_t PieceSize = std::size_t{1} << 16;

} // namespace

MSaxStlBase::MSaxStlBase(MStlBase* mesh)
    : mesh(mesh) {}
MSaxStlBase::~MSaxStlBase() = default;

bool MSaxStlBase::Write(MSAXWriter& writer) const {
    const MStlHybrid& hybrid = *mesh->hybrid;
    const std::size_t triangles = hybrid.GetTriangleCount();
    if (triangles > MaxTriangles) {
        throw std::length_error("the mesh has " + std::to_string(triangles) +
                                " triangles; a project file holds at most " + std::to_string(MaxTriangles) +
                                " per mesh");
    }
    const MStlHybrid::Soup read(hybrid);
    const std::vector<float>* soup = &read.Data();
    const std::size_t corners = triangles * 3;
    // The weld compares vertices byte for byte, so -0.0 and NaN payloads stay as they are.
    const auto indices = Uninitialized<std::uint32_t>(corners);
    MExactWeld weld(corners);
    weld.Add(soup->data(), corners, indices.get());
    const std::size_t unique = weld.GetVertexCount();
    // Two triangles sharing an edge have 6 corners but 4 distinct vertices, giving 12 floats in
    // "Vertices" and 6 numbers in "Indices". The counts go first because the reader sizes its
    // decoders by them.
    WriteCount(writer, TriangleCountTag, triangles);
    WriteCount(writer, VertexCountTag, unique);
    WriteArray(writer, VerticesTag, weld.GetVertices(), unique * 3);
    WriteArray(writer, IndicesTag, indices.get(), corners);
    return true;
}

void MSaxStlBase::Expect(Step before, const wchar_t* tag) const {
    // step names the element accepted last, so a repeated "Vertices" fails too: it finds
    // Step::Vertices where Step::VertexCount is required.
    if (step != before) {
        throw std::runtime_error("\"" + Narrow(tag) +
                                 "\" is out of place: the mesh part is \"TriangleCount\", \"VertexCount\", "
                                 "\"Vertices\", \"Indices\", once each and in this order");
    }
}

std::size_t MSaxStlBase::TextLimit(const std::wstring& tag) const {
    return tag == TriangleCountTag || tag == VertexCountTag ? Tavmir::SAX::TextLimits::Count : 0;
}

bool MSaxStlBase::StreamsText(const std::wstring& tag) const {
    return tag == VerticesTag || tag == IndicesTag;
}

// A count is parsed on the spot, whereas an array is merely prepared for text still to come.
// Foreign tags return false and leave the state untouched.
bool MSaxStlBase::HandleTag(const std::wstring& tag, MSAXReader& reader) {
    if (tag == TriangleCountTag) {
        Expect(Step::Start, TriangleCountTag);
        triangleCount = ReadCount(reader, TriangleCountTag);
        step = Step::TriangleCount;
        return true;
    }
    if (tag == VertexCountTag) {
        Expect(Step::TriangleCount, VertexCountTag);
        vertexCount = ReadCount(reader, VertexCountTag);
        // A corner brings at most one new vertex: 2 triangles can use 1 to 6 vertices, and zero is
        // valid just when both counts are zero.
        if (vertexCount > triangleCount * 3 || (vertexCount == 0) != (triangleCount == 0)) {
            throw std::runtime_error("\"VertexCount\" " + std::to_string(vertexCount) + " cannot serve " +
                                     std::to_string(triangleCount) + " triangles");
        }
        step = Step::VertexCount;
        return true;
    }
    if (tag == VerticesTag) {
        Expect(Step::VertexCount, VerticesTag);
        decoder = ArrayDecoder(reader, vertexCount * 3, VerticesTag);
        vertexRoom = ExpectedValues(reader, vertexCount * 3);
        vertices = Uninitialized<float>(vertexRoom);
        decoded = 0;
        step = Step::Vertices;
        return true;
    }
    if (tag == IndicesTag) {
        Expect(Step::Vertices, IndicesTag);
        const std::uint64_t corners = triangleCount * 3;
        decoder = ArrayDecoder(reader, corners, IndicesTag);
        soup.clear();
        soup.reserve(3 * ExpectedValues(reader, corners)); // filled by appending, never zeroed
        // Holds the up to 3 bytes of an unfinished index left by Gather plus the most that one
        // piece can decode to.
        block = Uninitialized<unsigned char>(Tavmir::SAX::Base64::Decoder::MaxDecoded(PieceSize) + 4);
        blockHeld = 0;
        decoded = 0;
        step = Step::Indices;
        return true;
    }
    return false;
}

void MSaxStlBase::TextPiece(const char* data, std::size_t size) {
    const wchar_t* tag = step == Step::Vertices ? VerticesTag : IndicesTag;
    if (!decoder) {
        return;
    }
    // Splitting long text into pieces keeps one Feed within the size that block was allocated for.
    for (std::size_t at = 0; at < size; at += PieceSize) {
        const std::size_t piece = std::min(PieceSize, size - at);
        std::size_t produced = 0;
        bool ok;
        if (step == Step::Vertices) {
            const std::size_t total = static_cast<std::size_t>(vertexCount) * 3;
            // Room is made for the most the piece might yield, rounded up to whole floats: 10
            // bytes held and up to 48 more need (10 + 48 + 3) / 4 = 15 floats. Grown cuts this to
            // the array's total.
            const std::size_t needed = (decoded + Tavmir::SAX::Base64::Decoder::MaxDecoded(piece) + 3) / 4;
            if (vertexRoom < total && needed > vertexRoom) {
                vertexRoom = Grown(vertexRoom, needed, total);
                auto grown = Uninitialized<float>(vertexRoom);
                // decoded counts bytes, not floats, and may end inside a float; just that part of
                // the old array holds data.
                std::memcpy(grown.get(), vertices.get(), decoded);
                vertices = std::move(grown);
            }
            ok = decoder->Feed(data + at, piece, reinterpret_cast<unsigned char*>(vertices.get()) + decoded,
                               produced);
            decoded += produced;
        } else {
            ok = decoder->Feed(data + at, piece, block.get() + blockHeld, produced);
            blockHeld += produced;
        }
        // Checked before Gather runs, so bytes from a refused piece do not reach the soup.
        if (!ok) {
            throw std::runtime_error("\"" + Narrow(tag) + "\" is not valid base64 of its count (" +
                                     std::to_string(decoder->ExpectedText()) + " characters)");
        }
        if (step == Step::Indices) {
            Gather();
        }
    }
}

// Gathers the vertices of the whole indices decoded so far onto the end of the soup, through a
// small buffer that stays in cache, so that the soup is written once and never zeroed first.
void MSaxStlBase::Gather() {
    constexpr std::size_t ChunkCorners = 1024;
    float chunk[ChunkCorners * 3];
    // A piece may end inside an index: of 10 bytes held, 2 indices are gathered and 2 bytes wait
    // for the next piece.
    const std::size_t whole = blockHeld / 4;
    const unsigned char* in = block.get();
    for (std::size_t done = 0; done < whole;) {
        const std::size_t count = std::min(ChunkCorners, whole - done);
        float* out = chunk;
        for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
            std::uint32_t index;
            std::memcpy(&index, in, 4);
            index = qFromLittleEndian(index);
            // This check has to precede the read from vertices below; with 4 vertices, 3 is the
            // largest index accepted. Widening to size_t before the multiplication lets index * 3
            // exceed 32 bits on 64-bit platforms.
            if (index >= vertexCount) {
                throw std::runtime_error("\"Indices\" refers to vertex " + std::to_string(index) + " of " +
                                         std::to_string(vertexCount));
            }
            std::memcpy(out, vertices.get() + std::size_t{index} * 3, sizeof(float) * 3);
        }
        const auto floats = static_cast<std::size_t>(out - chunk);
        // Growth is done by hand so that capacity is capped at the final size of 9 floats per
        // triangle, which the vector's own growth would not respect.
        if (soup.capacity() - soup.size() < floats) {
            soup.reserve(
                Grown(soup.capacity(), soup.size() + floats, static_cast<std::size_t>(triangleCount) * 9));
        }
        soup.insert(soup.end(), chunk, out);
        done += count;
    }
    decoded += whole * 4;
    blockHeld -= whole * 4;
    // Here in points past the last whole index. The 0 to 3 bytes left move to the front, where the
    // next Feed appends to them; memmove, because source and destination coincide when no whole
    // index was held.
    std::memmove(block.get(), in, blockHeld);
}

void MSaxStlBase::HandleEndTag(const std::wstring& tag) {
    if ((tag == VerticesTag || tag == IndicesTag) && decoder) {
        // Catches text that stopped short of the count, which shows only once the element closes.
        if (!decoder->Finish()) {
            throw std::runtime_error("\"" + Narrow(tag) + "\" holds " + std::to_string(decoder->Seen()) +
                                     " base64 characters where its count needs " +
                                     std::to_string(decoder->ExpectedText()));
        }
        decoder.reset();
        if (tag == VerticesTag) {
            if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
                for (std::size_t i = 0; i < vertexCount * 3; ++i) {
                    vertices[i] = qFromLittleEndian(vertices[i]);
                }
            }
            return;
        }
        vertices.reset();
        block.reset();
        mesh->hybrid->SetStandardData(std::move(soup));
        step = Step::Done;
        return;
    }
    if (tag == TriangleCountTag || tag == VertexCountTag) {
        return;
    }
    // Step::Start is accepted because an element may have no mesh part; a part begun but not
    // finished is an error.
    if (step != Step::Start && step != Step::Done) {
        throw std::runtime_error("the mesh part ends before its \"Indices\"");
    }
}
