/*
 * Loads a mesh file into an MStlBase and writes one back as binary STL, binary PLY or OBJ. Reading
 * checks the path, takes the whole file into memory and hands the bytes to MeshReader, which
 * parses by extension. Writing flattens the mesh to a soup of nine floats per triangle, lets
 * CheckWritable refuse what the format cannot hold, and only then starts the atomic write. The
 * format writers send their data through one Output, whose Finish result tells the atomic writer
 * whether the content is complete.
 */
#include "MeshFile.h"

#include "MeshReader.h"

#include <AtomicFile.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace Kol::Tool {

namespace {

enum class Format { Stl, Ply, Obj };

// Sets format only when it returns true; on false the caller's variable is left as it was, so the
// result has to be checked first. Case does not matter: "Jaw.STL" gives Stl.
bool FormatOf(const QString& path, Format& format) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("stl")) {
        format = Format::Stl;
    } else if (suffix == QLatin1String("ply")) {
        format = Format::Ply;
    } else if (suffix == QLatin1String("obj")) {
        format = Format::Obj;
    } else {
        return false;
    }
    return true;
}

// Buffered output to the file; remembers the first failed write.
class Output {
public:
    explicit Output(QIODevice& device)
        : device(device) {
        // Bytes appends before it tests the size, so the buffer can pass kChunk by the length of
        // the last piece. The spare 256 bytes take that overshoot without a reallocation.
        buffer.reserve(kChunk + 256);
    }

    void Bytes(const void* data, std::size_t size) {
        buffer.append(static_cast<const char*>(data), size);
        if (buffer.size() >= kChunk) {
            Flush();
        }
    }
    void Text(std::string_view text) { Bytes(text.data(), text.size()); }
    void LittleEndian32(std::uint32_t value) {
        // Shifting gives the same byte order on any host: 0x01020304 goes out as 04 03 02 01.
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        Bytes(bytes, 4);
    }
    void Float(float value) {
        std::uint32_t bits;
        // Copies the bit pattern, as reading a float through an integer pointer would be undefined
        // behaviour.
        std::memcpy(&bits, &value, 4);
        LittleEndian32(bits);
    }
    // The shortest text that reads back to the same float.
    void FloatText(float value) {
        char text[32];
        // to_chars ignores the locale, so the decimal separator stays a point. It writes no
        // terminating zero, hence the length taken from the end pointer.
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        Bytes(text, static_cast<std::size_t>(end - text));
    }
    void Unsigned(std::uint64_t value) {
        // The largest 64-bit value has 20 digits, so 24 characters are enough.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        Bytes(text, static_cast<std::size_t>(end - text));
    }
    // Has to be called after the last write: up to kChunk - 1 bytes may still wait in the buffer,
    // and no destructor flushes them.
    bool Finish() {
        Flush();
        return ok;
    }

private:
    static constexpr std::size_t kChunk = 1 << 20;

    void Flush() {
        // Once a write has failed, ok stays false and later data is dropped, but the buffer is
        // still cleared so that it does not grow with the rest of the mesh.
        if (ok && !buffer.empty()) {
            const auto size = static_cast<qint64>(buffer.size());
            // A short write counts as a failure too.
            ok = device.write(buffer.data(), size) == size;
        }
        buffer.clear();
    }

    QIODevice& device;
    std::string buffer;
    bool ok = true;
};

// Emits an 80-byte header, a 32-bit count and 50 bytes per triangle: 12 for the normal, 36 for the
// corners and 2 for the attributes. Twelve triangles make 80 + 4 + 600 = 684 bytes.
void WriteStl(Output& out, const std::vector<float>& soup) {
    // The array is longer than the text, and the language fills the rest with zeros, so all 80
    // bytes are defined.
    char header[80] = "binary STL written by osteotomy"; // never "solid": that would read as ASCII
    out.Bytes(header, sizeof header);
    // The cast loses nothing, because CheckWritable has already refused larger counts.
    out.LittleEndian32(static_cast<std::uint32_t>(soup.size() / 9));
    const unsigned char attributes[2] = {0, 0};
    for (std::size_t t = 0; t < soup.size(); t += 9) {
        const float* c = &soup[t];
        // Edges and their products are kept in double: two edges of length 1e20 give a product of
        // 1e40, which a float cannot hold.
        const double u[3] = {double{c[3]} - c[0], double{c[4]} - c[1], double{c[5]} - c[2]};
        const double v[3] = {double{c[6]} - c[0], double{c[7]} - c[1], double{c[8]} - c[2]};
        // The cross product follows the corner order by the right-hand rule: (0,0,0), (1,0,0),
        // (0,1,0) gives (0,0,1).
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& axis : n) {
            // A triangle without area has length 0 and gets a zero normal; dividing would write
            // NaN.
            out.Float(length > 0.0 ? static_cast<float>(axis / length) : 0.f);
        }
        for (int k = 0; k < 9; ++k) {
            out.Float(c[k]);
        }
        out.Bytes(attributes, 2);
    }
}

// Gives each triangle three vertices of its own, so the soup can be written straight through as
// the vertex list and the faces merely count upwards.
void WritePly(Output& out, const std::vector<float>& soup) {
    const std::size_t triangles = soup.size() / 9;
    out.Text("ply\nformat binary_little_endian 1.0\ncomment written by osteotomy\nelement vertex ");
    out.Unsigned(triangles * 3);
    out.Text("\nproperty float x\nproperty float y\nproperty float z\nelement face ");
    out.Unsigned(triangles);
    // The declared types must match the face loop below: one byte for the corner count, then three
    // 32-bit indices.
    out.Text("\nproperty list uchar int vertex_indices\nend_header\n");
    for (const float value : soup) {
        out.Float(value);
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        const unsigned char three = 3;
        out.Bytes(&three, 1);
        for (std::size_t k = 0; k < 3; ++k) {
            // Indices start at 0, so triangle 2 uses vertices 6, 7 and 8.
            out.LittleEndian32(static_cast<std::uint32_t>(3 * t + k));
        }
    }
}

void WriteObj(Output& out, const std::vector<float>& soup) {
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
            // OBJ counts vertices from 1, which is why k runs from 1 to 3: triangle 0 is "f 1 2 3"
            // and triangle 1 is "f 4 5 6".
            out.Unsigned(3 * t + k);
        }
        out.Text("\n");
    }
}

// What the format cannot hold, so that no file is written that cannot be read back.
void CheckWritable(const QString& path, Format format, const std::vector<float>& soup) {
    const std::size_t triangles = soup.size() / 9;
    // STL stores the triangle count in 32 unsigned bits. PLY indices are signed here, and each
    // triangle takes three: the limit is 2147483647 / 3 = 715827882 triangles, whose last index is
    // 2147483645.
    if ((format == Format::Stl && triangles > std::numeric_limits<std::uint32_t>::max()) ||
        (format == Format::Ply && triangles > std::numeric_limits<std::int32_t>::max() / 3)) {
        throw MeshFileError(path,
                            QStringLiteral("%1 triangles are more than the format can hold").arg(triangles));
    }
    // The message counts triangles from 1: element 13 of the soup gives 13 / 9 + 1 = 2.
    for (std::size_t i = 0; i < soup.size(); ++i) {
        if (!std::isfinite(soup[i])) {
            throw MeshFileError(path,
                                QStringLiteral("triangle %1 has a corner that is not a finite number; no "
                                               "mesh file can hold it")
                                    .arg(i / 9 + 1));
        }
    }
}

} // namespace

std::unique_ptr<MStlBase> MeshFile::Read(const QString& path,
                                         std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw MeshFileError(path, QStringLiteral("no such file"));
    }
    if (!info.isFile() || !info.isReadable()) {
        throw MeshFileError(path, QStringLiteral("cannot be read"));
    }
    // Refuses an unknown extension before the file is opened and its content loaded.
    if (!MeshReader::IsKnownFormat(path)) {
        throw MeshFileError(path, QStringLiteral("unknown mesh format; use .stl, .ply or .obj"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw MeshFileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    }
    MeshReader::Progress report;
    if (progress) {
        // Captures the local pointer by reference, so report may be used only during this call.
        // Without a delegate it stays default-constructed.
        report = [&progress](double fraction) { progress->OnProgress(fraction); };
    }
    auto mesh = std::make_unique<MStlBase>();
    try {
        // Read once, whole: a mapping would crash the tool (SIGBUS) if another program shortened the
        // file while it is read.
        const qint64 size = file.size();
        // Asks for at least one byte, so an empty file also gets a buffer; the loop below then
        // does not run and the reader receives an empty view.
        const std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(std::max<qint64>(size, 1))]);
        qint64 got = 0;
        // A read may return fewer bytes than asked for, so it is repeated until size is reached.
        // Zero before that point means the file ended early and is treated as an error, like a
        // negative result.
        while (got < size) {
            const qint64 read = file.read(buffer.get() + got, size - got);
            if (read <= 0) {
                throw MeshFileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
            }
            got += read;
        }
        // Only a view into buffer, so the reader has to finish with it before the try block ends.
        const std::string_view bytes(buffer.get(), static_cast<std::size_t>(got));
        mesh->hybrid->SetStandardData(MeshReader::Read(bytes, path, report));
    } catch (const std::bad_alloc&) {
        throw MeshFileError(path, QStringLiteral("not enough memory to read it"));
    } catch (const std::length_error&) {
        // A container asked to grow beyond its maximum size throws length_error instead of
        // bad_alloc; the user gets the same message for both.
        throw MeshFileError(path, QStringLiteral("not enough memory to read it"));
    }
    if (progress) {
        progress->OnProgress(1.0);
    }
    return mesh;
}

bool MeshFile::IsWritable(const QString& path) {
    Format format;
    return FormatOf(path, format);
}

void MeshFile::Write(const QString& path, const MStlBase& mesh) {
    Format format;
    if (!FormatOf(path, format)) {
        throw MeshFileError(path, QStringLiteral("unknown mesh format; use .stl, .ply or .obj"));
    }
    // Kept as a named local because soup refers to its data until the write has ended.
    const MStlHybrid::Soup hybrid(*mesh.hybrid);
    const std::vector<float>& soup = hybrid.Data();
    // Runs before the atomic write, so a mesh that cannot be stored never gets as far as touching
    // the target.
    CheckWritable(path, format, soup);
    try {
        Tavmir::IO::WriteFileAtomically(path, [format, &soup](QIODevice& file) {
            Output out(file);
            switch (format) {
            case Format::Stl:
                WriteStl(out, soup);
                break;
            case Format::Ply:
                WritePly(out, soup);
                break;
            case Format::Obj:
                WriteObj(out, soup);
                break;
            }
            // The result covers each earlier write as well, since Output remembers a failure.
            return out.Finish();
        });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        // MeshFileError puts the path in front itself, so only the reason is passed on.
        throw MeshFileError(path, error.Reason());
    }
}

} // namespace Kol::Tool
