#include "AtomicFile.h"

#include <QSaveFile>

namespace Tavmir::IO {

AtomicWriteError::AtomicWriteError(QString path, QString reason)
    : std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString())
    , path(std::move(path))
    , reason(std::move(reason)) {}

AtomicWriteError::~AtomicWriteError() = default;

void WriteFileAtomically(const QString& path, const std::function<bool(QIODevice&)>& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw AtomicWriteError(path,
                               QStringLiteral("cannot be opened for writing (%1)").arg(file.errorString()));
    }
    // Flushed before the commit: QSaveFile::commit misses a short final write (a full disk) and
    // would replace the previous file with a truncated one.
    if (!write(file) || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw AtomicWriteError(path, QStringLiteral("cannot be written (%1)").arg(reason));
    }
    if (!file.commit()) {
        throw AtomicWriteError(path, QStringLiteral("could not be saved (%1)").arg(file.errorString()));
    }
}

} // namespace Tavmir::IO
