#include "AtomicFile.h"

#include <QSaveFile>

#include <cerrno>
#include <system_error>

namespace Tavmir::IO {

namespace {

// What went wrong, in plain words: the system's reason where Qt has none of its own.
QString Reason(const QFileDevice& file, int error) {
    QString text = file.errorString();
    if (text.isEmpty() || text == QStringLiteral("Unknown error")) {
        if (error != 0) {
            text = QString::fromStdString(std::generic_category().message(error));
        } else {
            switch (file.error()) {
            case QFileDevice::ResourceError:
                text = QStringLiteral("out of resources (disk space or memory)");
                break;
            case QFileDevice::PermissionsError:
                text = QStringLiteral("permission denied");
                break;
            case QFileDevice::OpenError:
                text = QStringLiteral("the file could not be opened");
                break;
            case QFileDevice::RenameError:
                text = QStringLiteral("the new file could not replace the old one");
                break;
            default:
                text = QStringLiteral("the system reported a write error without a reason");
                break;
            }
        }
    }
    // Messages continue after a colon or parenthesis: lower-case the first letter of a sentence.
    if (text.size() > 1 && text.at(0).isUpper() && text.at(1).isLower()) {
        text[0] = text.at(0).toLower();
    }
    return text;
}

} // namespace

AtomicWriteError::AtomicWriteError(QString path, QString reason)
    : std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString())
    , path(std::move(path))
    , reason(std::move(reason)) {}

AtomicWriteError::~AtomicWriteError() = default;

void WriteFileAtomically(const QString& path, const std::function<bool(QIODevice&)>& write) {
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        throw AtomicWriteError(path,
                               QStringLiteral("cannot be opened for writing (%1)").arg(Reason(file, errno)));
    }
    // Flushed before the commit: QSaveFile::commit misses a short final write (a full disk) and
    // would replace the previous file with a truncated one.
    errno = 0;
    if (!write(file) || !file.flush()) {
        const QString reason = Reason(file, errno);
        file.cancelWriting();
        throw AtomicWriteError(path, QStringLiteral("cannot be written (%1)").arg(reason));
    }
    errno = 0;
    if (!file.commit()) {
        throw AtomicWriteError(path, QStringLiteral("could not be saved (%1)").arg(Reason(file, errno)));
    }
}

} // namespace Tavmir::IO
