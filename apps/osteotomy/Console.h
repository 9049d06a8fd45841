#pragma once

#include <QTextStream>

namespace Kol::Tool {

// The tool's standard output and standard error as text streams.
class Console {
public:
    static QTextStream& Out() {
        static QTextStream stream(stdout);
        return stream;
    }
    static QTextStream& Err() {
        static QTextStream stream(stderr);
        return stream;
    }
};

} // namespace Kol::Tool
