// Mesh files: triangles come back as written, in order, bit for bit, and text numbers as the nearest
// float; damaged or hostile files are refused with the file's name and what is wrong, and a failed
// write leaves the old file.

#include "MeshFile.h"
#include "MeshReader.h"
#include "support/Meshes.h"
#include <Platform.h>

#include <Model/COM/NMR_DLLInterfaces.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using Kol::MeshIO::MeshFile;
using Kol::MeshIO::MeshFileError;
using Kol::MeshIO::MeshReader;

// lib3mf's reader, with which the tests read 3MF packages back (the tool only writes them), leaves
// a few hundred bytes of its ZIP library's state behind on every read.
#if defined(__GNUC__)
#define KOL_VISIBLE __attribute__((visibility("default")))
#else
#define KOL_VISIBLE
#endif
// LeakSanitizer's runtime finds this hook by its plain name, so it needs C linkage and must stay
// visible even in a build that hides symbols by default. The returned line drops leaks whose
// allocation stack passes through libzip.so; leaks elsewhere are still reported.
extern "C" KOL_VISIBLE const char* __lsan_default_suppressions() {
    return "leak:libzip.so\n";
}
#undef KOL_VISIBLE

namespace {

class MeshFileTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // WriteOnly truncates, so earlier content is replaced. The file is closed when the function
    // returns, before a test reads it.
    void WriteBytes(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file and an empty one both give an empty array, so a comparison with known
    // non-empty content also proves that the file exists.
    static QByteArray ReadBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Corners a welding or reordering reader would change: a repeated triangle, shared
    // corners, a degenerate triangle and values with many significant digits.
    static std::unique_ptr<MStlBase> AwkwardMesh() {
        // Four triangles of the tetrahedron and the four added below make eight. The corner -0.0f
        // compares equal to 0.0f, so only a comparison of bits notices a lost sign.
        auto mesh = KolTest::MakeTetrahedron(7.3f);
        const MStlHybrid::Vertex a(0.1f, -1e-7f, 3.3333333f), b(123456.78f, 0.5f, -2.25f),
            c(-0.0f, 1e-30f, 42.f);
        mesh->hybrid->AddTriangle(a, b, c);
        mesh->hybrid->AddTriangle(a, b, c);
        // The same triangle started from another corner: a reader that normalised the starting
        // corner would change it.
        mesh->hybrid->AddTriangle(c, a, b);
        mesh->hybrid->AddTriangle(a, a, b);
        return mesh;
    }

    // Each test has its own fixture and so its own directory, which is removed with its contents
    // when the test ends.
    QTemporaryDir dir;
};

// Only MeshFileError is turned into text. Any other exception passes through and fails the test,
// so an error of the wrong type is not mistaken for a refusal.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const MeshFileError& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST_F(MeshFileTest, WriteThenRead_EachFormat_SameTrianglesInTheSameOrderBitForBit) {
    const auto mesh = AwkwardMesh();
    // The upper-case name checks that the suffix is matched without regard to case.
    for (const char* name : {"cut.stl", "CUT.STL", "cut.ply", "cut.obj"}) {
        SCOPED_TRACE(name);
        MeshFile::Write(Path(name), *mesh);
        const auto read = MeshFile::Read(Path(name));
        EXPECT_TRUE(read->hybrid->IsBitwiseEqual(*mesh->hybrid));
    }
}

TEST_F(MeshFileTest, Write_3mf_OnePackageInMillimetresWithTheTrianglesOnSharedCorners) {
    const auto mesh = KolTest::MakeTetrahedron(7.3f);
    MeshFile::Write(Path("guide.3MF"), *mesh);
    // Read back by the 3MF library itself.
    NMR::PLib3MFModel* model = nullptr;
    NMR::PLib3MFModelReader* reader = nullptr;
    NMR::PLib3MFModelResourceIterator* objects = nullptr;
    NMR::PLib3MFModelResource* object = nullptr;
    // The calls of this interface return 0 on success.
    ASSERT_EQ(NMR::lib3mf_createmodel(&model), 0);
    ASSERT_EQ(NMR::lib3mf_model_queryreader(model, "3mf", &reader), 0);
    ASSERT_EQ(NMR::lib3mf_reader_readfromfileutf8(reader, Path("guide.3MF").toUtf8().constData()), 0);
    DWORD unit = 0;
    ASSERT_EQ(NMR::lib3mf_model_getunit(model, &unit), 0);
    EXPECT_EQ(unit, static_cast<DWORD>(NMR::MODELUNIT_MILLIMETER));
    ASSERT_EQ(NMR::lib3mf_model_getmeshobjects(model, &objects), 0);
    BOOL more = false;
    // The iterator starts before the first object, so it has to be moved once before the current
    // object can be asked for.
    ASSERT_EQ(NMR::lib3mf_resourceiterator_movenext(objects, &more), 0);
    ASSERT_TRUE(more);
    ASSERT_EQ(NMR::lib3mf_resourceiterator_getcurrent(objects, &object), 0);
    DWORD vertices = 0, triangles = 0;
    NMR::lib3mf_meshobject_getvertexcount(object, &vertices);
    NMR::lib3mf_meshobject_gettrianglecount(object, &triangles);
    // Four triangles have twelve corners, but the tetrahedron has just four points, so equal
    // corners must have been joined in the package.
    EXPECT_EQ(vertices, 4u);
    // Fatal, because the loop below uses this count to index the source mesh, which has four
    // triangles.
    ASSERT_EQ(triangles, 4u);
    for (DWORD t = 0; t < triangles; ++t) {
        NMR::MODELMESHTRIANGLE triangle{};
        NMR::lib3mf_meshobject_gettriangle(object, t, &triangle);
        for (int k = 0; k < 3; ++k) {
            NMR::MODELMESHVERTEX vertex{};
            // Corners are reached through the triangle's indices, so the comparison also proves
            // that joining the points kept the order of triangles and corners.
            NMR::lib3mf_meshobject_getvertex(object, triangle.m_nIndices[k], &vertex);
            const auto expected = mesh->hybrid->GetTriangle(t)[static_cast<std::size_t>(k)];
            EXPECT_EQ(MStlHybrid::Vertex(vertex.m_fPosition[0], vertex.m_fPosition[1], vertex.m_fPosition[2]),
                      expected);
        }
    }
    ASSERT_EQ(NMR::lib3mf_resourceiterator_movenext(objects, &more), 0);
    EXPECT_FALSE(more) << "one object";
    // Each interface pointer obtained above is released once, the model last.
    for (NMR::PLib3MFBase* instance :
         {static_cast<NMR::PLib3MFBase*>(object), static_cast<NMR::PLib3MFBase*>(objects),
          static_cast<NMR::PLib3MFBase*>(reader), static_cast<NMR::PLib3MFBase*>(model)}) {
        NMR::lib3mf_release(instance);
    }
}

TEST_F(MeshFileTest, Write_Stl_BinaryStlOfTheTriangleCount) {
    const auto mesh = KolTest::MakeTetrahedron();
    MeshFile::Write(Path("cut.stl"), *mesh);
    const QByteArray bytes = ReadBytes(Path("cut.stl"));
    // An 80-byte header and a 4-byte count, then 50 bytes for each triangle: twelve floats and a
    // 2-byte attribute. Four triangles give 284 bytes.
    ASSERT_EQ(bytes.size(), 84 + 4 * 50);
    // Byte 80 is the lowest byte of the little-endian count, which is enough to hold 4.
    EXPECT_EQ(static_cast<unsigned char>(bytes[80]), 4u);
    EXPECT_FALSE(bytes.startsWith("solid")); // other readers would take it for ASCII
}

TEST_F(MeshFileTest, Read_AsciiStlAndPolygonObj_TrianglesInFileOrder) {
    WriteBytes(Path("two.stl"),
               "solid two\n"
               "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
               "facet normal 0 0 1\nouter loop\nvertex 5 5 5\nvertex 6 5 5\nvertex 5 6 5\nendloop\nendfacet\n"
               "endsolid two\n");
    const auto stl = MeshFile::Read(Path("two.stl"));
    ASSERT_EQ(stl->hybrid->GetTriangleCount(), 2u);
    // The second corner of the second facet; its expected position would be wrong if the facets
    // had changed places.
    EXPECT_EQ(stl->hybrid->GetTriangle(1)[1], MStlHybrid::Vertex(6.f, 5.f, 5.f));

    // A quad is split into two triangles that keep its corners.
    WriteBytes(Path("quad.obj"), "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nf 1 2 3 4\n");
    const auto obj = MeshFile::Read(Path("quad.obj"));
    ASSERT_EQ(obj->hybrid->GetTriangleCount(), 2u);
    EXPECT_EQ(obj->hybrid->GetTriangle(0)[0], MStlHybrid::Vertex(0.f, 0.f, 0.f));
}

TEST_F(MeshFileTest, Read_FileThatCannotBeRead_ErrorNamesTheFile) {
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    WriteBytes(Path("empty.ply"), "");
    WriteBytes(Path("mesh.xyz"), "v 0 0 0\n");
    WriteBytes(Path("guide.3mf"), "PK");
    // The first name is deliberately not created, and the second is a directory. The whole message
    // is compared, path included, so a change of wording in the reader has to be repeated here.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {{"missing.stl", "no such file"},
                 {"folder", "cannot be read"},
                 {"empty.ply", "is empty"},
                 {"mesh.xyz", "unknown mesh format; use .stl, .ply or .obj"},
                 {"guide.3mf", "3MF files are written, not read; read the mesh from .stl, .ply or .obj"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf([&] { MeshFile::Read(Path(c.name)); }),
                  Path(c.name).toStdString() + ": " + c.message);
    }
}

TEST_F(MeshFileTest, Write_VertexThatIsNotFinite_RefusedAndNothingWritten) {
    auto mesh = KolTest::MakeTetrahedron();
    // The tetrahedron holds four triangles, so this is the fifth, and the message counts from 1.
    mesh->hybrid->AddTriangle({0.f, 0.f, 0.f}, {1.f, std::numeric_limits<float>::quiet_NaN(), 0.f},
                              {0.f, 1.f, 0.f});
    for (const char* name : {"cut.stl", "cut.ply", "cut.obj"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorOf([&] { MeshFile::Write(Path(name), *mesh); }),
                  Path(name).toStdString() +
                      ": triangle 5 has a corner that is not a finite number; no mesh file "
                      "can hold it");
        // The corners must be checked before the target is created, or a refused mesh would leave
        // a file behind.
        EXPECT_FALSE(QFile::exists(Path(name)));
    }
}

TEST_F(MeshFileTest, Write_UnknownFormatOrUnwritablePath_ErrorAndTheOldFileStays) {
    const auto mesh = KolTest::MakeTetrahedron();
    EXPECT_NE(ErrorOf([&] { MeshFile::Write(Path("cut.xyz"), *mesh); }).find("unknown mesh format"),
              std::string::npos);
    EXPECT_FALSE(QFile::exists(Path("cut.xyz")));

    // A regular file stands where the path needs a directory. Opening "file/cut.stl" then fails
    // whatever rights the user has, which a read-only directory would not ensure for root.
    WriteBytes(Path("file"), "previous");
    EXPECT_NE(ErrorOf([&] {
                  MeshFile::Write(Path("file") + QStringLiteral("/cut.stl"), *mesh);
              }).find("cannot be opened for writing"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(Path("file")), QByteArray("previous"));
}

TEST_F(MeshFileTest, Write_DiskFullHalfway_ErrorAndTheOldFileStays) {
    const auto small = KolTest::MakeTetrahedron();
    // Both fit the file device's write buffer, so the failing write is the final flush.
    const auto large = KolTest::MakeClosedSphere(120);
    for (const char* name : {"cut.stl", "cut.ply", "cut.obj"}) {
        SCOPED_TRACE(name);
        // Written before the limit applies, to give the failing write an old file to preserve.
        MeshFile::Write(Path(name), *small);
        const QByteArray before = ReadBytes(Path(name));
        std::string message;
        {
            // The limit lasts only for this block, so reading the file back and the next format's
            // first write are not affected by it.
            const Kol::Platform::FileSizeLimit limit(1024);
            if (!limit.Active()) {
                GTEST_SKIP() << "this system has no file size limit";
            }
            message = ErrorOf([&] { MeshFile::Write(Path(name), *large); });
        }
        EXPECT_NE(message.find(Path(name).toStdString() + ": cannot be written"), std::string::npos)
            << message;
        EXPECT_EQ(ReadBytes(Path(name)), before);
    }
    // One file for each of the three formats. A temporary file left over from a failed write would
    // raise the count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

// Readers on bytes in memory: hand-made files of every form the readers take, damaged and hostile
// files with the message each gets, exact numbers, and every truncation of valid files.
namespace {

// Binary data for hand-made files, in either byte order.
class Bytes {
public:
    explicit Bytes(std::string text = {}, bool bigEndian = false)
        : data(std::move(text))
        , big(bigEndian) {}
    // The type of the argument decides how many bytes are written: Put(0) writes four, Put('a')
    // and a std::uint8_t write one. The reversal for big-endian output assumes a little-endian
    // host, where std::uint16_t{0x0102} becomes 02 01, or 01 02 when big is set.
    template <typename T> Bytes& Put(T value) {
        char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            data += raw[big ? sizeof(T) - 1 - i : i];
        }
        return *this;
    }
    Bytes& Floats(const std::vector<float>& values) {
        for (const float v : values) {
            Put(v);
        }
        return *this;
    }
    std::string data;

private:
    bool big;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A binary STL of the soup; the count may claim another number of triangles.
std::string BinaryStl(const std::vector<float>& soup, std::string header = "",
                      std::uint32_t count = std::numeric_limits<std::uint32_t>::max()) {
    // Padded with zeros or cut to the fixed 80 bytes, so that the count always starts at byte 80.
    header.resize(80, '\0');
    Bytes out(header);
    // The largest 32-bit value means "use the real count" and so cannot itself be claimed. The
    // case with a huge count uses 0xfffffffe, one less, for that reason.
    out.Put(count == std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(soup.size() / 9)
                                                               : count);
    // Nine floats make a triangle; leftover values that do not fill one are not written. Each
    // round adds 12 bytes of normal, 36 of corners and 2 of attribute.
    for (std::size_t t = 0; t + 9 <= soup.size(); t += 9) {
        out.Floats({0.f, 0.f, 1.f});
        out.Floats(std::vector<float>(soup.begin() + static_cast<std::ptrdiff_t>(t),
                                      soup.begin() + static_cast<std::ptrdiff_t>(t + 9)));
        out.Put(std::uint16_t{0});
    }
    return out.data;
}

const std::vector<float> kTriangle{0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f};
const std::vector<float> kTwoTriangles{0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f,
                                       5.f, 5.f, 5.f, 6.f, 5.f, 5.f, 5.f, 6.f, 5.f};
// The square 0-1-2-3 fanned from corner 0.
const std::vector<float> kSquare{0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 2.f, 3.f, 0.f,
                                 0.f, 0.f, 0.f, 2.f, 3.f, 0.f, 0.f, 3.f, 0.f};
// The square's two triangles and a third whose first two corners are the same point. It is the
// result expected from DoubleSquarePly, where one face of that kind is kept and another is left
// out.
const std::vector<float> kSquareAndFlat{0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 2.f, 3.f, 0.f, 0.f, 0.f, 0.f, 2.f, 3.f,
                                        0.f, 0.f, 3.f, 0.f, 2.f, 0.f, 0.f, 2.f, 0.f, 0.f, 2.f, 3.f, 0.f};

const char* const kAsciiFacet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                "endloop\nendfacet\n";

std::string PlyHeader(const char* format, const std::string& elements) {
    return std::string("ply\nformat ") + format + " 1.0\ncomment hand-made\n" + elements + "end_header\n";
}

// A binary PLY of the square with double vertices, extra properties, a list in another element.
std::string BinarySquarePly(bool big) {
    // Nothing here sits where a simple layout would have it: a colour byte splits the coordinates,
    // each vertex ends in a list, and the faces begin with another property. The reader has to
    // step over the values it does not use by their declared sizes.
    Bytes out(PlyHeader(big ? "binary_big_endian" : "binary_little_endian",
                        "element vertex 4\nproperty double x\nproperty uchar red\nproperty double y\n"
                        "property double z\nproperty list uchar float uv\n"
                        "element face 1\nproperty short flags\nproperty list ushort uint vertex_indices\n"
                        "element material 2\nproperty list int char name\nproperty float shine\n"),
              big);
    const double corners[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
    for (const auto& c : corners) {
        // The order and types must follow the header exactly: 8 + 1 + 8 + 8 bytes, then a list of
        // a 1-byte count and two 4-byte floats, 34 bytes for each vertex.
        out.Put(c[0]).Put(std::uint8_t{200}).Put(c[1]).Put(c[2]).Put(std::uint8_t{2}).Put(0.5f).Put(0.25f);
    }
    // The flags come before the index list, so the list does not start at the beginning of the
    // face.
    out.Put(std::int16_t{-1}).Put(std::uint16_t{4});
    for (std::uint32_t i = 0; i < 4; ++i) {
        out.Put(i);
    }
    // The last element follows the faces. Its lists have three characters and none, so its two
    // rows differ in size and the second shows that an empty list is accepted.
    out.Put(std::int32_t{3}).Put('a').Put('b').Put('c').Put(1.f);
    out.Put(std::int32_t{0}).Put(2.f);
    return out.data;
}

// A binary PLY of the square in the usual form: vertices of one size, faces of the index list alone.
std::string PlainSquarePly(bool big, const std::vector<std::uint32_t>& indices = {4, 0, 1, 2, 3},
                           float firstX = 0.f) {
    // The y coordinate is a double between two floats and a single byte ends the row, so a vertex
    // takes 4 + 8 + 4 + 1 = 17 bytes and many values are not aligned in memory.
    Bytes out(
        PlyHeader(
            big ? "binary_big_endian" : "binary_little_endian",
            "element vertex 4\nproperty float x\nproperty double y\nproperty float z\nproperty uchar red\n"
            "element face 1\nproperty list ushort uint vertex_indices\n"),
        big);
    const float corners[4][3] = {{firstX, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}};
    for (const auto& c : corners) {
        // The braces widen y to a double, and Put then writes the eight bytes that the header
        // declares.
        out.Put(c[0]).Put(double{c[1]}).Put(c[2]).Put(std::uint8_t{7});
    }
    // The first number is the corner count the file claims and the others are written as given, so
    // the two may disagree. {5, 0, 1, 2, 3} claims five corners but supplies four, and the file
    // ends inside the face.
    out.Put(static_cast<std::uint16_t>(indices[0]));
    for (std::size_t i = 1; i < indices.size(); ++i) {
        out.Put(indices[i]);
    }
    return out.data;
}

// The square in doubles, with a triangle whose corners 1 and 4 are apart in the file but one
// point in single precision (left out), and one whose corners 1 and 5 are one point in the file
// itself (kept, for the checks to name); `flags` puts a property after each face's list.
std::string DoubleSquarePly(bool flags) {
    Bytes out(PlyHeader("binary_little_endian",
                        std::string("element vertex 6\nproperty double x\nproperty double y\nproperty double z\n"
                                    "element face 3\nproperty list uchar uint vertex_indices\n") +
                            (flags ? "property uchar flags\n" : "")),
              false);
    // Doubles near 2 lie about 4e-16 apart, floats about 2e-7, so corner 4 differs from corner 1
    // in the file but becomes 2 once rounded to a float.
    const double corners[6][3] = {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {2 + 1e-12, 0, 0}, {2, 0, 0}};
    for (const auto& c : corners) {
        out.Put(c[0]).Put(c[1]).Put(c[2]);
    }
    // The square gives two triangles. {1, 4, 2} collapses only through rounding and is dropped,
    // while {1, 5, 2} was already flat in the file and stays, which leaves three.
    const std::vector<std::vector<std::uint32_t>> faces{{0, 1, 2, 3}, {1, 4, 2}, {1, 5, 2}};
    for (const auto& face : faces) {
        out.Put(static_cast<std::uint8_t>(face.size()));
        for (const std::uint32_t v : face) {
            out.Put(v);
        }
        if (flags) {
            out.Put(std::uint8_t{1});
        }
    }
    return out.data;
}

std::string AsciiSquarePly() {
    // The element "nothing" has no properties, so its enormous count takes up no data and must be
    // accepted without stepping through its items. The vertex rows end in lists of different
    // lengths: "2 0 0 2 7 -7" is a point followed by a list of two. "+2" checks the leading plus
    // sign, and the final 0.5 is a face property after the index list.
    return PlyHeader("ascii",
                     "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                     "property list uchar int extra\n"
                     "element nothing 9223372036854775807\n"
                     "element face 1\nproperty list uchar int vertex_indices\nproperty float quality\n") +
           "0 0 0 0\n2 0 0 2 7 -7\n+2 3 0 0\n0 3 0 1 5\n4 0 1 2 3 0.5\n";
}

// The suffix of the name chooses the reader, and the tests also use the name as the label expected
// in messages. The triangles are nine floats each, in file order.
struct GoodCase {
    const char* name;
    std::string bytes;
    std::vector<float> triangles;
};

const std::vector<GoodCase>& GoodCases() {
    // Built on the first call and then shared by the reading test, the truncation test and the
    // seed corpus, so a case added here reaches all three. In the last OBJ case the corner -1
    // means the latest vertex, which is number 4, so its face is the same square.
    static const std::vector<GoodCase> cases{
        // STL
        {"binary.stl", BinaryStl(kTwoTriangles), kTwoTriangles},
        {"binary-header-starts-with-solid.stl", BinaryStl(kTriangle, "solid but binary"), kTriangle},
        {"ascii.stl",
         std::string("solid two\n") + kAsciiFacet +
             "facet normal nan nan nan\nouter loop\nvertex 5 5 5\nvertex 6 5 5\nvertex 5 6 5\n"
             "endloop\nendfacet\nendsolid two\n",
         kTwoTriangles},
        {"empty-solid-beside-a-good-one.stl",
         std::string("solid empty\nendsolid empty\nSOLID good\r\n") + kAsciiFacet + "ENDSOLID good\r\n",
         kTriangle},
        {"ascii-quad-facet.stl",
         "solid q\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 2 0 0\n   vertex 2 3 0\n"
         "   vertex 0 3 0\n  endloop\n endfacet\nendsolid q",
         kSquare},
        // PLY
        {"ascii.ply", AsciiSquarePly(), kSquare},
        {"binary-little-endian.ply", BinarySquarePly(false), kSquare},
        {"binary-big-endian.ply", BinarySquarePly(true), kSquare},
        {"binary-little-endian-usual-form.ply", PlainSquarePly(false), kSquare},
        {"binary-big-endian-usual-form.ply", PlainSquarePly(true), kSquare},
        {"double-corners-joined-by-rounding.ply", DoubleSquarePly(false), kSquareAndFlat},
        {"double-corners-joined-by-rounding-face-flags.ply", DoubleSquarePly(true), kSquareAndFlat},
        // OBJ
        {"triangle.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", kTriangle},
        {"forms-and-relative-indices.obj",
         "# a comment\nmtllib cut.mtl\no cut\nv 0 0 0 1\nv 2 0 0\nvt 0 0\nvn 0 0 1\ng side\nusemtl bone\ns "
         "off\n"
         "v 2 3 0 0.5 0.5 0.5\nv 0 3 0\nf 1/1/1 2//1 3/1 -1\r\n",
         kSquare},
    };
    return cases;
}

struct BadCase {
    const char* name;
    std::string bytes;
    const char* message; // what follows "<name>: "
};

// Only the first match is changed: in the vertex element, "3" is the vertex count. If the text is
// not found, std::string::replace throws std::out_of_range, so a mistyped pattern cannot quietly
// leave a damaged case undamaged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

const std::vector<BadCase>& BadCases() {
    const std::string facet = kAsciiFacet;
    const std::string triangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
    const std::string points = "0 0 0\n1 0 0\n0 1 0\n";
    // The sizes in the STL messages are 84 + 50 × count: 16 triangles need 884 bytes, and the
    // single one present gives 134. For 4294967294 triangles the sum is 214748364784, which does
    // not fit in 32 bits, so the reader must compute it in a wider type. Offsets in elements count
    // from 1 in the messages, but PLY vertex indices count from 0: with four vertices, index 4 is
    // already out of range.
    static const std::vector<BadCase> cases{
        // STL
        {"truncated.stl", BinaryStl(kTriangle, "", 16),
         "truncated binary STL: the header claims 16 triangles (884 bytes), but the file has 134 bytes"},
        {"huge-count.stl", BinaryStl(kTriangle, "", 0xfffffffe),
         "truncated binary STL: the header claims 4294967294 triangles (214748364784 bytes), but the file "
         "has 134 "
         "bytes"},
        {"longer-than-its-count.stl", BinaryStl(kTwoTriangles, "", 1),
         "not a binary STL: the header claims 1 triangles (134 bytes), but the file has 184 bytes"},
        {"binary-starting-with-solid-truncated.stl", BinaryStl(kTriangle, "solid x", 2),
         "truncated binary STL: the header claims 2 triangles (184 bytes), but the file has 134 bytes"},
        {"short.stl", "a surgeon's note",
         "not an STL file: too short for binary STL (16 bytes, the header alone takes 84) and not ASCII STL "
         "(no "
         "'solid')"},
        {"nan.stl", BinaryStl({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, kNaN, 0, 0, 1, 0}),
         "triangle 2 has a corner that is not a finite number"},
        {"no-triangles.stl", BinaryStl({}), "holds no triangles"},
        {"empty-solid.stl", "solid a\nendsolid a\n", "holds no triangles"},
        {"ascii-nan.stl", "solid a\n" + Replace(facet, "vertex 1 0 0", "vertex 1 nan 0"),
         "line 5: vertex coordinate 'nan' is not a finite number"},
        {"ascii-overflow.stl", "solid a\n" + Replace(facet, "vertex 1 0 0", "vertex 1e39 0 0"),
         "line 5: vertex coordinate '1e39' is out of the range of a float"},
        {"ascii-decimal-comma.stl", "solid a\n" + Replace(facet, "vertex 1 0 0", "vertex 0,5 0 0"),
         "line 5: vertex coordinate '0,5' is not a number"},
        {"ascii-truncated.stl", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n",
         "line 5: expected 'vertex' or 'endloop', found the end of the file"},
        {"ascii-without-endsolid.stl", "solid a\n" + facet,
         "line 9: expected 'facet' or 'endsolid', found the end of the file"},
        {"ascii-two-corners.stl", "solid a\n" + Replace(facet, "vertex 0 1 0\n", ""),
         "line 6: a facet with fewer than three vertices"},
        // PLY
        {"not-ply.ply", "plx\nformat ascii 1.0\nend_header\n",
         "not a PLY file (it does not begin with a 'ply' line)"},
        {"unknown-format.ply", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "line 2: unknown PLY format 'binary_middle_endian'"},
        {"unknown-version.ply", "ply\nformat ascii 2.0\nend_header\n",
         "line 2: unsupported PLY version '2.0'"},
        {"unknown-type.ply", PlyHeader("ascii", "element vertex 1\nproperty float128 x\n"),
         "line 5: unknown property type 'float128'"},
        {"float-list-count.ply",
         PlyHeader("ascii", "element face 1\nproperty list float int vertex_indices\n"),
         "line 5: a list's count type must be an integer type, not 'float'"},
        {"no-end-header.ply",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\nproperty float x\n"
         "property float y\nproperty float z\n",
         "the header has no 'end_header' line"},
        {"huge-vertex-count.ply",
         Bytes(PlyHeader("binary_little_endian", Replace(vertices, "3", "4000000000")))
             .Floats(kTriangle)
             .data,
         "line 4: the header claims 4000000000 vertices, more than the 36 bytes after the header can hold"},
        {"huge-element-count.ply", PlyHeader("ascii", "element edge 99999999999\nproperty int a\n") + "1\n",
         "line 4: the header claims 99999999999 'edge' elements, more than the 2 bytes after the header can "
         "hold"},
        {"huge-list.ply",
         Bytes(PlyHeader("binary_little_endian", vertices + Replace(faces, "uchar int", "uint int")))
             .Floats(kTriangle)
             .Put(std::uint32_t{0xffffffff})
             .Put(0)
             .data,
         "truncated: the file ends inside face 1"},
        {"usual-form-index-out-of-range.ply", PlainSquarePly(false, {3, 0, 1, 4}),
         "face 1 refers to vertex 4, but the file has 4 vertices (numbered from 0)"},
        {"usual-form-two-corner-face.ply", PlainSquarePly(true, {2, 0, 1}),
         "face 1 has 2 corners; a face needs three at least"},
        {"usual-form-truncated-face.ply", PlainSquarePly(false, {5, 0, 1, 2, 3}),
         "truncated: the file ends inside face 1"},
        {"usual-form-nan.ply", PlainSquarePly(true, {4, 0, 1, 2, 3}, kNaN),
         "vertex 1 is not a finite number"},
        {"index-out-of-range.ply", PlyHeader("ascii", vertices + faces) + points + "3 0 1 7\n",
         "line 14: face 1 refers to vertex 7, but the file has 3 vertices (numbered from 0)"},
        {"negative-index.ply", PlyHeader("ascii", vertices + faces) + points + "3 0 1 -1\n",
         "line 14: face 1 refers to vertex -1, but the file has 3 vertices (numbered from 0)"},
        {"nan.ply", PlyHeader("ascii", vertices + faces) + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n",
         "line 12: vertex 2 is not a finite number"},
        {"double-beyond-float.ply",
         Bytes(PlyHeader("binary_little_endian", Replace(vertices, "float x", "double x") + faces))
             .Put(1e300)
             .Floats({0, 0, 1, 0, 0, 0, 1, 0})
             .Put(std::uint8_t{3})
             .Put(0)
             .Put(1)
             .Put(2)
             .data,
         "vertex 1 is not a finite number"},
        {"integer-coordinates.ply",
         PlyHeader("ascii", Replace(vertices, "float x", "int x") + faces) + points + "3 0 1 2\n",
         "line 4: vertex coordinate 'x' must be a float or double property"},
        {"count-beyond-its-type.ply", PlyHeader("ascii", vertices + faces) + points + "300 0 1 2\n",
         "line 14: corner count 300 is out of the range of its declared type"},
        {"two-corner-face.ply", PlyHeader("ascii", vertices + faces) + points + "2 0 1\n",
         "line 14: face 1 has 2 corners; a face needs three at least"},
        {"faces-before-vertices.ply", PlyHeader("ascii", faces + vertices) + "3 0 1 2\n" + points,
         "line 4: faces before (or without) the vertex element"},
        {"text-after-the-last-element.ply", PlyHeader("ascii", vertices + faces) + points + "3 0 1 2\n7\n",
         "line 15: unexpected '7' after the last element"},
        {"points-only.ply", PlyHeader("ascii", vertices) + points, "holds only points, no triangles"},
        {"lines-only.ply",
         PlyHeader("ascii", vertices + "element edge 1\nproperty int vertex1\nproperty int vertex2\n") +
             points + "0 1\n",
         "holds only lines, no triangles"},
        {"empty.ply", "", "is empty"},
        // OBJ
        {"index-out-of-range.obj", triangleObj + "f 1 2 4\n",
         "line 4: face corner '4' refers to vertex 4, but only 3 vertices come before it"},
        {"relative-index-out-of-range.obj", triangleObj + "f -1 -2 -4\n",
         "line 4: face corner '-4' refers to vertex -4, but only 3 vertices come before it"},
        {"index-zero.obj", triangleObj + "f 0 1 2\n",
         "line 4: face corner '0' is not v, v/vt, v//vn or v/vt/vn with vertex numbers from 1 (or negative)"},
        {"bad-corner.obj", triangleObj + "f 1/x 2 3\n",
         "line 4: face corner '1/x' is not v, v/vt, v//vn or v/vt/vn with vertex numbers from 1 (or "
         "negative)"},
        {"two-corner-face.obj", triangleObj + "f 1 2\n",
         "line 4: a face with 2 corners; a face needs three at least"},
        {"nan.obj", "v 0 0 0\nv inf 0 0\n", "line 2: vertex coordinate 'inf' is not a finite number"},
        {"hex-number.obj", "v 0x10 0 0\n", "line 1: vertex coordinate '0x10' is not a number"},
        {"missing-coordinate.obj", "v 1 2\n", "line 1: vertex coordinate missing"},
        {"bad-weight.obj", "v 1 2 3 w\n", "line 1: vertex value 'w' is not a number"},
        {"points-only.obj", "v 0 0 0\np 1\n", "holds only points, no triangles"},
        {"lines-only.obj", triangleObj + "l 1 2 3\n", "holds only lines, no triangles"},
        {"comments-only.obj", "# nothing here\n", "holds no triangles"},
        {"empty.obj", "", "is empty"},
        // Neither
        {"mesh.xyz", "v 0 0 0\n", "unknown mesh format; use .stl, .ply or .obj"},
    };
    return cases;
}

// The counterpart of ErrorOf for bytes in memory. The name exists only as a label and for its
// suffix; no such file is on disk.
std::string ReadError(const std::string& bytes, const char* name) {
    try {
        MeshReader::Read(bytes, QString::fromLatin1(name));
    } catch (const MeshFileError& error) {
        return error.what();
    }
    return "no error";
}

// Comparing bits tells -0.0f from 0.0f, which == would not. The sizes are compared first, so
// memcmp never runs past the shorter vector.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The reference value for the number tests: std::from_chars rounds straight to the nearest float.
// The whole text must be consumed. It takes no leading plus sign and reports a value too small for
// a float as an error, so those cases spell out their result instead.
float FromChars(const std::string& text) {
    float value = 0.f;
    const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_TRUE(error == std::errc() && ptr == text.data() + text.size()) << text;
    return value;
}

} // namespace

TEST(MeshReader, Read_EachFormItTakes_TrianglesInFileOrderCornersAsStored) {
    for (const GoodCase& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        std::vector<float> read;
        // Fatal, so a refused file is not compared with the empty vector it would leave.
        ASSERT_NO_THROW(read = MeshReader::Read(c.bytes, QString::fromLatin1(c.name)));
        EXPECT_TRUE(SameBits(read, c.triangles)) << read.size() / 9 << " triangles";
    }
}

TEST(MeshReader, Read_DamagedOrHostileFile_RefusedNamingTheFileAndWhatIsWrong) {
    for (const BadCase& c : BadCases()) {
        SCOPED_TRACE(c.name);
        // The full text is compared, so the line number, the counts and the wording are all fixed
        // by the table.
        EXPECT_EQ(ReadError(c.bytes, c.name), std::string(c.name) + ": " + c.message);
    }
}

TEST(MeshReader, Read_EveryTruncationOfAValidFile_RefusedOrItsLeadingTriangles) {
    for (const GoodCase& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        // A zero byte marks a case as binary. A PLY file's readable header does not matter here,
        // since its data contains zeros.
        const bool text = c.bytes.find('\0') == std::string::npos;
        // Starts at no bytes at all and stops one short of the full file, which the test of valid
        // files covers.
        for (std::size_t size = 0; size < c.bytes.size(); ++size) {
            const std::string prefix = c.bytes.substr(0, size);
            try {
                const std::vector<float> read = MeshReader::Read(prefix, QString::fromLatin1(c.name));
                // Only text can end cleanly early, after a whole triangle or polygon.
                EXPECT_TRUE(text) << size << " bytes read";
                // A shorter result is right when the cut falls at a harmless place. If the last
                // OBJ case loses its final " -1", the face "1/1/1 2//1 3/1" is still valid and
                // gives the first of the square's two triangles.
                EXPECT_LE(read.size(), c.triangles.size()) << size;
                EXPECT_TRUE(std::equal(read.begin(), read.end(), c.triangles.begin())) << size;
            } catch (const MeshFileError& error) {
                // Searching backwards from position 0 can match only at the start, so the message
                // must begin with the name. An exception of another type is not caught and fails
                // the test.
                EXPECT_EQ(std::string(error.what()).rfind(std::string(c.name) + ": ", 0), 0u) << error.what();
            }
        }
    }
}

TEST(MeshReader, Read_TextNumbers_TheNearestFloat) {
    // The expected values are floats, not texts, and are compared by bits so that the sign of a
    // zero counts. A value too small for a float is expected to become a zero with its sign kept,
    // not an error.
    const struct {
        const char* text;
        float expected;
    } cases[] = {
        {"0.1", FromChars("0.1")},
        {"1e-45", FromChars("1e-45")}, // the smallest denormal
        {"3.4028235e38", std::numeric_limits<float>::max()},
        {"-0", -0.f},
        {"1e-50", 0.f}, // below every float: the zero it rounds to
        {"-1e-50", -0.f},
        // Just above the midpoint of 1 and the next float: a parser that rounds to double first lands on
        // the midpoint and then on 1.
        {"1.0000000596046447753906250001", FromChars("1.0000000596046447753906250001")},
        {"1.000000059604644775390625", 1.f}, // the midpoint itself: ties to even
        {"+2.5E+3", 2500.f},
    };
    // Guards the test itself: if the reference also came out as 1, the case just above the
    // midpoint could not expose a reader that rounds twice.
    EXPECT_NE(FromChars("1.0000000596046447753906250001"), 1.f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string v = std::string(" ") + c.text;
        // The number becomes the first coordinate of the first corner in each of the three text
        // forms. In the PLY file its property is declared double, so even there the reader must
        // not round to double before rounding to float.
        const std::string files[][2] = {
            {"n.obj", "v" + v + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
            {"n.stl", "solid n\nfacet normal 0 0 1\nouter loop\nvertex" + v +
                          " 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid n\n"},
            {"n.ply",
             PlyHeader("ascii", "element vertex 3\nproperty double x\nproperty float y\nproperty float z\n"
                                "element face 1\nproperty list uchar int vertex_indices\n") +
                 c.text + " 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        };
        for (const auto& file : files) {
            SCOPED_TRACE(file[0]);
            const std::vector<float> read = MeshReader::Read(file[1], QString::fromStdString(file[0]));
            // Fatal, because the next line reads the first value.
            ASSERT_EQ(read.size(), 9u);
            EXPECT_TRUE(SameBits({read[0]}, {c.expected})) << read[0];
        }
    }
}

TEST(MeshReader, Read_FloatsWrittenWithNineDigitsByAnotherProgram_ComeBackExactly) {
    // The fixed seed makes each run draw the same values, so a failure can be repeated.
    std::mt19937 random(11);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::vector<float> soup;
    std::string obj;
    // 3000 triangles of nine values. Random bit patterns reach all magnitudes, denormals included,
    // where random numbers from a range would hardly ever give a very small one.
    while (soup.size() < 9 * 3000) {
        const std::uint32_t b = bits(random);
        float value;
        std::memcpy(&value, &b, 4);
        // Patterns that stand for an infinity or NaN are drawn again, since the reader refuses
        // them.
        if (!std::isfinite(value)) {
            continue;
        }
        soup.push_back(value);
        char text[32];
        // Nine significant digits are enough to identify every float. The value has already been
        // added, so a remainder of 1 means the first coordinate of a vertex, which opens the line
        // with "v".
        std::snprintf(text, sizeof text, soup.size() % 3 == 1 ? "v %.9g" : " %.9g",
                      static_cast<double>(value));
        obj += text;
        if (soup.size() % 3 == 0) {
            obj += "\n";
        }
    }
    for (std::size_t t = 0; t < soup.size() / 9; ++t) {
        // OBJ numbers vertices from 1 and no corners are shared, so triangle 0 is "f 1 2 3" and
        // triangle 1 is "f 4 5 6".
        obj += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " +
               std::to_string(3 * t + 3) + "\n";
    }
    EXPECT_TRUE(SameBits(MeshReader::Read(obj, QStringLiteral("other.obj")), soup));
}

// Writes the seed files of the mesh-reader fuzzers (valid files of each form and the damaged
// ones) into $KOL_FUZZ_CORPUS_DIR/stl, /ply and /obj.
TEST(MeshSeedCorpus, Write_IntoCorpusDirectory_WritesEveryCaseFile) {
    const QString directory = qEnvironmentVariable("KOL_FUZZ_CORPUS_DIR");
    // Without the variable the test is skipped, so an ordinary run writes nothing outside its
    // temporary directories.
    if (directory.isEmpty()) {
        GTEST_SKIP() << "KOL_FUZZ_CORPUS_DIR is not set";
    }
    std::vector<std::pair<std::string, std::string>> files;
    for (const GoodCase& c : GoodCases()) {
        files.emplace_back(c.name, c.bytes);
    }
    for (const BadCase& c : BadCases()) {
        // The prefix keeps damaged seeds from overwriting a valid one should both lists ever use
        // the same name.
        files.emplace_back(std::string("bad-") + c.name, c.bytes);
    }
    for (const auto& [name, bytes] : files) {
        // The folder follows from the suffix, so each fuzzer finds the files of its own format
        // together. The case with an unknown format goes into a folder "xyz".
        const QString suffix = QFileInfo(QString::fromStdString(name)).suffix();
        // mkpath also succeeds when the folder exists already, so the corpus can be written again
        // over an earlier one.
        if (!QDir(directory).mkpath(suffix)) {
            FAIL() << "cannot make " << suffix.toStdString();
        }
        QFile file(directory + QStringLiteral("/") + suffix + QStringLiteral("/") +
                   QString::fromStdString(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.fileName().toStdString();
        // A short write counts as a failure too, so a cut-off seed does not pass unnoticed.
        ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()));
    }
}

TEST(MeshReader, Read_LargeFile_ReportsRisingProgressWithinZeroToOne) {
    // As binary STL this is 84 + 200000 × 50 bytes, about 10 MB, large enough for the reader to be
    // expected to report more than once.
    std::vector<float> soup;
    for (std::size_t t = 0; t < 200'000; ++t) {
        soup.insert(soup.end(), kTriangle.begin(), kTriangle.end());
        // Sets the third corner's z to the triangle's number, so all triangles differ and one that
        // is lost, repeated or moved shows up. Whole numbers of this size are exact in a float.
        soup[soup.size() - 1] = static_cast<float>(t);
    }
    std::vector<double> reported;
    const auto read = MeshReader::Read(BinaryStl(soup), QStringLiteral("large.stl"),
                                       [&reported](double fraction) { reported.push_back(fraction); });
    EXPECT_TRUE(SameBits(read, soup));
    ASSERT_GE(reported.size(), 2u);
    // Equal neighbours are allowed; only a step backwards fails. Given this order, checking the
    // first and last values below bounds all the others.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GT(reported.front(), 0.0);
    EXPECT_LE(reported.back(), 1.0);
}
