#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace Kol::Tool {

// A lock of the tool (a QLockFile) on a plan or a folder of results, held while one command changes
// it, so that two commands never work on it at once. A lock left behind by a process that has ended
// is taken over. What lies at the lock's path and is no lock of the tool's (an empty or garbled
// file, one that cannot be read, a folder, a link, a pipe) is named with what to do, and nothing
// waits on it for ever: a pipe is never opened.
class ToolLock {
public:
    struct Texts {
        QString subject; // the file or folder guarded, as the user named it
        QString shown;   // the lock file, for messages, as near the user's spelling as it can be
        QString busy;    // "another command is changing this plan"
        QString locking; // "the plan cannot be locked for changing"
    };

    // Waits up to WaitMilliseconds for another command to finish, then throws InputError.
    ToolLock(const QString& lockPath, Texts texts);
    ~ToolLock();
    ToolLock(const ToolLock&) = delete;
    ToolLock& operator=(const ToolLock&) = delete;

    static constexpr int WaitMilliseconds = 5000;
    // An empty or garbled lock file is taken for one being written by another command until it has
    // stayed so this long.
    static constexpr int GarbledMilliseconds = 1000;
    // Room that QLockFile needs beyond the lock's name (".rmlock", when it removes a stale lock).
    static constexpr int NameReserve = 7;

private:
    std::unique_ptr<QLockFile> lock;
};

} // namespace Kol::Tool
