#pragma once

#include <QString>

#include <exception>

namespace Kol::Tool {

// Turns what an exception says into words for the person running the tool: the tool's own and
// the project file's located errors pass as they are; texts of the C++ library or of a third-party
// library ("bad optional access", "std::bad_alloc", "Unknown error") become plain words.
class PlainErrors {
public:
    // The message for an exception that reached the command line; file names the file the
    // command was working on when the exception names none (may be empty).
    static QString Describe(const std::exception& error, const QString& file = {});
    // A reason given by the host or a library, in plain words.
    static QString Reason(const QString& reason);
};

} // namespace Kol::Tool
