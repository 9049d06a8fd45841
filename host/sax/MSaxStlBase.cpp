#include "MSaxStlBase.h"

#include "Base64.h"
#include "MExactWeld.h"
#include "MSAXReader.h"
#include "MSAXWriter.h"
#include "MStlBase.h"

#include <QtEndian>

#include <charconv>
#include <cstring>
#include <limits>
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

// Base64 of the values as little-endian 32-bit words.
template <class T> std::string Encode(const T* values, std::size_t count) {
    static_assert(sizeof(T) == 4);
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        std::vector<T> swapped(count);
        qToLittleEndian<quint32>(values, static_cast<qsizetype>(count), swapped.data());
        return Tavmir::SAX::Base64::Encode(swapped.data(), count * sizeof(T));
    }
    return Tavmir::SAX::Base64::Encode(values, count * sizeof(T));
}

// Room for a large array without zeroing it first; every element is written before it is read.
template <class T> std::unique_ptr<T[]> Uninitialized(std::size_t count) {
    return std::unique_ptr<T[]>(new T[count]);
}

void WriteCount(MSAXWriter& writer, const wchar_t* tag, std::size_t count) {
    writer.WriteTagUtf8(tag, std::to_string(count));
}

std::uint64_t ReadCount(MSAXReader& reader, const wchar_t* tag) {
    const std::string_view text = reader.GetTextUtf8();
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" is not a count: \"" +
                                 std::string(text.substr(0, 40)) + "\"");
    }
    // 32-bit indices address at most this many corners.
    if (value > std::numeric_limits<std::uint32_t>::max() / 3) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" " + std::to_string(value) +
                                 " is beyond what a mesh can hold");
    }
    return value;
}

// Decodes a base64 array of `count` little-endian 32-bit values; the text's length is checked
// against the count before anything is allocated.
template <class T>
std::unique_ptr<T[]> Decode(std::string_view text, std::uint64_t count, const wchar_t* tag) {
    const std::uint64_t expected = Tavmir::SAX::Base64::EncodedSize(count * 4);
    if (expected > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" claims " + std::to_string(count) +
                                 " values, more than a project file can hold");
    }
    if (text.size() != expected) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" holds " + std::to_string(text.size()) +
                                 " base64 characters where its count needs " + std::to_string(expected));
    }
    // One spare value for the decoder's whole groups.
    auto values = Uninitialized<T>(static_cast<std::size_t>(count) + 1);
    if (!Tavmir::SAX::Base64::Decode(text, values.get(), static_cast<std::size_t>(count) * 4)) {
        throw std::runtime_error("\"" + Narrow(tag) + "\" is not valid base64 of its count");
    }
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = qFromLittleEndian(values[i]);
        }
    }
    return values;
}

} // namespace

MSaxStlBase::MSaxStlBase(MStlBase* mesh)
    : mesh(mesh) {}
MSaxStlBase::~MSaxStlBase() = default;

bool MSaxStlBase::Write(MSAXWriter& writer) const {
    const MStlHybrid& hybrid = *mesh->hybrid;
    const std::size_t triangles = hybrid.GetTriangleCount();
    // Indices and the base64 text (4/3 of 12 bytes per triangle) must stay within their types.
    if (triangles > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 16) {
        return false;
    }
    const MStlHybrid::Soup read(hybrid);
    const std::vector<float>* soup = &read.Data();
    const std::size_t corners = triangles * 3;
    // The weld compares vertices byte for byte, so -0.0 and NaN payloads stay as they are.
    const auto indices = Uninitialized<std::uint32_t>(corners);
    MExactWeld weld(corners);
    weld.Add(soup->data(), corners, indices.get());
    const std::size_t unique = weld.GetVertexCount();
    WriteCount(writer, TriangleCountTag, triangles);
    WriteCount(writer, VertexCountTag, unique);
    writer.WriteTagUtf8(VerticesTag, Encode(weld.GetVertices(), unique * 3));
    writer.WriteTagUtf8(IndicesTag, Encode(indices.get(), corners));
    return true;
}

void MSaxStlBase::Expect(Step before, const wchar_t* tag) const {
    if (step != before) {
        throw std::runtime_error("\"" + Narrow(tag) +
                                 "\" is out of place: the mesh part is \"TriangleCount\", \"VertexCount\", "
                                 "\"Vertices\", \"Indices\", once each and in this order");
    }
}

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
        if (vertexCount > triangleCount * 3 || (vertexCount == 0) != (triangleCount == 0)) {
            throw std::runtime_error("\"VertexCount\" " + std::to_string(vertexCount) + " cannot serve " +
                                     std::to_string(triangleCount) + " triangles");
        }
        step = Step::VertexCount;
        return true;
    }
    if (tag == VerticesTag) {
        Expect(Step::VertexCount, VerticesTag);
        vertices = Decode<float>(reader.GetTextUtf8(), vertexCount * 3, VerticesTag);
        step = Step::Vertices;
        return true;
    }
    if (tag == IndicesTag) {
        Expect(Step::Vertices, IndicesTag);
        const std::size_t corners = static_cast<std::size_t>(triangleCount) * 3;
        const auto indices = Decode<std::uint32_t>(reader.GetTextUtf8(), corners, IndicesTag);
        std::vector<float> soup(corners * 3);
        float* out = soup.data();
        for (std::size_t i = 0; i < corners; ++i, out += 3) {
            const std::uint32_t index = indices[i];
            if (index >= vertexCount) {
                throw std::runtime_error("\"Indices\" refers to vertex " + std::to_string(index) + " of " +
                                         std::to_string(vertexCount));
            }
            std::memcpy(out, vertices.get() + std::size_t{index} * 3, sizeof(float) * 3);
        }
        vertices.reset();
        mesh->hybrid->SetStandardData(std::move(soup));
        step = Step::Done;
        return true;
    }
    return false;
}

void MSaxStlBase::HandleEndTag(const std::wstring& tag) {
    if (tag == TriangleCountTag || tag == VertexCountTag || tag == VerticesTag || tag == IndicesTag) {
        return;
    }
    if (step != Step::Start && step != Step::Done) {
        throw std::runtime_error("the mesh part ends before its \"Indices\"");
    }
}
