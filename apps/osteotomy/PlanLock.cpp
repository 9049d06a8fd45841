#include "PlanLock.h"

#include "UsageError.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace Kol::Tool {

namespace {

// One lock per file: a plan reached through a link is locked where it really lies.
QString LockPathFor(const QString& planPath) {
    const QString canonical = QFileInfo(planPath).canonicalFilePath();
    return (canonical.isEmpty() ? QFileInfo(planPath).absoluteFilePath() : canonical) +
           QStringLiteral(".lock");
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

PlanLock::PlanLock(const QString& planPath)
    : lock(std::make_unique<QLockFile>(LockPathFor(planPath))) {
    // Never stale by age: a long save must keep its lock. A lock whose process has ended is
    // recognised as stale by QLockFile and taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(WaitMilliseconds)) {
        return;
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        throw InputError(QStringLiteral("%1: another command is changing this plan; try again when it has "
                                        "finished")
                             .arg(planPath));
    case QLockFile::PermissionError:
        throw InputError(
            QStringLiteral("%1: the plan cannot be locked for changing (no permission to create %2)")
                .arg(planPath, QFileInfo(LockPathFor(planPath)).fileName()));
    default:
        throw InputError(QStringLiteral("%1: the plan cannot be locked for changing (%2)")
                             .arg(planPath, WhyNoFileBeside(LockPathFor(planPath))));
    }
}

PlanLock::~PlanLock() = default;

} // namespace Kol::Tool
