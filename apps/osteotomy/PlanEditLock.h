#pragma once

#include "ToolLock.h"

#include <QString>

namespace Kol::Tool {

// Holds the lock of a plan for one read-modify-write, so that two commands changing the same plan
// at once never lose an update. The lock is a file beside the plan ("plan.xml.lock", beside the
// file a symbolic link points to; for a name too long for that, a shortened name with a hash of the
// plan's); see ToolLock for what it does with a file there that is not a lock.
class PlanEditLock {
public:
    // Waits up to a few seconds for another command to finish with the plan, then throws
    // InputError naming the plan.
    explicit PlanEditLock(const QString& planPath);

    static QString LockPathFor(const QString& planPath);
    static constexpr int WaitMilliseconds = ToolLock::WaitMilliseconds;

private:
    ToolLock lock;
};

} // namespace Kol::Tool
