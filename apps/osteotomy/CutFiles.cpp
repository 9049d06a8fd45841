#include "CutFiles.h"

#include "ResultFiles.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace Kol::Tool {

namespace {

using Bone::BoneCut;

const QRegularExpression& FragmentPattern() {
    static const QRegularExpression pattern(QStringLiteral("^fragment-([1-9][0-9]*)\\.stl$"));
    return pattern;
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
    if (QFileInfo::exists(Removed())) {
        found << QFileInfo(Removed()).fileName();
    }
    return found;
}

void CutFiles::Write(const BoneCut& cut) const {
    ResultFiles::Files files;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        files.emplace_back(Fragment(k + 1), cut.fragments[k].mesh.get());
    }
    if (cut.removed.mesh->hybrid->GetTriangleCount() > 0) {
        files.emplace_back(Removed(), cut.removed.mesh.get());
    }
    ResultFiles::Write(directory, files, Existing());
}

bool CutFiles::IsResultName(const QString& name) {
    return FragmentPattern().match(name).hasMatch() || name == QLatin1String("removed.stl");
}

} // namespace Kol::Tool
