#pragma once

#include "KolHostExport.h"

#include <QString>

#include <stdexcept>

namespace Tavmir::SAX {

// A project file that could not be read or written. what() is "<file>:<line>:<column>: <message>",
// without line and column when they are unknown (0), as for I/O errors.
class KOLHOST_EXPORT ProjectFileError : public std::runtime_error {
public:
    ProjectFileError(QString file, int line, int column, QString message);
    ~ProjectFileError() override;

    const QString& File() const { return file; }
    int Line() const { return line; }
    int Column() const { return column; }
    const QString& Message() const { return message; }

private:
    QString file;
    int line;
    int column;
    QString message;
};

} // namespace Tavmir::SAX
