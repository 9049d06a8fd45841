#include "ToolLock.h"

#include "OutputFile.h"
#include "UsageError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <optional>

namespace Kol::Tool {

namespace {

// What lies at the lock's path, when it is not (or not yet) a lock of the tool's.
struct Foreign {
    QString what;
    bool settled; // false: perhaps a lock that another command is writing at this moment
};

std::optional<Foreign> Inspect(const QString& lockPath) {
    const QFileInfo info(lockPath);
    if (info.isSymLink()) {
        // QLockFile makes plain files only.
        const OutputFile::Target target = OutputFile::Resolve(lockPath);
        if (target.kind == OutputFile::Target::Kind::Loop) {
            return Foreign{QStringLiteral("a symbolic link that loops"), true};
        }
        if (target.kind == OutputFile::Target::Kind::Missing) {
            return Foreign{QStringLiteral("a symbolic link to %1, which does not exist").arg(target.path),
                           true};
        }
        return Foreign{QStringLiteral("a symbolic link to %1").arg(target.path), true};
    }
    if (!info.exists()) {
        return std::nullopt;
    }
    if (info.isDir()) {
        return Foreign{QStringLiteral("a folder"), true};
    }
    if (!info.isFile()) {
        // Opening a pipe would wait for a writer for ever.
        return Foreign{QStringLiteral("a pipe, socket or device"), true};
    }
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(lockPath)) {
            return std::nullopt; // released meanwhile
        }
        return Foreign{QStringLiteral("a file that cannot be read (%1)").arg(file.errorString()), true};
    }
    const QByteArray firstLine = file.readLine(32).trimmed();
    bool isNumber = false;
    const qint64 process = firstLine.toLongLong(&isNumber);
    if (isNumber && process > 0) {
        return std::nullopt;
    }
    return Foreign{file.size() == 0 ? QStringLiteral("an empty file")
                                    : QStringLiteral("a file that does not hold a lock's process number"),
                   false};
}

// QLockFile does not say why it could not write its file: a small file written beside it does.
QString WhyNoFileBeside(const QString& lockPath) {
    QTemporaryFile probe(lockPath + QStringLiteral(".XXXXXX"));
    if (!probe.open()) {
        return probe.errorString();
    }
    const QByteArray bytes(256, 'x');
    if (probe.write(bytes) != bytes.size() || !probe.flush()) {
        return probe.errorString();
    }
    return QStringLiteral("the lock file could not be written");
}

} // namespace

ToolLock::ToolLock(const QString& lockPath, Texts texts)
    : lock(std::make_unique<QLockFile>(lockPath)) {
    // Never stale by age: a long save must keep its lock. A lock whose process has ended is
    // recognised as stale by QLockFile and taken over.
    lock->setStaleLockTime(0);
    QElapsedTimer waited;
    waited.start();
    qint64 garbledSince = -1; // when what lies there was first seen not to be a lock; -1: not so
    for (int pause = 10;; pause = std::min(2 * pause, 100)) {
        // Looked at before QLockFile reads the file, which it would do for ever if it were a pipe.
        if (const std::optional<Foreign> foreign = Inspect(lockPath)) {
            if (garbledSince < 0) {
                garbledSince = waited.elapsed();
            }
            if (foreign->settled || waited.elapsed() - garbledSince >= GarbledMilliseconds) {
                throw InputError(QStringLiteral("%1: not a lock of the osteotomy tool but %2; when no "
                                                "osteotomy command is working on %3, remove it and try again")
                                     .arg(texts.shown, foreign->what, texts.subject));
            }
        } else {
            garbledSince = -1;
            if (lock->tryLock(0)) {
                return;
            }
            if (lock->error() == QLockFile::PermissionError) {
                throw InputError(QStringLiteral("%1: %2 (no permission to create %3)")
                                     .arg(texts.subject, texts.locking, QFileInfo(texts.shown).fileName()));
            }
            if (lock->error() != QLockFile::LockFailedError) {
                throw InputError(QStringLiteral("%1: %2 (%3)")
                                     .arg(texts.subject, texts.locking, WhyNoFileBeside(lockPath)));
            }
        }
        if (waited.elapsed() >= WaitMilliseconds) {
            throw InputError(
                QStringLiteral("%1: %2; try again when it has finished").arg(texts.subject, texts.busy));
        }
        QThread::msleep(static_cast<unsigned long>(pause));
    }
}

ToolLock::~ToolLock() = default;

} // namespace Kol::Tool
