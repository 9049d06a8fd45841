/*
 * Writes a set of result meshes into a directory and clears away results of an earlier run.
 * CheckBeforeWork changes nothing on disk and belongs before the computation; Write does not
 * repeat its tests of inputs and force. Write makes the directory if needed, compares the space,
 * writes the meshes, and only then removes leftovers.
 */
#include "ResultFiles.h"

#include "OutputFile.h"
#include "UsageError.h"

#include <MeshFile.h>

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace Kol::Tool {

namespace {

// Binary STL: an 80-byte header, a count, 50 bytes per triangle.
qint64 StlBytes(const MStlBase& mesh) {
    // 84 is the header plus a 4-byte count, so 2 triangles take 184 bytes. The cast makes the
    // product 64 bits wide.
    return 84 + 50 * static_cast<qint64>(mesh.hybrid->GetTriangleCount());
}

} // namespace

void ResultFiles::Write(const QString& directory, const Files& files, const QStringList& earlier) {
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(directory));
    }
    // Must be read before mkpath, after which the directory exists either way; undo removes only a
    // directory made here.
    const bool made = !info.exists();
    if (made && !QDir().mkpath(directory)) {
        throw InputError(QStringLiteral("%1: the directory cannot be created").arg(directory));
    }
    QStringList written;
    auto undo = [&] {
        for (const QString& path : written) {
            // Files bearing an earlier result's name are left in place; only names new to the
            // directory are removed.
            if (!earlier.contains(QFileInfo(path).fileName())) {
                QFile::remove(path);
            }
        }
        if (made) {
            QDir().rmdir(directory);
        }
    };
    qint64 needed = 0;
    for (const auto& file : files) {
        needed += StlBytes(*file.second);
    }
    const QStorageInfo storage(directory);
    // When the free space is unknown, the test is skipped and writing is tried.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed) {
        undo();
        throw InputError(QStringLiteral("%1: not enough space for the results: %2 bytes needed, %3 free")
                             .arg(directory)
                             .arg(needed)
                             .arg(storage.bytesAvailable()));
    }
    for (const auto& [path, mesh] : files) {
        try {
            MeshIO::MeshFile::Write(path, *mesh);
        } catch (const MeshIO::MeshFileError& error) {
            undo();
            throw InputError(QString::fromStdString(error.what()));
        }
        written << path;
    }
    // Runs after every new mesh is written, so a failed write leaves the old results that were not
    // yet replaced. The paths are compared as text: those in files must be spelled as
    // QDir::filePath builds them here, or a mesh just written would be deleted.
    for (const QString& name : earlier) {
        const QString path = QDir(directory).filePath(name);
        if (!written.contains(path)) {
            QFile::remove(path);
        }
    }
}

void ResultFiles::CheckBeforeWork(const QString& directory, const QStringList& inputs,
                                  const std::function<bool(const QString&)>& isResult, const QStringList& existing,
                                  bool force, const QString& what) {
    for (const QString& input : inputs) {
        const QString name = QFileInfo(input).fileName();
        // An input that merely shares a result's name but lies elsewhere is accepted; it must be
        // the very file in this directory, links included.
        if (isResult(name) && OutputFile::IsSameFile(input, QDir(directory).filePath(name))) {
            throw InputError(QStringLiteral("%1: the input is one of the %2's result files; choose another "
                                            "directory for the results")
                                 .arg(input, what));
        }
    }
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(directory));
    }
    if (!existing.isEmpty() && !force) {
        throw InputError(QStringLiteral("%1: holds the results of an earlier %2 (%3); --force replaces them")
                             .arg(directory, what, existing.join(QStringLiteral(", "))));
    }
}

} // namespace Kol::Tool
