#include "OutputFile.h"

#include "UsageError.h"

#include <QDir>
#include <QFileInfo>

namespace Kol::Tool {

namespace {

// The canonical form of a path, also for a file that does not exist yet (its directory's canonical
// path and its name); empty when not even the directory exists.
QString Canonical(const QString& path) {
    const QFileInfo info(path);
    const QString existing = info.canonicalFilePath();
    if (!existing.isEmpty()) {
        return existing;
    }
    const QString directory = info.absoluteDir().canonicalPath();
    return directory.isEmpty() ? QString() : QDir(directory).filePath(info.fileName());
}

} // namespace

bool OutputFile::IsSameFile(const QString& a, const QString& b) {
    const QString first = Canonical(a);
    return !first.isEmpty() && first == Canonical(b);
}

void OutputFile::RefuseInput(const QString& output, const QStringList& inputs) {
    for (const QString& input : inputs) {
        if (IsSameFile(output, input)) {
            // Even --force: the command would destroy what it is reading.
            throw InputError(QStringLiteral("%1: this is the command's input %2; write to another file")
                                 .arg(output, input));
        }
    }
}

void OutputFile::Check(const QString& output, const QStringList& inputs, bool force) {
    RefuseInput(output, inputs);
    const QFileInfo info(output);
    if ((info.exists() || info.isSymLink()) && !force) {
        throw InputError(QStringLiteral("%1: the file exists; --force replaces it").arg(output));
    }
}

} // namespace Kol::Tool
