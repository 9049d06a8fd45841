// STL: binary (80-byte header, triangle count, 50 bytes per triangle) and ASCII (solid, facet,
// outer loop, vertex). A binary file may start with "solid" too: the size decides.

#include "FormatCodecs.h"
#include "MeshFileError.h"
#include "MeshOutput.h"
#include "ReaderSupport.h"
#include "TextScanner.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace Kol::MeshIO {

namespace {

// 80 free bytes plus the 4-byte triangle count, so the first record starts here.
constexpr std::size_t kHeaderBytes = 84;
// 12 bytes of normal, 36 of corners (nine floats) and 2 of attributes.
constexpr std::size_t kRecordBytes = 50;
// A float with all of these bits set is an infinity or a NaN; 1.0f is 0x3f800000 and lacks the top
// one.
constexpr std::uint32_t kExponentBits = 0x7f800000u;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// pointer matters. Four bytes must be readable there.
std::uint32_t LittleEndian32(const char* at) {
    unsigned char b[4];
    std::memcpy(b, at, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

// Only the token is folded to lower case, so the keyword must be passed in lower case.
bool Keyword(std::string_view token, std::string_view keyword) {
    if (token.size() != keyword.size()) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(token[i])) != keyword[i]) {
            return false;
        }
    }
    return true;
}

QString Found(std::string_view token) {
    return token.empty() ? QStringLiteral("the end of the file") : Quoted(token);
}

void Expect(TextScanner& in, std::string_view keyword) {
    const std::string_view token = in.Token();
    if (!Keyword(token, keyword)) {
        in.Fail(
            QStringLiteral("expected '%1', found %2")
                .arg(QString::fromLatin1(keyword.data(), static_cast<int>(keyword.size())), Found(token)));
    }
}

// Skips leading white space, then wants "solid" as a whole word: "solidx" fails on its sixth
// character. A zero byte anywhere also rules ASCII out, since binary headers and floats usually
// contain some.
bool LooksLikeAscii(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[start]))) {
        ++start;
    }
    const std::string_view head = bytes.substr(start, 6);
    return head.size() >= 5 && Keyword(head.substr(0, 5), "solid") &&
           (head.size() == 5 || std::isspace(static_cast<unsigned char>(head[5]))) &&
           std::memchr(bytes.data(), '\0', bytes.size()) == nullptr;
}

// Does no bounds checks: the caller must have matched the count to the file size, which also keeps
// a false count from causing a huge allocation.
std::vector<float> ReadBinary(std::string_view bytes, const QString& name, std::size_t count,
                              const ReadProgress& progress) {
    std::vector<float> soup(count * 9);
    ProgressTicker ticker(progress, count);
    const char* record = bytes.data() + kHeaderBytes;
    float* out = soup.data();
    for (std::size_t t = 0; t < count; ++t, record += kRecordBytes, out += 9) {
        std::uint32_t bits[9];
        bool finite = true;
        for (int k = 0; k < 9; ++k) {
            // The last corner float (k = 8) takes record bytes 44 to 47; the two attribute bytes
            // after it are ignored.
            bits[k] = LittleEndian32(record + 12 + 4 * k); // after the normal
            finite &= (bits[k] & kExponentBits) != kExponentBits;
        }
        if (!finite) {
            throw MeshFileError(
                name, QStringLiteral("triangle %1 has a corner that is not a finite number").arg(t + 1));
        }
        // The bits were already put into host order, so copying them gives the floats without a
        // conversion.
        std::memcpy(out, bits, sizeof bits);
        ticker.At(t);
    }
    return soup;
}

// Accepts several solids in a row and gathers their facets into one soup; solid names and normals
// are dropped.
std::vector<float> ReadAscii(std::string_view bytes, const QString& name, const ReadProgress& progress) {
    TextScanner in(bytes, name);
    ProgressTicker ticker(progress, bytes.size());
    std::vector<float> soup;
    std::vector<float> loop;
    while (!in.AtEnd()) {
        Expect(in, "solid");
        in.RestOfLine(); // the solid's name
        for (;;) {
            const std::string_view token = in.Token();
            if (Keyword(token, "endsolid")) {
                in.RestOfLine();
                break;
            }
            if (!Keyword(token, "facet")) {
                in.Fail(QStringLiteral("expected 'facet' or 'endsolid', found %1").arg(Found(token)));
            }
            Expect(in, "normal");
            for (int k = 0; k < 3; ++k) {
                in.Float("normal coordinate"); // recomputed from the corners by whoever needs it
            }
            Expect(in, "outer");
            Expect(in, "loop");
            loop.clear();
            for (;;) {
                const std::string_view corner = in.Token();
                if (Keyword(corner, "endloop")) {
                    break;
                }
                if (!Keyword(corner, "vertex")) {
                    in.Fail(QStringLiteral("expected 'vertex' or 'endloop', found %1").arg(Found(corner)));
                }
                for (int k = 0; k < 3; ++k) {
                    loop.push_back(in.FiniteFloat("vertex coordinate"));
                }
            }
            // Three corners make nine floats. AppendFan reads corners 0 and 1 without checking, so
            // this must come before it.
            if (loop.size() < 9) {
                in.Fail(QStringLiteral("a facet with fewer than three vertices"));
            }
            Expect(in, "endfacet");
            // A facet of four corners (12 floats) becomes triangles 0 1 2 and 0 2 3. The pointers
            // into loop stay valid because only soup grows meanwhile.
            AppendFan(soup, loop.size() / 3, [&loop](std::size_t k) { return &loop[3 * k]; });
            ticker.At(in.Offset());
        }
    }
    return soup;
}

} // namespace

// Tries the exact binary size first and falls back to ASCII, so a binary file whose header starts
// with "solid" is still read as binary.
std::vector<float> ReadStl(std::string_view bytes, const QString& name, const ReadProgress& progress) {
    if (bytes.empty()) {
        throw MeshFileError(name, QStringLiteral("is empty"));
    }
    if (bytes.size() >= kHeaderBytes) {
        // Held in 64 bits because a count near the 32-bit limit times 50 would wrap and could
        // match a small file by chance.
        const std::uint64_t count = LittleEndian32(bytes.data() + 80);
        const std::uint64_t expected = kHeaderBytes + kRecordBytes * count;
        // A count of 12 needs exactly 684 bytes. A bare header with count 0 matches too, and
        // TakeTriangles then rejects it.
        if (expected == bytes.size()) {
            return TakeTriangles(ReadBinary(bytes, name, count, progress), name, {});
        }
        // In an ASCII file these four bytes are just text, so a size mismatch is an error only
        // when the content isn't ASCII either.
        if (!LooksLikeAscii(bytes)) {
            throw MeshFileError(name,
                                QStringLiteral("%1: the header claims %2 triangles (%3 bytes), but the file "
                                               "has %4 bytes")
                                    .arg(expected > bytes.size() ? QStringLiteral("truncated binary STL")
                                                                 : QStringLiteral("not a binary STL"))
                                    .arg(count)
                                    .arg(expected)
                                    .arg(bytes.size()));
        }
    } else if (!LooksLikeAscii(bytes)) {
        throw MeshFileError(name,
                            QStringLiteral("not an STL file: too short for binary STL (%1 bytes, the header "
                                           "alone takes 84) and not ASCII STL (no 'solid')")
                                .arg(bytes.size()));
    }
    return TakeTriangles(ReadAscii(bytes, name, progress), name, {});
}

// Expects nine floats per triangle. Each normal is the cross product of the two edges leaving
// corner 0, so it follows the winding of the corners.
void WriteStl(MeshOutput& out, const std::vector<float>& soup) {
    char header[80] = "binary STL written by osteotomy"; // never "solid": that would read as ASCII
    out.Bytes(header, sizeof header);
    out.LittleEndian32(static_cast<std::uint32_t>(soup.size() / 9));
    const unsigned char attributes[2] = {0, 0};
    for (std::size_t t = 0; t < soup.size(); t += 9) {
        const float* c = &soup[t];
        // Widening before the subtraction keeps the products of very small or very large edges
        // from underflowing or overflowing as they could in float.
        const double u[3] = {double{c[3]} - c[0], double{c[4]} - c[1], double{c[5]} - c[2]};
        const double v[3] = {double{c[6]} - c[0], double{c[7]} - c[1], double{c[8]} - c[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& axis : n) {
            // A triangle without area has length 0 and gets a zero normal, since dividing would
            // write NaNs.
            out.Float(length > 0.0 ? static_cast<float>(axis / length) : 0.f);
        }
        for (int k = 0; k < 9; ++k) {
            out.Float(c[k]);
        }
        out.Bytes(attributes, 2);
    }
}

} // namespace Kol::MeshIO
