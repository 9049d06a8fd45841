#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace Kol::MeshIO {

class MeshOutput;

// Called now and then with the fraction of the input read so far.
using ReadProgress = std::function<void(double)>;

// One mesh file format: how its files are named, read and written, and what they can hold. Every
// format reads from bytes (so that each reader can be fuzzed) into a triangle soup, nine floats per
// triangle in file order, and writes such a soup.
struct MeshFormat {
    // Refuses with MeshFileError naming `name`, what is wrong and, in text, the line. Null for a
    // format that is written only.
    using Reader = std::vector<float> (*)(std::string_view bytes, const QString& name,
                                          const ReadProgress& progress);
    // The soup holds finite values and at most `maxTriangles` triangles.
    using Writer = void (*)(MeshOutput& out, const std::vector<float>& soup);

    const char* extension; // lower case, without the dot
    Reader read;
    Writer write;
    std::uint64_t maxTriangles;
};

// The formats that mesh files are read and written in, one table row each.
class MeshFormats {
public:
    // In the order that messages list them.
    static const std::vector<MeshFormat>& All();
    // The format that the extension of `path` names (any case), or null.
    static const MeshFormat* For(const QString& path);
    // ".stl, .ply or .obj": the formats read, for messages.
    static QString Extensions();
    // The formats written, for messages.
    static QString WritableExtensions();
    // Refuses reading a format that is written only, with MeshFileError naming `name`.
    static void RefuseWrittenOnly(const MeshFormat& format, const QString& name);

private:
    static QString Listed(bool written);
};

} // namespace Kol::MeshIO
