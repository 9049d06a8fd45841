// Mesh files through assimp: triangles come back as written, in order, bit for bit; files that are
// not meshes are refused with the file's name, and a failed write leaves the old file.

#include "MeshFile.h"
#include "support/Meshes.h"
#include <Platform.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using Kol::Tool::MeshFile;
using Kol::Tool::MeshFileError;

namespace {

// GoogleTest builds a new fixture for each test, so each has its own temporary directory and the
// tests can reuse names such as cut.stl without seeing each other's files.
class MeshFileTest : public ::testing::Test {
protected:
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. A failed open ends
    // only this helper: the failure is recorded and the calling test runs on.
    void WriteBytes(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A file that cannot be opened gives the same empty array as an empty file, so compare the
    // result with bytes known not to be empty.
    static QByteArray ReadBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Corners a welding or reordering reader would change: a repeated triangle, shared
    // corners, a degenerate triangle and values with many significant digits.
    static std::unique_ptr<MStlBase> AwkwardMesh() {
        auto mesh = KolTest::MakeTetrahedron(7.3f);
        // -0.0f equals 0 under == and differs only in its sign bit, so only the bitwise comparison
        // notices a reader that drops the sign.
        const MStlHybrid::Vertex a(0.1f, -1e-7f, 3.3333333f), b(123456.78f, 0.5f, -2.25f),
            c(-0.0f, 1e-30f, 42.f);
        mesh->hybrid->AddTriangle(a, b, c);
        mesh->hybrid->AddTriangle(a, b, c);
        // The same three corners starting from another one: a reader that picks its own first
        // corner, or treats rotated triangles as duplicates, would change this one.
        mesh->hybrid->AddTriangle(c, a, b);
        // Two equal corners give a triangle without area, which a reader that cleans up its input
        // would drop, and the count would no longer match.
        mesh->hybrid->AddTriangle(a, a, b);
        return mesh;
    }

    QTemporaryDir dir;
};

// Turns the outcome of a call into text to search. "no error" contains none of the fragments the
// tests look for, so a call that wrongly succeeds fails the check. Only MeshFileError is caught;
// an exception of another type leaves the helper and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const MeshFileError& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST_F(MeshFileTest, WriteThenRead_EachFormat_SameTrianglesInTheSameOrder) {
    const auto mesh = AwkwardMesh();
    const struct {
        const char* name;
        bool exact; // binary formats; OBJ is text, read back by assimp to within a unit in the last place
    } cases[] = {{"cut.stl", true}, {"CUT.STL", true}, {"cut.ply", true}, {"cut.obj", false}};
    // CUT.STL runs beside cut.stl to show that the case of the extension does not matter when the
    // format is chosen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshFile::Write(Path(c.name), *mesh);
        const auto read = MeshFile::Read(Path(c.name));
        // Must be an ASSERT: the loops below index the mesh read back by the count of the written
        // one.
        ASSERT_EQ(read->hybrid->GetTriangleCount(), mesh->hybrid->GetTriangleCount());
        if (c.exact) {
            EXPECT_TRUE(read->hybrid->IsBitwiseEqual(*mesh->hybrid));
            continue;
        }
        for (std::size_t t = 0; t < mesh->hybrid->GetTriangleCount(); ++t) {
            const auto written = mesh->hybrid->GetTriangle(t), back = read->hybrid->GetTriangle(t);
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    const float w = written[k][axis], b = back[k][axis];
                    // The relative part follows the size of the value: for 123456.78 it allows
                    // about 0.025, some three steps of a float there. The absolute part covers a
                    // written 0, where the relative part vanishes. A -0 may come back as 0 here.
                    EXPECT_NEAR(b, w, 2e-7f * std::abs(w) + 1e-37f) << "triangle " << t << " corner " << k;
                }
            }
        }
    }
}

TEST_F(MeshFileTest, Write_Stl_BinaryStlOfTheTriangleCount) {
    const auto mesh = KolTest::MakeTetrahedron();
    MeshFile::Write(Path("cut.stl"), *mesh);
    const QByteArray bytes = ReadBytes(Path("cut.stl"));
    // Binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle, so the
    // tetrahedron's four triangles take 84 + 200 = 284 bytes. The ASSERT also guards the index
    // into the bytes below.
    ASSERT_EQ(bytes.size(), 84 + 4 * 50);
    // The count is little-endian and starts at byte 80, so a count of 4 sits whole in that byte.
    EXPECT_EQ(static_cast<unsigned char>(bytes[80]), 4u);
}

TEST_F(MeshFileTest, Read_AsciiStlAndPolygonObj_TrianglesInFileOrder) {
    WriteBytes(Path("two.stl"),
               "solid two\n"
               "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
               "facet normal 0 0 1\nouter loop\nvertex 5 5 5\nvertex 6 5 5\nvertex 5 6 5\nendloop\nendfacet\n"
               "endsolid two\n");
    const auto stl = MeshFile::Read(Path("two.stl"));
    ASSERT_EQ(stl->hybrid->GetTriangleCount(), 2u);
    EXPECT_EQ(stl->hybrid->GetTriangle(1)[1], MStlHybrid::Vertex(6.f, 5.f, 5.f));

    // A quad is split into two triangles that keep its corners.
    WriteBytes(Path("quad.obj"), "v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nf 1 2 3 4\n");
    const auto obj = MeshFile::Read(Path("quad.obj"));
    ASSERT_EQ(obj->hybrid->GetTriangleCount(), 2u);
    // Only the first corner is pinned down; which diagonal splits the quad is left open.
    EXPECT_EQ(obj->hybrid->GetTriangle(0)[0], MStlHybrid::Vertex(0.f, 0.f, 0.f));
}

TEST_F(MeshFileTest, Read_NotAMesh_ErrorNamesTheFile) {
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // Too short for the 84 bytes that open a binary STL, and without the leading "solid" of the
    // text form.
    WriteBytes(Path("text.stl"), "this is a surgeon's note, not a mesh\n");
    WriteBytes(Path("empty.ply"), "");
    // A well-formed OBJ whose only element is a line: it parses, so it must be refused for having
    // no triangles, with a message of its own.
    WriteBytes(Path("lines.obj"), "v 0 0 0\nv 1 0 0\nl 1 2\n");
    // The header announces 0x10 = 16 triangles, which need 800 bytes, but only 60 follow. The
    // explicit length 4 keeps the zero bytes of the count, at which a plain C string would end.
    WriteBytes(Path("truncated.stl"),
               QByteArray(80, 'x') + QByteArray("\x10\x00\x00\x00", 4) + QByteArray(60, '\0'));
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"missing.stl", "no such file"},     {"folder", "cannot be read"},
        {"text.stl", "not a readable mesh"}, {"empty.ply", "not a readable mesh"},
        {"lines.obj", "holds no triangles"}, {"truncated.stl", "not a readable mesh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = ErrorOf([&] { MeshFile::Read(Path(c.name)); });
        EXPECT_NE(message.find(Path(c.name).toStdString() + ": "), std::string::npos) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST_F(MeshFileTest, Write_UnknownFormatOrUnwritablePath_ErrorAndTheOldFileStays) {
    const auto mesh = KolTest::MakeTetrahedron();
    EXPECT_NE(ErrorOf([&] { MeshFile::Write(Path("cut.xyz"), *mesh); }).find("unknown mesh format"),
              std::string::npos);
    // The format must be refused before the target is created, or an empty cut.xyz would be left
    // behind.
    EXPECT_FALSE(QFile::exists(Path("cut.xyz")));

    // A regular file used as a directory makes the open fail for every user, while a
    // write-protected directory would not stop an administrator.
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
        // Written before the limit is set, so that there is an old file for the failing write to
        // spare.
        MeshFile::Write(Path(name), *small);
        const QByteArray before = ReadBytes(Path(name));
        std::string message;
        {
            // The inner block keeps the limit to the one write that must fail; the reads below and
            // the next format's small mesh come after it.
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
    // One file per format: a temporary or partial file left by a failed write would raise the
    // count. Hidden files are not listed by this filter.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}
