#pragma once

#include <QString>

#include <stdexcept>

namespace Kol::Tool {

// The command line is wrong (unknown option, missing or surplus argument): exit code 2.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// The input is wrong (a malformed value, a bad file, a refused edit): exit code 1.
class InputError : public std::runtime_error {
public:
    explicit InputError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// The work is done and its result written, but the result runs into something it was checked
// against (a moved mesh into another): exit code 3.
class CollisionFound : public std::runtime_error {
public:
    explicit CollisionFound(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

} // namespace Kol::Tool
