#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace Kol::Tool {

// The `osteotomy` command line: makes, inspects, edits and converts plan files. Exit codes: 0 on
// success, 1 for bad input or a file error, 2 for wrong usage; errors go to standard error.
class OsteotomyTool {
public:
    enum ExitCode : int { Success = 0, BadInput = 1, WrongUsage = 2 };

    // arguments without the program name.
    static int Run(const QStringList& arguments);
    // The same, with the bytes that the system gave for each argument: an argument whose decoded
    // text does not turn back into them (bytes that are not text in the system's encoding) is
    // refused, so that no file or handler is taken for another of the same decoded name.
    static int Run(const QStringList& arguments, const QList<QByteArray>& bytes);
};

} // namespace Kol::Tool
