#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace Kol::Plans {

// Holds the lock of a plan for one read-modify-write, so that two commands changing the same plan
// at once never lose an update. The lock is a file beside the plan ("plan.xml.lock", beside the
// file a symbolic link points to); one left behind by a process that has ended is taken over.
class PlanLock {
public:
    static constexpr int WaitMilliseconds = 5000;

    // Waits up to a few seconds for another program to finish with the plan, then throws
    // PlanError naming the plan (Busy; NoPermission or LockFailed when the lock cannot be made).
    explicit PlanLock(const QString& planPath, int waitMilliseconds = WaitMilliseconds);
    ~PlanLock();
    PlanLock(const PlanLock&) = delete;
    PlanLock& operator=(const PlanLock&) = delete;

private:
    std::unique_ptr<QLockFile> lock;
};

} // namespace Kol::Plans
