// OBJ: "v x y z" vertices and "f" faces whose corners are v, v/vt, v//vn or v/vt/vn, numbered from
// 1 or, when negative, back from the last vertex so far. Other statements carry no surface and
// are passed over.

#include "FormatCodecs.h"
#include "MeshFileError.h"
#include "MeshOutput.h"
#include "ReaderSupport.h"
#include "TextScanner.h"

namespace Kol::MeshIO {

namespace {

// The corner's vertex, counted from 0; the texture and normal references must be numbers too.
std::size_t Corner(const TextScanner& in, std::string_view token, std::size_t vertexCount) {
    // The part before the first slash is the vertex number; without a slash, find gives npos and
    // substr takes the whole token.
    const std::size_t slash = token.find('/');
    std::int64_t index = 0;
    bool valid = ParseInteger(token.substr(0, slash), index) && index != 0;
    if (valid && slash != std::string_view::npos) {
        const std::string_view rest = token.substr(slash + 1);
        const std::size_t second = rest.find('/');
        std::int64_t reference = 0;
        const std::string_view texture = rest.substr(0, second);
        // For 7//3 the rest is /3, so the texture is empty but a second slash follows, which is
        // allowed. For 7/ no second slash follows and the corner is refused.
        valid = texture.empty() ? second != std::string_view::npos : ParseInteger(texture, reference);
        if (valid && second != std::string_view::npos) {
            valid = ParseInteger(rest.substr(second + 1), reference);
        }
    }
    if (!valid) {
        in.Fail(
            QStringLiteral("face corner %1 is not v, v/vt, v//vn or v/vt/vn with vertex numbers from 1 (or "
                           "negative)")
                .arg(Quoted(token)));
    }
    // Negative numbers count back from the newest vertex: with 5 vertices, -5 gives 4 < 5 and is
    // in range, -6 gives 5 and is not. Adding 1 before negating keeps the smallest 64-bit number
    // from overflowing.
    const bool inRange = index > 0 ? static_cast<std::uint64_t>(index) <= vertexCount
                                   : static_cast<std::uint64_t>(-(index + 1)) < vertexCount;
    if (!inRange) {
        in.Fail(QStringLiteral("face corner %1 refers to vertex %2, but only %3 vertices come before it")
                    .arg(Quoted(token))
                    .arg(index)
                    .arg(vertexCount));
    }
    // With 5 vertices, 2 becomes 1, -1 becomes 5 - 1 - 0 = 4 and -5 becomes 0.
    return index > 0 ? static_cast<std::size_t>(index - 1)
                     : vertexCount - 1 - static_cast<std::size_t>(-(index + 1));
}

} // namespace

std::vector<float> ReadObj(std::string_view bytes, const QString& name, const ReadProgress& progress) {
    if (bytes.empty()) {
        throw MeshFileError(name, QStringLiteral("is empty"));
    }
    TextScanner lines(bytes, name);
    ProgressTicker ticker(progress, bytes.size());
    NonSurface held;
    std::vector<float> vertices;
    std::vector<float> soup;
    std::vector<std::size_t> corners;
    for (std::size_t lineNumber = 1; lines.Offset() < bytes.size(); ++lineNumber) {
        // Each line gets a scanner of its own, so AtEnd below means the end of the statement and
        // errors carry this line number.
        TextScanner in(lines.RestOfLine(), name, lineNumber);
        const std::string_view keyword = in.Token();
        if (keyword == "v") {
            for (int k = 0; k < 3; ++k) {
                vertices.push_back(in.FiniteFloat("vertex coordinate"));
            }
            while (!in.AtEnd()) {
                in.Float("vertex value"); // a weight or a colour
            }
        } else if (keyword == "f") {
            // Cleared, not rebuilt, so the storage serves the next face.
            corners.clear();
            while (!in.AtEnd()) {
                // The count is taken at this line of the file, so a face cannot refer to a vertex
                // that follows it.
                corners.push_back(Corner(in, in.Token(), vertices.size() / 3));
            }
            if (corners.size() < 3) {
                in.Fail(QStringLiteral("a face with %1 corners; a face needs three at least")
                            .arg(corners.size()));
            }
            // Pointers into vertices are made only for this call, since a later v line may move
            // the storage.
            AppendFan(soup, corners.size(), [&](std::size_t k) { return &vertices[3 * corners[k]]; });
        } else if (keyword == "l") {
            held.lines = true;
        } else if (keyword == "p") {
            held.points = true;
        }
        ticker.At(lines.Offset());
    }
    held.points = held.points || !vertices.empty();
    return TakeTriangles(std::move(soup), name, held);
}

void WriteObj(MeshOutput& out, const std::vector<float>& soup) {
    out.Text("# written by osteotomy\n");
    for (std::size_t i = 0; i < soup.size(); i += 3) {
        out.Text("v ");
        out.FloatText(soup[i]);
        out.Text(" ");
        out.FloatText(soup[i + 1]);
        out.Text(" ");
        out.FloatText(soup[i + 2]);
        out.Text("\n");
    }
    for (std::size_t t = 0; t < soup.size() / 9; ++t) {
        for (std::size_t k = 1; k <= 3; ++k) {
            out.Text(k == 1 ? "f " : " ");
            // Each triangle has three vertices of its own, numbered from 1: triangle t = 1 refers
            // to 4, 5 and 6.
            out.Unsigned(3 * t + k);
        }
        out.Text("\n");
    }
}

} // namespace Kol::MeshIO
