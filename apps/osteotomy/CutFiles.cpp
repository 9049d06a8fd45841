#include "CutFiles.h"

#include "UsageError.h"

#include <MeshFile.h>

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace Kol::Tool {

namespace {

using Bone::BoneCut;

const QRegularExpression& FragmentPattern() {
    static const QRegularExpression pattern(QStringLiteral("^fragment-([1-9][0-9]*)\\.(stl|ply)$"));
    return pattern;
}

// Binary STL: an 80-byte header, a count, 50 bytes per triangle; binary PLY in double precision:
// a header, 24 bytes per vertex and 13 per triangle.
qint64 FileBytes(const Bone::CutPiece& piece) {
    if (piece.NeedsDoublePrecision()) {
        return 256 + 8 * static_cast<qint64>(piece.exactVertices.size()) +
               13 * static_cast<qint64>(piece.exactTriangles.size() / 3);
    }
    return 84 + 50 * static_cast<qint64>(piece.mesh->hybrid->GetTriangleCount());
}

QString Extension(bool doublePrecision) {
    return doublePrecision ? QStringLiteral("ply") : QStringLiteral("stl");
}

} // namespace

CutFiles::CutFiles(QString directory)
    : directory(std::move(directory)) {}

QString CutFiles::Fragment(std::size_t number, bool doublePrecision) const {
    return QDir(directory).filePath(QStringLiteral("fragment-%1.%2").arg(number).arg(Extension(doublePrecision)));
}

QString CutFiles::Removed(bool doublePrecision) const {
    return QDir(directory).filePath(QStringLiteral("removed.") + Extension(doublePrecision));
}

QString CutFiles::Fragment(std::size_t number, const Bone::CutPiece& piece) const {
    return Fragment(number, piece.NeedsDoublePrecision());
}

QString CutFiles::Removed(const Bone::CutPiece& piece) const {
    return Removed(piece.NeedsDoublePrecision());
}

QStringList CutFiles::Existing() const {
    const QDir dir(directory);
    if (!dir.exists()) {
        return {};
    }
    QStringList found;
    std::vector<std::pair<int, QString>> fragments;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const auto match = FragmentPattern().match(name);
        if (match.hasMatch()) {
            fragments.emplace_back(match.captured(1).toInt(), name);
        }
    }
    std::sort(fragments.begin(), fragments.end());
    for (const auto& fragment : fragments) {
        found << fragment.second;
    }
    for (const bool doublePrecision : {false, true}) {
        if (QFileInfo::exists(Removed(doublePrecision))) {
            found << QFileInfo(Removed(doublePrecision)).fileName();
        }
    }
    return found;
}

void CutFiles::Write(const BoneCut& cut, unsigned jobs) const {
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(directory));
    }
    const bool made = !info.exists();
    if (made && !QDir().mkpath(directory)) {
        throw InputError(QStringLiteral("%1: the directory cannot be created").arg(directory));
    }
    std::vector<std::pair<QString, const Bone::CutPiece*>> files;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        files.emplace_back(Fragment(k + 1, cut.fragments[k]), &cut.fragments[k]);
    }
    if (cut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        files.emplace_back(Removed(cut.removed), &cut.removed);
    }
    const QStringList before = Existing();
    QStringList written;
    auto undo = [&] {
        for (const QString& path : written) {
            if (!before.contains(QFileInfo(path).fileName())) {
                QFile::remove(path);
            }
        }
        if (made) {
            QDir().rmdir(directory);
        }
    };
    // A disk that is too full is found before any file is touched.
    qint64 needed = 0;
    for (const auto& file : files) {
        needed += FileBytes(*file.second);
    }
    const QStorageInfo storage(directory);
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed) {
        undo();
        throw InputError(QStringLiteral("%1: not enough space for the results: %2 bytes needed, %3 free")
                             .arg(directory)
                             .arg(needed)
                             .arg(storage.bytesAvailable()));
    }
    // Written side by side; a failure names the first file (in order) that failed.
    std::vector<QString> failures(files.size());
    std::vector<char> done(files.size(), 0);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            const auto& [path, piece] = files[i];
            try {
                if (piece->NeedsDoublePrecision()) {
                    MeshIO::MeshFile::WriteDoublePly(path, piece->exactVertices, piece->exactTriangles);
                } else {
                    MeshIO::MeshFile::Write(path, *piece->mesh);
                }
                done[i] = 1;
            } catch (const MeshIO::MeshFileError& error) {
                failures[i] = QString::fromStdString(error.what());
            } catch (const std::exception& error) {
                failures[i] = path + QStringLiteral(": ") + QString::fromLocal8Bit(error.what());
            }
        }
    };
    std::vector<std::thread> writers;
    for (std::size_t t = 1; t < std::min<std::size_t>(std::max(1u, jobs), files.size()); ++t) {
        writers.emplace_back(work);
    }
    work();
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (done[i] != 0) {
            written << files[i].first;
        }
    }
    for (const QString& failure : failures) {
        if (!failure.isEmpty()) {
            undo();
            throw InputError(failure);
        }
    }
    // What an earlier cut left beyond this one's files would read as part of it.
    for (const QString& name : before) {
        const QString path = QDir(directory).filePath(name);
        if (!written.contains(path)) {
            QFile::remove(path);
        }
    }
}

bool CutFiles::IsResultName(const QString& name) {
    return FragmentPattern().match(name).hasMatch() || name == QLatin1String("removed.stl") ||
           name == QLatin1String("removed.ply");
}

} // namespace Kol::Tool
