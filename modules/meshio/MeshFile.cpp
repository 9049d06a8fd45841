/*
 * Reads a mesh file into a triangle mesh and writes one back, turning the failures it expects into
 * MeshFileError with the path in front. Reading checks the path and its format first, then loads
 * the whole file into memory and hands the bytes to MeshReader. Writing finds the format row,
 * checks the mesh against it, and only then lets the row's writer fill a MeshOutput inside
 * WriteFileAtomically. The checks come before that call, so a mesh they refuse does not get as far
 * as the file.
 */
#include "MeshFile.h"

#include "FormatCodecs.h"
#include "MeshOutput.h"
#include "MeshReader.h"

#include <AtomicFile.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace Kol::MeshIO {

namespace {

MeshFileError UnknownFormat(const QString& path) {
    return MeshFileError(path, QStringLiteral("unknown mesh format; use %1").arg(MeshFormats::Extensions()));
}

// What the format cannot hold, so that no file is written that cannot be read back.
void CheckWritable(const QString& path, const MeshFormat& format, const std::vector<float>& soup) {
    const std::size_t triangles = soup.size() / 9;
    if (triangles > format.maxTriangles) {
        throw MeshFileError(path,
                            QStringLiteral("%1 triangles are more than the format can hold").arg(triangles));
    }
    // Nine floats make a triangle, so float 20 gives 20 / 9 + 1 = 3: the message counts triangles
    // from 1.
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
    // A format that is only written gets its own message: RefuseWrittenOnly throws, which leaves
    // the general error for extensions the table does not hold.
    if (!MeshReader::IsKnownFormat(path)) {
        if (const MeshFormat* format = MeshFormats::For(path)) {
            MeshFormats::RefuseWrittenOnly(*format, path);
        }
        throw UnknownFormat(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw MeshFileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    }
    MeshReader::Progress report;
    if (progress) {
        report = [&progress](double fraction) { progress->OnProgress(fraction); };
    }
    auto mesh = std::make_unique<MStlBase>();
    try {
        // Read once, whole: a mapping would crash the tool (SIGBUS) if another program shortened the
        // file while it is read.
        const qint64 size = file.size();
        // The array is left uninitialised, which saves zeroing memory that the read fills anyway.
        // An empty file still gets one byte, so the pointer is valid and the reader sees an empty
        // view.
        const std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(std::max<qint64>(size, 1))]);
        qint64 got = 0;
        // One call may give fewer bytes than asked for. Zero ends the loop as an error too, so a
        // file that shrank since size() was taken is refused instead of being parsed half filled.
        while (got < size) {
            const qint64 read = file.read(buffer.get() + got, size - got);
            if (read <= 0) {
                throw MeshFileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
            }
            got += read;
        }
        const std::string_view bytes(buffer.get(), static_cast<std::size_t>(got));
        // A MeshFileError from the reader passes both handlers below, since it is a runtime_error.
        // A container asked for more than its maximum size throws length_error, which is reported
        // as lack of memory too.
        mesh->hybrid->SetStandardData(MeshReader::Read(bytes, path, report));
    } catch (const std::bad_alloc&) {
        throw MeshFileError(path, QStringLiteral("not enough memory to read it"));
    } catch (const std::length_error&) {
        throw MeshFileError(path, QStringLiteral("not enough memory to read it"));
    }
    if (progress) {
        progress->OnProgress(1.0);
    }
    return mesh;
}

bool MeshFile::IsWritable(const QString& path) {
    return MeshFormats::For(path) != nullptr;
}

void MeshFile::Write(const QString& path, const MStlBase& mesh) {
    const MeshFormat* format = MeshFormats::For(path);
    if (format == nullptr) {
        throw MeshFileError(
            path, QStringLiteral("unknown mesh format; use %1").arg(MeshFormats::WritableExtensions()));
    }
    const MStlHybrid::Soup hybrid(*mesh.hybrid);
    const std::vector<float>& soup = hybrid.Data();
    CheckWritable(path, *format, soup);
    try {
        Tavmir::IO::WriteFileAtomically(path, [format, &soup](QIODevice& file) {
            MeshOutput out(file);
            format->write(out, soup);
            // The result tells the atomic write whether the device took every byte; without this
            // call the last buffered part would not be written.
            return out.Finish();
        });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw MeshFileError(path, error.Reason());
    } catch (const std::runtime_error& error) {
        // A writer that could not make its format's data.
        throw MeshFileError(path, QString::fromStdString(error.what()));
    }
}

void MeshFile::WriteDoublePly(const QString& path, const std::vector<double>& vertices,
                              const std::vector<std::uint32_t>& triangles) {
    if (QFileInfo(path).suffix().compare(QLatin1String("ply"), Qt::CaseInsensitive) != 0) {
        throw UnknownFormat(path);
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (!std::isfinite(vertices[i])) {
            throw MeshFileError(path, QStringLiteral("vertex %1 is not a finite number; no mesh file can hold it")
                                          .arg(i / 3 + 1));
        }
    }
    const std::size_t vertexCount = vertices.size() / 3;
    // Vertex numbers count from 0, so with 5 vertices 4 is the last one allowed and 5 is refused.
    if (triangles.size() / 3 > std::numeric_limits<std::int32_t>::max() ||
        std::any_of(triangles.begin(), triangles.end(), [vertexCount](std::uint32_t v) { return v >= vertexCount; })) {
        throw MeshFileError(path, QStringLiteral("the mesh refers to vertices it does not have or is too large"));
    }
    try {
        Tavmir::IO::WriteFileAtomically(path, [&](QIODevice& file) {
            MeshOutput out(file);
            WritePlyDouble(out, vertices, triangles);
            return out.Finish();
        });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw MeshFileError(path, error.Reason());
    }
}

} // namespace Kol::MeshIO
