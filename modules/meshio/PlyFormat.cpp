// PLY: a text header declaring elements and their typed properties, then the elements in ascii or
// binary (either byte order). The vertices' x, y and z (float or double) and the faces' vertex
// index list are read; every other property and element is skipped by its declared type.

#include "FormatCodecs.h"
#include "MeshFileError.h"
#include "MeshOutput.h"
#include "ReaderSupport.h"
#include "TextScanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Kol::MeshIO {

namespace {

// The value types a property can be declared with. ParseType maps the header's words to them, two
// words for each type.
enum class Type : unsigned char { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };
// Decides which source ReadPly builds for the body: AsciiSource, or BinarySource with the byte
// order as its template argument.
enum class Format { Ascii, LittleEndian, BigEndian };

// One declared property. For a list, `count` is the type of the length stored before the values
// and `type` that of each value: "property list uchar int vertex_indices" gives UInt8 and Int32.
// The name is a view into the file's bytes and must not outlive them.
struct Property {
    std::string_view name;
    bool list = false;
    Type count = Type::UInt8; // of a list
    Type type = Type::Float32;
};

// One declared element; its properties stand in the order in which each record stores them.
struct Element {
    std::string_view name;
    std::uint64_t count = 0;
    // The header line that declared it, for faults that are found only after the header has been
    // read.
    std::size_t line = 0;
    std::vector<Property> properties;
};

// The parsed header. The elements are in file order, which is also the order of their data in the
// body.
struct Header {
    Format format = Format::Ascii;
    std::vector<Element> elements;
    // Offset of the first byte after the end_header line.
    std::size_t bodyOffset = 0;
    // Line number of the body's first line, so that errors in ascii data count from the start of
    // the file.
    std::size_t bodyLine = 0;
};

// Matches the word exactly, case included; an unknown word gives false and leaves `type` as it
// was.
bool ParseType(std::string_view word, Type& type) {
    static const struct {
        std::string_view name;
        Type type;
    } names[] = {{"char", Type::Int8},      {"int8", Type::Int8},       {"uchar", Type::UInt8},
                 {"uint8", Type::UInt8},    {"short", Type::Int16},     {"int16", Type::Int16},
                 {"ushort", Type::UInt16},  {"uint16", Type::UInt16},   {"int", Type::Int32},
                 {"int32", Type::Int32},    {"uint", Type::UInt32},     {"uint32", Type::UInt32},
                 {"float", Type::Float32},  {"float32", Type::Float32}, {"double", Type::Float64},
                 {"float64", Type::Float64}};
    for (const auto& n : names) {
        if (n.name == word) {
            type = n.type;
            return true;
        }
    }
    return false;
}

std::size_t SizeOf(Type type) {
    switch (type) {
    case Type::Int8:
    case Type::UInt8:
        return 1;
    case Type::Int16:
    case Type::UInt16:
        return 2;
    case Type::Int32:
    case Type::UInt32:
    case Type::Float32:
        return 4;
    case Type::Float64:
        return 8;
    }
    // Not reached for a named Type, since each of them returns above.
    return 8;
}

bool IsInteger(Type type) {
    return type != Type::Float32 && type != Type::Float64;
}

// Calls f with a value of the C++ type of an integer type; false for a floating-point type.
template <typename F> bool WithIntegerType(Type type, F&& f) {
    // The value handed to f is a zero whose type alone matters: callers take its decltype. What f
    // returns is passed on, so false can also come from f itself.
    switch (type) {
    case Type::Int8:
        return f(std::int8_t{});
    case Type::UInt8:
        return f(std::uint8_t{});
    case Type::Int16:
        return f(std::int16_t{});
    case Type::UInt16:
        return f(std::uint16_t{});
    case Type::Int32:
        return f(std::int32_t{});
    case Type::UInt32:
        return f(std::uint32_t{});
    case Type::Float32:
    case Type::Float64:
        break;
    }
    return false;
}

QString Plural(const Element& element) {
    if (element.name == "vertex") {
        return QStringLiteral("vertices");
    }
    if (element.name == "face") {
        return QStringLiteral("faces");
    }
    return QStringLiteral("%1 elements").arg(Quoted(element.name));
}

// Takes the header line by line and gives each line a scanner of its own, so that errors carry the
// line number and words left over are noticed. Elements and properties are stored as they come;
// whether they make a usable mesh is left to CheckCounts and Locate.
Header ReadHeader(std::string_view bytes, const QString& name) {
    TextScanner lines(bytes, name);
    if (lines.RestOfLine() != "ply") {
        throw MeshFileError(name, QStringLiteral("not a PLY file (it does not begin with a 'ply' line)"));
    }
    Header header;
    bool formatSeen = false;
    for (std::size_t lineNumber = 2;; ++lineNumber) {
        if (lines.Offset() == bytes.size()) {
            throw MeshFileError(name, QStringLiteral("the header has no 'end_header' line"));
        }
        const std::string_view text = lines.RestOfLine();
        TextScanner in(text, name, lineNumber);
        const std::string_view keyword = in.Token();
        // Skips the check for leftover words at the end of the loop, because the rest of such a
        // line is free text.
        if (keyword == "comment" || keyword == "obj_info") {
            continue;
        }
        if (keyword == "end_header") {
            if (!formatSeen) {
                in.Fail(QStringLiteral("the header has no 'format' line"));
            }
            header.bodyOffset = lines.Offset();
            header.bodyLine = lineNumber + 1;
            return header;
        }
        if (keyword == "format") {
            const std::string_view format = in.Token();
            if (format == "ascii") {
                header.format = Format::Ascii;
            } else if (format == "binary_little_endian") {
                header.format = Format::LittleEndian;
            } else if (format == "binary_big_endian") {
                header.format = Format::BigEndian;
            } else {
                in.Fail(QStringLiteral("unknown PLY format %1").arg(Quoted(format)));
            }
            const std::string_view version = in.Token();
            if (version != "1.0") {
                in.Fail(QStringLiteral("unsupported PLY version %1").arg(Quoted(version)));
            }
            formatSeen = true;
        } else if (keyword == "element") {
            Element element;
            element.name = in.Token();
            element.line = lineNumber;
            const std::string_view count = in.Token();
            std::int64_t value = -1;
            // A count of 0 is accepted; a negative one is refused here, which makes the cast to
            // unsigned below lose nothing.
            if (element.name.empty() || !ParseInteger(count, value) || value < 0) {
                in.Fail(QStringLiteral("an element needs a name and a count, found %1").arg(Quoted(text)));
            }
            element.count = static_cast<std::uint64_t>(value);
            header.elements.push_back(element);
        } else if (keyword == "property") {
            // A property belongs to the element declared last before it.
            if (header.elements.empty()) {
                in.Fail(QStringLiteral("a property before the first element"));
            }
            Property property;
            std::string_view type = in.Token();
            if (type == "list") {
                property.list = true;
                const std::string_view count = in.Token();
                if (!ParseType(count, property.count)) {
                    in.Fail(QStringLiteral("unknown property type %1").arg(Quoted(count)));
                }
                if (!IsInteger(property.count)) {
                    in.Fail(QStringLiteral("a list's count type must be an integer type, not %1")
                                .arg(Quoted(count)));
                }
                // After "list" come two types: the count's, read above, and then that of the
                // values, which the common check below handles as for a plain property.
                type = in.Token();
            }
            if (!ParseType(type, property.type)) {
                in.Fail(QStringLiteral("unknown property type %1").arg(Quoted(type)));
            }
            property.name = in.Token();
            if (property.name.empty()) {
                in.Fail(QStringLiteral("a property without a name"));
            }
            header.elements.back().properties.push_back(property);
        } else {
            in.Fail(QStringLiteral("unknown header line %1").arg(Quoted(text)));
        }
        // The branches above consume what they understand, so a word still here is one too many.
        if (!in.AtEnd()) {
            in.Fail(QStringLiteral("unexpected %1 at the end of the header line").arg(Quoted(in.Token())));
        }
    }
}

// The fewest bytes an element can take: its values in binary, a digit and a separator each in text.
std::uint64_t MinimumBytes(const Element& element, Format format) {
    std::uint64_t bytes = 0;
    for (const Property& property : element.properties) {
        // A list counts with its length alone, since it may be empty. Three float coordinates need
        // 12 bytes in binary and 6 in text; a face with only a uchar-counted list needs 1 in
        // binary.
        bytes += format == Format::Ascii ? 2 : SizeOf(property.list ? property.count : property.type);
    }
    return bytes;
}

// Refuses counts that the bytes after the header cannot hold, before anything is allocated.
void CheckCounts(const Header& header, std::size_t bodyBytes, const QString& name) {
    // Text may lack the separator after its last value.
    const std::uint64_t available = bodyBytes + (header.format == Format::Ascii ? 1 : 0);
    // Bytes claimed by the elements checked so far. It stays at or below `available`, so the
    // subtraction in the loop cannot wrap.
    std::uint64_t needed = 0;
    for (const Element& element : header.elements) {
        const std::uint64_t each = MinimumBytes(element, header.format);
        // An element without properties takes no bytes, so its count cannot be checked here, and
        // dividing by it must be avoided. Skip passes over such an element without looping.
        if (each == 0) {
            continue;
        }
        // Dividing instead of multiplying keeps a huge count from overflowing. With 100 binary
        // bytes and 8 vertices of 12 bytes, 96 are taken; 5 faces of at least 1 byte are then
        // refused, as (100 - 96) / 1 = 4.
        if (element.count > (available - needed) / each) {
            throw MeshFileError(name,
                                QStringLiteral("line %1: the header claims %2 %3, more than the %4 bytes "
                                               "after the header can hold")
                                    .arg(element.line)
                                    .arg(element.count)
                                    .arg(Plural(element))
                                    .arg(bodyBytes));
        }
        needed += element.count * each;
    }
}

// Values of a binary body in either byte order. Errors name the element being read.
template <bool BigEndian> class BinarySource {
public:
    // `end` is computed from the member `at`, which is therefore declared before it. The source
    // keeps a reference to the name and pointers into the body, so both must outlive it.
    BinarySource(std::string_view body, const QString& name)
        : at(reinterpret_cast<const unsigned char*>(body.data()))
        , end(at + body.size())
        , name(name) {}

    // Only remembers where reading stands, for the message in Truncated. The pointer is kept as it
    // is, so callers pass string literals.
    void At(const char* element, std::uint64_t index) {
        elementName = element;
        elementIndex = index;
    }
    std::size_t Offset(const unsigned char* start) const { return static_cast<std::size_t>(at - start); }
    std::size_t Remaining() const { return static_cast<std::size_t>(end - at); }

    // Lets BodyReader choose at compile time the paths that use Take, LoadAt and ValueAt, which
    // AsciiSource does not have.
    static constexpr bool kBinary = true;
    // The next `bytes` bytes, which are consumed; for the fast paths over whole elements.
    const unsigned char* Take(std::uint64_t count, std::uint64_t each) {
        // Throws when the bytes are not there, so the returned pointer has count * each readable
        // bytes behind it and callers need no check per value.
        SkipBytes(count, each);
        return at - count * each;
    }
    // An unsigned value of N bytes at p, in the file's byte order.
    template <std::size_t N> static std::uint64_t LoadAt(const unsigned char* p) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < N; ++i) {
            // Shifts by position, so the host's own byte order does not matter. The bytes 01 02
            // give 258 in big endian and 513 in little endian.
            value |= std::uint64_t{p[i]} << (8 * (BigEndian ? N - 1 - i : i));
        }
        return value;
    }
    // Takes Float32 or Float64 only: another type would be read as eight bytes. Locate refuses
    // integer coordinates before this is used.
    static double ValueAt(const unsigned char* p, Type type) {
        if (type == Type::Float32) {
            const auto bits = static_cast<std::uint32_t>(LoadAt<4>(p));
            float value;
            std::memcpy(&value, &bits, 4);
            return value;
        }
        const std::uint64_t bits = LoadAt<8>(p);
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    static float CoordinateAt(const unsigned char* p, Type type) {
        // Converting a double beyond float's range is undefined in C++, so such a value becomes
        // infinity explicitly. A NaN fails the comparison and becomes infinity as well; the
        // callers' test for finite values then refuses both.
        const double value = ValueAt(p, type);
        return std::abs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                    : std::numeric_limits<float>::infinity();
    }

    std::int64_t Integer(Type type, const char*) {
        std::int64_t value = 0;
        const bool integer = WithIntegerType(type, [this, &value](auto tag) {
            // The cast to the declared type settles the sign before widening: the byte FF becomes
            // -1 as Int8 and 255 as UInt8.
            value = static_cast<decltype(tag)>(Load(sizeof tag));
            return true;
        });
        if (!integer) {
            Fail(QStringLiteral("an integer of a floating-point type")); // excluded by the header's checks
        }
        return value;
    }

    // The consuming counterpart of CoordinateAt, for vertices read property by property;
    // out-of-range doubles become infinity in the same way.
    float Coordinate(Type type, const char*) {
        if (type == Type::Float32) {
            const auto bits = static_cast<std::uint32_t>(Load(4));
            float value;
            std::memcpy(&value, &bits, 4);
            return value;
        }
        const std::uint64_t bits = Load(8);
        double value;
        std::memcpy(&value, &bits, 8);
        return std::abs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                    : std::numeric_limits<float>::infinity();
    }

    void Skip(Type type) { Advance(SizeOf(type)); }
    void SkipList(std::uint64_t count, Type type) { SkipBytes(count, SizeOf(type)); }
    // Skips whole elements of fixed size at once.
    bool SkipFixed(const Element& element) {
        // One list is enough to make the record size vary. Nothing has been consumed when this
        // gives false, so the caller can go through the element value by value.
        for (const Property& property : element.properties) {
            if (property.list) {
                return false;
            }
        }
        // Either binary format would do here, as MinimumBytes only tells text from binary. Without
        // lists the minimum is the exact record size.
        SkipBytes(element.count, MinimumBytes(element, Format::LittleEndian));
        return true;
    }
    bool AtEnd() const { return at == end; }
    QString Rest() const { return QStringLiteral("%1 bytes").arg(Remaining()); }

    [[noreturn]] void Fail(const QString& message) const { throw MeshFileError(name, message); }

private:
    void SkipBytes(std::uint64_t count, std::uint64_t each) {
        // The product is formed only after this test, so it cannot overflow. With 10 bytes left
        // and 4 each, a count of 3 exceeds 10 / 4 = 2 and is refused. `each` must not be 0.
        if (count > Remaining() / each) {
            Truncated();
        }
        at += count * each;
    }
    void Advance(std::size_t bytes) {
        if (Remaining() < bytes) {
            Truncated();
        }
        at += bytes;
    }
    std::uint64_t Load(std::size_t bytes) {
        // Tested before the first byte is touched, so a value cut off by the end of the file is
        // not read in part.
        if (Remaining() < bytes) {
            Truncated();
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value |= std::uint64_t{at[i]} << (8 * (BigEndian ? bytes - 1 - i : i));
        }
        at += bytes;
        return value;
    }
    [[noreturn]] void Truncated() const {
        // The index counts from 0 and the message from 1: after At("face", 4) the text says face
        // 5.
        throw MeshFileError(name, QStringLiteral("truncated: the file ends inside %1 %2")
                                      .arg(QLatin1String(elementName))
                                      .arg(elementIndex + 1));
    }

    const unsigned char* at;
    const unsigned char* end;
    const QString& name;
    const char* elementName = "element";
    std::uint64_t elementIndex = 0;
};

// Values of an ascii body, separated by white space; errors name the line.
class AsciiSource {
public:
    // Keeps BodyReader on the value-by-value path, since numbers in text have no fixed width.
    static constexpr bool kBinary = false;
    AsciiSource(std::string_view body, const QString& name, std::size_t firstLine)
        : in(body, name, firstLine) {}

    // Nothing to remember: the scanner knows its line, which the errors name instead.
    void At(const char*, std::uint64_t) {}
    std::size_t Offset(const unsigned char*) const { return in.Offset(); }

    std::int64_t Integer(Type type, const char* what) {
        const std::int64_t value = in.Integer(what);
        const std::size_t bits = 8 * SizeOf(type);
        const bool isSigned = type == Type::Int8 || type == Type::Int16 || type == Type::Int32;
        // Holds text to the range the header promises, as a binary file does by its width: Int8
        // allows -128 to 127, UInt8 0 to 255. The widest type has 32 bits, so the shifts stay
        // inside 64.
        const std::int64_t low = isSigned ? -(std::int64_t{1} << (bits - 1)) : 0;
        const std::int64_t high =
            isSigned ? (std::int64_t{1} << (bits - 1)) - 1 : (std::int64_t{1} << bits) - 1;
        if (value < low || value > high) {
            in.Fail(QStringLiteral("%1 %2 is out of the range of its declared type")
                        .arg(QLatin1String(what))
                        .arg(value));
        }
        return value;
    }
    float Coordinate(Type, const char* what) { return in.Float(what); }
    // Values that are not wanted are still parsed, integers with the range check of their declared
    // type.
    void Skip(Type type) {
        if (IsInteger(type)) {
            Integer(type, "value");
        } else {
            in.Float("value");
        }
    }
    void SkipList(std::uint64_t count, Type type) {
        for (std::uint64_t k = 0; k < count; ++k) {
            Skip(type);
        }
    }
    // Nothing can be skipped by size in text, so BodyReader::Skip goes on to its loop.
    bool SkipFixed(const Element&) { return false; }
    bool AtEnd() { return in.AtEnd(); }
    // Consumes the token it quotes, which does no harm because it serves only the error after the
    // last element.
    QString Rest() { return Quoted(in.Token()); }

    [[noreturn]] void Fail(const QString& message) const { in.Fail(message); }

private:
    TextScanner in;
};

// Where the surface data is among the declared elements and properties; -1 stands for not found.
// Locate either fills the members that the reading needs or throws.
struct Layout {
    int vertex = -1, face = -1; // element indices
    int x = -1, y = -1, z = -1; // property indices of the vertex element
    int corners = -1;           // the face element's index list
};

// Works on the header alone, so a file without usable vertices or faces is refused before its body
// is read. The first element named vertex and the first named face are used; a later one of the
// same name is passed over like other elements.
Layout Locate(const Header& header, const QString& name) {
    Layout layout;
    for (std::size_t e = 0; e < header.elements.size(); ++e) {
        const Element& element = header.elements[e];
        if (element.name == "vertex" && layout.vertex < 0) {
            layout.vertex = static_cast<int>(e);
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const Property& property = element.properties[p];
                // Matches by name, so x, y and z may stand in another order and among other
                // properties. If a name occurs twice, the later index replaces the earlier one.
                int* slot = property.name == "x"   ? &layout.x
                            : property.name == "y" ? &layout.y
                            : property.name == "z" ? &layout.z
                                                   : nullptr;
                if (slot == nullptr) {
                    continue;
                }
                if (property.list || IsInteger(property.type)) {
                    throw MeshFileError(name,
                                        QStringLiteral("line %1: vertex coordinate %2 must be a float or "
                                                       "double property")
                                            .arg(element.line)
                                            .arg(Quoted(property.name)));
                }
                *slot = static_cast<int>(p);
            }
            // BodyReader relies on this: it writes all three coordinates of a vertex only when
            // each has its property.
            if (layout.x < 0 || layout.y < 0 || layout.z < 0) {
                throw MeshFileError(name,
                                    QStringLiteral("line %1: the vertex element lacks an x, y or z property")
                                        .arg(element.line));
            }
        } else if (element.name == "face" && layout.face < 0) {
            layout.face = static_cast<int>(e);
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const Property& property = element.properties[p];
                if (property.list && (property.name == "vertex_indices" || property.name == "vertex_index")) {
                    layout.corners = static_cast<int>(p);
                    // The first matching list is the one used; a second is skipped as an ordinary
                    // property.
                    break;
                }
            }
            if (layout.corners < 0) {
                throw MeshFileError(
                    name,
                    QStringLiteral("line %1: the face element has no vertex_indices list").arg(element.line));
            }
            if (!IsInteger(element.properties[static_cast<std::size_t>(layout.corners)].type)) {
                throw MeshFileError(
                    name,
                    QStringLiteral("line %1: the face's vertex indices must be integers").arg(element.line));
            }
            // Face indices are checked against the vertices already read and the triangles are
            // copied from them, so the vertices must come first. A face element with a count of 0
            // needs none and passes.
            if (element.count > 0 && layout.vertex < 0) {
                throw MeshFileError(name,
                                    QStringLiteral("line %1: faces before (or without) the vertex element")
                                        .arg(element.line));
            }
        }
    }
    return layout;
}

// Reads the elements of the body in file order: vertices into `vertices`, then faces, which copy
// their corners from there into `soup`. Source supplies the values, so text and both byte orders
// share the logic. Source, header and layout are held by reference and must outlive the reader.
template <typename Source> class BodyReader {
public:
    BodyReader(Source& in, const Header& header, const Layout& layout, const ReadProgress& progress,
               std::string_view bytes)
        : in(in)
        , header(header)
        , layout(layout)
        , ticker(progress, bytes.size())
        , start(reinterpret_cast<const unsigned char*>(bytes.data() + header.bodyOffset))
        , bodyBytes(bytes.size() - header.bodyOffset) {}

    std::vector<float> Read(NonSurface& held) {
        for (std::size_t e = 0; e < header.elements.size(); ++e) {
            const Element& element = header.elements[e];
            if (static_cast<int>(e) == layout.vertex) {
                ReadVertices(element);
                // What the file holds besides a surface is noted for TakeTriangles.
                held.points = element.count > 0;
            } else if (static_cast<int>(e) == layout.face) {
                ReadFaces(element);
            } else {
                Skip(element);
                held.lines = held.lines || (element.name == "edge" && element.count > 0);
            }
        }
        // Data left over means that header and body do not agree, so the file is refused rather
        // than read in part.
        if (!in.AtEnd()) {
            in.Fail(QStringLiteral("unexpected %1 after the last element").arg(in.Rest()));
        }
        // A member is not moved by a plain return; without the move the whole soup would be
        // copied. It leaves the reader without its soup, so Read serves for one call.
        return std::move(soup);
    }

private:
    void ReadVertices(const Element& element) {
        vertices.resize(static_cast<std::size_t>(element.count) * 3); // within the checked counts
        // Decided at compile time, because ReadFixedVertices calls functions that only the binary
        // source has.
        if constexpr (Source::kBinary) {
            if (FixedSize(element)) {
                return ReadFixedVertices(element);
            }
        }
        float* out = vertices.data();
        // `out` moves on by three floats with each vertex, whatever other properties its record
        // holds.
        for (std::uint64_t v = 0; v < element.count; ++v, out += 3) {
            in.At("vertex", v);
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const Property& property = element.properties[p];
                const int index = static_cast<int>(p);
                // The property's place in the record and its axis are independent: with z declared
                // first, the first value read goes to out[2].
                if (index == layout.x || index == layout.y || index == layout.z) {
                    out[index == layout.x   ? 0
                        : index == layout.y ? 1
                                            : 2] = in.Coordinate(property.type, "vertex coordinate");
                } else {
                    SkipProperty(property);
                }
            }
            // Tested once the whole record has been read, which covers file values that are not
            // finite and doubles turned into infinity.
            if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) {
                in.Fail(QStringLiteral("vertex %1 is not a finite number").arg(v + 1));
            }
            ticker.At(in.Offset(start));
        }
    }

    static bool FixedSize(const Element& element) {
        return std::none_of(element.properties.begin(), element.properties.end(),
                            [](const Property& property) { return property.list; });
    }

    // Binary vertices of one size: x, y and z at fixed offsets.
    void ReadFixedVertices(const Element& element) {
        // Without lists this is the exact size of a record, and the sum of the property sizes
        // below comes to the same number.
        const std::uint64_t stride = MinimumBytes(element, Format::LittleEndian);
        std::size_t offset[3] = {0, 0, 0};
        Type type[3] = {Type::Float32, Type::Float32, Type::Float32};
        std::size_t at = 0;
        // Finds each axis by adding up the sizes before it. For a uchar, a double x, a float y and
        // a float z the offsets are 1, 9 and 13 and the stride is 17.
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            const int index = static_cast<int>(p);
            const int axis = index == layout.x ? 0 : index == layout.y ? 1 : index == layout.z ? 2 : -1;
            if (axis >= 0) {
                offset[axis] = at;
                type[axis] = element.properties[p].type;
            }
            at += SizeOf(element.properties[p].type);
        }
        // Checks and consumes all records at once, so the loop below can read from `record`
        // without testing for the end.
        const unsigned char* record = in.Take(element.count, stride);
        // The doubles are kept only if some axis is stored as one. An empty `exact` tells
        // CollapsedByRounding that nothing was rounded.
        if (std::find(type, type + 3, Type::Float64) != type + 3) {
            exact.resize(vertices.size());
        }
        float* out = vertices.data();
        for (std::uint64_t v = 0; v < element.count; ++v, record += stride, out += 3) {
            for (int k = 0; k < 3; ++k) {
                out[k] = Source::CoordinateAt(record + offset[k], type[k]);
                if (!exact.empty()) {
                    // Float axes of a mixed vertex are stored too, so that comparing two vertices
                    // in `exact` covers the three axes.
                    exact[3 * v + k] = Source::ValueAt(record + offset[k], type[k]);
                }
            }
            if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) {
                in.Fail(QStringLiteral("vertex %1 is not a finite number").arg(v + 1));
            }
        }
        ticker.At(in.Offset(start));
    }

    // Binary faces that hold their index list alone, the usual form, read without a per-value dispatch.
    template <typename Count, typename Index> void ReadListFaces(const Element& element) {
        const std::uint64_t vertexCount = vertices.size() / 3;
        // Floats of `soup` filled so far. The vector itself is kept larger and trimmed at the end,
        // which saves growing it for each triangle.
        std::size_t used = 0;
        for (std::uint64_t f = 0; f < element.count; ++f) {
            in.At("face", f);
            const unsigned char* at = in.Take(1, sizeof(Count));
            // The cast gives a signed count type its sign, so the byte FF read as Int8 is -1 and
            // falls under the test below.
            const auto count = static_cast<Count>(Source::template LoadAt<sizeof(Count)>(at));
            if (count < 3) {
                in.Fail(QStringLiteral("face %1 has %2 corners; a face needs three at least")
                            .arg(f + 1)
                            .arg(static_cast<std::int64_t>(count)));
            }
            // The whole list must fit in what is left before its first index is read, so a huge
            // count fails here and not in the loop.
            const unsigned char* list = in.Take(static_cast<std::uint64_t>(count), sizeof(Index));
            const float* corner[3] = {nullptr, nullptr, nullptr};
            std::size_t number[3] = {0, 0, 0};
            for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(count); ++k) {
                const auto index =
                    static_cast<Index>(Source::template LoadAt<sizeof(Index)>(list + k * sizeof(Index)));
                // The first test matters for signed index types; it has to come before the cast,
                // which would turn -1 into a huge number.
                if (index < 0 || static_cast<std::uint64_t>(index) >= vertexCount) {
                    in.Fail(QStringLiteral(
                                "face %1 refers to vertex %2, but the file has %3 vertices (numbered from 0)")
                                .arg(f + 1)
                                .arg(static_cast<std::int64_t>(index))
                                .arg(vertexCount));
                }
                // Slot 0 holds the first corner, slot 1 the previous one and slot 2 the newest.
                // The pointers stay valid because `vertices` does not grow while faces are read.
                corner[k < 2 ? k : 2] = &vertices[3 * static_cast<std::size_t>(index)];
                number[k < 2 ? k : 2] = static_cast<std::size_t>(index);
                if (k >= 2 && !CollapsedByRounding(number[0], number[1], number[2])) {
                    // Needed when polygons give more triangles than there are faces. The size
                    // doubles, starting from at least 1024 triangles or 9216 floats.
                    if (used + 9 > soup.size()) {
                        soup.resize(std::max<std::size_t>(2 * soup.size(), 9 * 1024));
                    }
                    float* out = soup.data() + used;
                    std::memcpy(out, corner[0], 12);
                    std::memcpy(out + 3, corner[1], 12);
                    std::memcpy(out + 6, corner[2], 12);
                    used += 9;
                }
                if (k >= 2) {
                    // Makes the newest corner the previous one, also when the triangle was left
                    // out. Corners 0 1 2 3 thus give the triangles 0 1 2 and 0 2 3.
                    corner[1] = corner[2];
                    number[1] = number[2];
                }
            }
            ticker.At(in.Offset(start));
        }
        // Cuts off the room that was not used, which would otherwise be taken for triangles of
        // zeros.
        soup.resize(used);
    }

    // Chooses the count and index types once for the whole element, which gives ReadListFaces one
    // of 6 x 6 = 36 forms. False would mean a floating-point type, which ReadHeader refuses for
    // counts and Locate for indices.
    bool ReadFastFaces(const Element& element, std::size_t expected) {
        const Property& list = element.properties.front();
        soup.resize(expected * 9);
        return WithIntegerType(list.count, [&](auto count) {
            return WithIntegerType(list.type, [&](auto index) {
                ReadListFaces<decltype(count), decltype(index)>(element);
                return true;
            });
        });
    }

    void ReadFaces(const Element& element) {
        const Property& list = element.properties[static_cast<std::size_t>(layout.corners)];
        // Every face that makes a triangle takes a count and three indices at least.
        const std::uint64_t smallest =
            header.format == Format::Ascii ? 8 : SizeOf(list.count) + 3 * SizeOf(list.type);
        // The count in the header is only a claim, so the room is also limited by the body. With a
        // uchar count and int indices a face takes 1 + 12 = 13 bytes, and 1300 bytes allow for 100
        // faces at most.
        const auto expected =
            static_cast<std::size_t>(std::min<std::uint64_t>(element.count, bodyBytes / smallest));
        if constexpr (Source::kBinary) {
            // The fast path assumes that nothing stands between one index list and the next, hence
            // the single property.
            if (element.properties.size() == 1 && ReadFastFaces(element, expected)) {
                return;
            }
        }
        soup.reserve(expected * 9);
        const std::uint64_t vertexCount = vertices.size() / 3;
        for (std::uint64_t f = 0; f < element.count; ++f) {
            in.At("face", f);
            for (std::size_t p = 0; p < element.properties.size(); ++p) {
                const Property& property = element.properties[p];
                // Other properties have to be read past in their place, or the next value would be
                // taken from the wrong position.
                if (static_cast<int>(p) != layout.corners) {
                    SkipProperty(property);
                    continue;
                }
                const std::int64_t count = in.Integer(property.count, "corner count");
                // Also refuses negative counts, so the loop and the fan below work with three
                // corners at least.
                if (count < 3) {
                    in.Fail(QStringLiteral("face %1 has %2 corners; a face needs three at least")
                                .arg(f + 1)
                                .arg(count));
                }
                corners.clear();
                for (std::int64_t k = 0; k < count; ++k) {
                    const std::int64_t index = in.Integer(property.type, "vertex index");
                    if (index < 0 || static_cast<std::uint64_t>(index) >= vertexCount) {
                        in.Fail(QStringLiteral(
                                    "face %1 refers to vertex %2, but the file has %3 vertices (numbered "
                                    "from 0)")
                                    .arg(f + 1)
                                    .arg(index)
                                    .arg(vertexCount));
                    }
                    corners.push_back(static_cast<std::size_t>(index));
                }
                // Splits the polygon into a fan around its first corner: corners 7 8 9 10 become 7
                // 8 9 and 7 9 10. The split follows the order of the corners and does not look at
                // the shape.
                for (std::size_t k = 2; k < corners.size(); ++k) {
                    if (!CollapsedByRounding(corners[0], corners[k - 1], corners[k])) {
                        for (const std::size_t v : {corners[0], corners[k - 1], corners[k]}) {
                            soup.insert(soup.end(), &vertices[3 * v], &vertices[3 * v + 3]);
                        }
                    }
                }
            }
            ticker.At(in.Offset(start));
        }
    }

    // A face with two corners that are apart in the file's doubles but one point in single
    // precision has no area once read: it is left out, as the cut leaves it out of its own mesh, so
    // that the surface stays closed. Corners at one point in the file itself stay a fault to report.
    bool CollapsedByRounding(std::size_t a, std::size_t b, std::size_t c) const {
        if (exact.empty()) {
            return false;
        }
        // True only when the points are equal as floats and differ as doubles: 1.0 and 1.00000001
        // both round to 1.0f and count as joined, while two equal doubles do not.
        const auto joined = [this](std::size_t p, std::size_t q) {
            const float* u = &vertices[3 * p];
            const float* v = &vertices[3 * q];
            const double* x = &exact[3 * p];
            const double* y = &exact[3 * q];
            return u[0] == v[0] && u[1] == v[1] && u[2] == v[2] && (x[0] != y[0] || x[1] != y[1] || x[2] != y[2]);
        };
        return joined(a, b) || joined(b, c) || joined(c, a);
    }

    // Passes over an element the surface does not need: at once where the source can tell its
    // size, otherwise value by value. An element without properties has no data, whatever its
    // count.
    void Skip(const Element& element) {
        if (element.properties.empty() || in.SkipFixed(element)) {
            return;
        }
        for (std::uint64_t i = 0; i < element.count; ++i) {
            in.At("element", i);
            for (const Property& property : element.properties) {
                SkipProperty(property);
            }
            ticker.At(in.Offset(start));
        }
    }

    void SkipProperty(const Property& property) {
        if (!property.list) {
            in.Skip(property.type);
            return;
        }
        // The count must be read even though the list is not wanted, as it alone tells how much to
        // pass over. A signed count type can make it negative, which has to be refused before the
        // cast to unsigned.
        const std::int64_t count = in.Integer(property.count, "list count");
        if (count < 0) {
            in.Fail(QStringLiteral("a list with %1 entries").arg(count));
        }
        in.SkipList(static_cast<std::uint64_t>(count), property.type);
    }

    Source& in;
    const Header& header;
    const Layout& layout;
    ProgressTicker ticker;
    const unsigned char* start;
    std::size_t bodyBytes;
    // Three floats per vertex, complete before the first face is read and unchanged afterwards.
    std::vector<float> vertices;
    std::vector<double> exact; // the vertices as the file holds them, when it holds doubles
    // Nine floats per triangle, in the order of the faces.
    std::vector<float> soup;
    // Corner indices of the current face on the general path, kept as a member so that its storage
    // is reused.
    std::vector<std::size_t> corners;
};

// Takes the source as a temporary of the caller, which lives until this call has returned and so
// outlasts the reader that refers to it.
template <typename Source>
std::vector<float> ReadBody(Source&& in, const Header& header, const Layout& layout,
                            const ReadProgress& progress, std::string_view bytes, const QString& name) {
    NonSurface held;
    BodyReader<Source> reader(in, header, layout, progress, bytes);
    return TakeTriangles(reader.Read(held), name, held);
}

} // namespace

// The order of the steps matters: the header gives the offset of the body, CheckCounts tests the
// claimed counts before BodyReader allocates by them, and Locate finds the properties that
// BodyReader indexes without further checks.
std::vector<float> ReadPly(std::string_view bytes, const QString& name, const ReadProgress& progress) {
    if (bytes.empty()) {
        throw MeshFileError(name, QStringLiteral("is empty"));
    }
    const Header header = ReadHeader(bytes, name);
    const std::string_view body = bytes.substr(header.bodyOffset);
    CheckCounts(header, body.size(), name);
    const Layout layout = Locate(header, name);
    switch (header.format) {
    case Format::Ascii:
        return ReadBody(AsciiSource(body, name, header.bodyLine), header, layout, progress, bytes, name);
    case Format::LittleEndian:
        return ReadBody(BinarySource<false>(body, name), header, layout, progress, bytes, name);
    case Format::BigEndian:
        // Big endian leaves the switch for the return below, so the function ends in a return for
        // each format.
        break;
    }
    return ReadBody(BinarySource<true>(body, name), header, layout, progress, bytes, name);
}

// Gives every triangle three vertices of its own, so nothing is welded. The data takes 3 x 12
// bytes of vertices and 1 + 3 x 4 bytes of face per triangle, 49 together.
void WritePly(MeshOutput& out, const std::vector<float>& soup) {
    const std::size_t triangles = soup.size() / 9;
    out.Text("ply\nformat binary_little_endian 1.0\ncomment written by osteotomy\nelement vertex ");
    out.Unsigned(triangles * 3);
    out.Text("\nproperty float x\nproperty float y\nproperty float z\nelement face ");
    out.Unsigned(triangles);
    out.Text("\nproperty list uchar int vertex_indices\nend_header\n");
    // The soup already lists x, y and z of one corner after another, which is just the order of
    // the vertex data.
    for (const float value : soup) {
        out.Float(value);
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        const unsigned char three = 3;
        out.Bytes(&three, 1);
        for (std::size_t k = 0; k < 3; ++k) {
            // Triangle t = 2 refers to vertices 6, 7 and 8. The header declares the indices as
            // signed int, and the limit in the format table keeps them within it.
            out.LittleEndian32(static_cast<std::uint32_t>(3 * t + k));
        }
    }
}

// Writes shared vertices as they are given, 24 bytes each, and 13 bytes per triangle. It checks
// nothing itself: WriteDoublePly has tested the values and the vertex numbers before.
void WritePlyDouble(MeshOutput& out, const std::vector<double>& vertices, const std::vector<std::uint32_t>& triangles) {
    out.Text("ply\nformat binary_little_endian 1.0\ncomment written by osteotomy\nelement vertex ");
    out.Unsigned(vertices.size() / 3);
    out.Text("\nproperty double x\nproperty double y\nproperty double z\nelement face ");
    out.Unsigned(triangles.size() / 3);
    out.Text("\nproperty list uchar int vertex_indices\nend_header\n");
    for (const double value : vertices) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        // Low half first, then the high one, gives the eight bytes in little-endian order: 1.0 is
        // 3FF0000000000000 and goes out as 00 00 00 00 00 00 F0 3F.
        out.LittleEndian32(static_cast<std::uint32_t>(bits));
        out.LittleEndian32(static_cast<std::uint32_t>(bits >> 32));
    }
    // Here t counts vertex numbers, not triangles, and moves by three; the list has to consist of
    // whole triples.
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const unsigned char three = 3;
        out.Bytes(&three, 1);
        for (std::size_t k = 0; k < 3; ++k) {
            out.LittleEndian32(triangles[t + k]);
        }
    }
}

} // namespace Kol::MeshIO
