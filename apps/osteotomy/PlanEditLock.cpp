#include "PlanEditLock.h"

#include "OutputFile.h"

namespace Kol::Tool {

QString PlanEditLock::LockPathFor(const QString& planPath) {
    // One lock per file: a plan reached through a link is locked where it really lies.
    return OutputFile::Beside(OutputFile::Resolve(planPath).path, QStringLiteral(".lock"), false,
                              ToolLock::NameReserve);
}

PlanEditLock::PlanEditLock(const QString& planPath)
    : lock(LockPathFor(planPath), {planPath, OutputFile::Shown(LockPathFor(planPath), planPath),
                                   QStringLiteral("another command is changing this plan"),
                                   QStringLiteral("the plan cannot be locked for changing")}) {}

} // namespace Kol::Tool
