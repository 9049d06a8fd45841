#include "PlanLock.h"

#include "UsageError.h"

#include <QFileInfo>

namespace Kol::Tool {

namespace {

// One lock per file: a plan reached through a link is locked where it really lies.
QString LockPathFor(const QString& planPath) {
    const QString canonical = QFileInfo(planPath).canonicalFilePath();
    return (canonical.isEmpty() ? QFileInfo(planPath).absoluteFilePath() : canonical) +
           QStringLiteral(".lock");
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
        throw InputError(QStringLiteral("%1: the plan cannot be locked for changing").arg(planPath));
    }
}

PlanLock::~PlanLock() = default;

} // namespace Kol::Tool
