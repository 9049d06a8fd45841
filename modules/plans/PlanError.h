#pragma once

#include <QString>

#include <stdexcept>

namespace Kol::Plans {

// A plan file that is not there or that cannot be locked for changing; what() is "<plan>: <what is
// wrong>" in plain words. Reading and writing the file itself fail with the project file's own
// error (Tavmir::SAX::ProjectFileError), which names the file, line and column.
class PlanError : public std::runtime_error {
public:
    enum class Reason {
        Missing,      // no such file
        NotAFile,     // a directory or device
        Busy,         // another program holds the lock longer than the wait
        NoPermission, // the lock file cannot be created
        LockFailed,   // the lock file cannot be written for another reason
    };

    PlanError(Reason reason, QString path, const QString& message);

    Reason Why() const { return reason; }
    const QString& Path() const { return path; }

private:
    Reason reason;
    QString path;
};

} // namespace Kol::Plans
