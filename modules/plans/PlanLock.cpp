#include "PlanLock.h"

#include "PlanError.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace Kol::Plans {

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

PlanLock::PlanLock(const QString& planPath, int waitMilliseconds)
    : lock(std::make_unique<QLockFile>(LockPathFor(planPath))) {
    // Never stale by age: a long save must keep its lock. A lock whose process has ended is
    // recognised as stale by QLockFile and taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(waitMilliseconds)) {
        return;
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        throw PlanError(PlanError::Reason::Busy, planPath,
                        QStringLiteral("another command is changing this plan; try again when it has finished"));
    case QLockFile::PermissionError:
        throw PlanError(PlanError::Reason::NoPermission, planPath,
                        QStringLiteral("the plan cannot be locked for changing (no permission to create %1)")
                            .arg(QFileInfo(LockPathFor(planPath)).fileName()));
    default:
        throw PlanError(PlanError::Reason::LockFailed, planPath,
                        QStringLiteral("the plan cannot be locked for changing (%1)")
                            .arg(WhyNoFileBeside(LockPathFor(planPath))));
    }
}

PlanLock::~PlanLock() = default;

} // namespace Kol::Plans
