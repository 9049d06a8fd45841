#include "CutFiles.h"

#include "UsageError.h"

#include <MeshFile.h>

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <utility>

namespace Kol::Tool {

namespace {

using Bone::BoneCut;

const QRegularExpression& FragmentPattern() {
    static const QRegularExpression pattern(QStringLiteral("^fragment-([1-9][0-9]*)\\.stl$"));
    return pattern;
}

const QRegularExpression& UntouchedPattern() {
    static const QRegularExpression pattern(QStringLiteral("^untouched-shell-([1-9][0-9]*)\\.stl$"));
    return pattern;
}

// Binary STL: an 80-byte header, a count, 50 bytes per triangle.
qint64 StlBytes(const MStlBase& mesh) {
    return 84 + 50 * static_cast<qint64>(mesh.hybrid->GetTriangleCount());
}

} // namespace

CutFiles::CutFiles(QString directory)
    : directory(std::move(directory)) {}

QString CutFiles::Fragment(std::size_t number) const {
    return QDir(directory).filePath(QStringLiteral("fragment-%1.stl").arg(number));
}

QString CutFiles::Removed() const {
    return QDir(directory).filePath(QStringLiteral("removed.stl"));
}

QString CutFiles::Untouched(std::size_t shell) const {
    return QDir(directory).filePath(QStringLiteral("untouched-shell-%1.stl").arg(shell));
}

QStringList CutFiles::Existing() const {
    const QDir dir(directory);
    if (!dir.exists()) {
        return {};
    }
    QStringList found;
    std::vector<std::pair<int, QString>> fragments, untouched;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const auto match = FragmentPattern().match(name);
        if (match.hasMatch()) {
            fragments.emplace_back(match.captured(1).toInt(), name);
        }
        const auto shell = UntouchedPattern().match(name);
        if (shell.hasMatch()) {
            untouched.emplace_back(shell.captured(1).toInt(), name);
        }
    }
    std::sort(fragments.begin(), fragments.end());
    std::sort(untouched.begin(), untouched.end());
    for (const auto& fragment : fragments) {
        found << fragment.second;
    }
    if (QFileInfo::exists(Removed())) {
        found << QFileInfo(Removed()).fileName();
    }
    for (const auto& shell : untouched) {
        found << shell.second;
    }
    return found;
}

void CutFiles::Write(const BoneCut& cut, const std::vector<std::pair<std::size_t, const MStlBase*>>& untouched) const {
    const QFileInfo info(directory);
    if (info.exists() && !info.isDir()) {
        throw InputError(QStringLiteral("%1: not a directory").arg(directory));
    }
    const bool made = !info.exists();
    if (made && !QDir().mkpath(directory)) {
        throw InputError(QStringLiteral("%1: the directory cannot be created").arg(directory));
    }
    std::vector<std::pair<QString, const MStlBase*>> files;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        files.emplace_back(Fragment(k + 1), cut.fragments[k].mesh.get());
    }
    if (cut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        files.emplace_back(Removed(), cut.removed.mesh.get());
    }
    for (const auto& [shell, mesh] : untouched) {
        files.emplace_back(Untouched(shell), mesh);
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
        needed += StlBytes(*file.second);
    }
    const QStorageInfo storage(directory);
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
    // What an earlier cut left beyond this one's files would read as part of it.
    for (const QString& name : before) {
        const QString path = QDir(directory).filePath(name);
        if (!written.contains(path)) {
            QFile::remove(path);
        }
    }
}

bool CutFiles::IsResultName(const QString& name) {
    return FragmentPattern().match(name).hasMatch() || UntouchedPattern().match(name).hasMatch() ||
           name == QLatin1String("removed.stl");
}

} // namespace Kol::Tool
