#pragma once

#include "KolHostExport.h"

#include <QString>

#include <functional>
#include <stdexcept>

class QIODevice;

namespace Tavmir::IO {

// A file that could not be written; the previous file at the path is as it was. Reason() says
// why in plain words ("no space left on device").
class KOLHOST_EXPORT AtomicWriteError : public std::runtime_error {
public:
    AtomicWriteError(QString path, QString reason);
    ~AtomicWriteError() override;

    const QString& Path() const { return path; }
    const QString& Reason() const { return reason; }

private:
    QString path;
    QString reason;
};

// Replaces the file at path only whole: write fills a temporary file beside it (returning false
// on failure), which then replaces the file in one step. Nothing at path changes when write fails
// or throws, when the disk fills up or when the replacement fails; then AtomicWriteError is thrown
// (an exception from write passes through unchanged).
KOLHOST_EXPORT void WriteFileAtomically(const QString& path, const std::function<bool(QIODevice&)>& write);

} // namespace Tavmir::IO
