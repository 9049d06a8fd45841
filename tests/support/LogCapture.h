#pragma once

#include <LoggingManager.h>

#include <vector>

namespace KolTest {

// Collects every record delivered while it lives, and enables the levels it is given
// (restoring their former state at the end).
class LogCapture {
public:
    explicit LogCapture(std::vector<Tavmir::Logger::Level> enable = {});
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    const std::vector<Tavmir::LogRecord>& Records() const { return records; }
    void Clear() { records.clear(); }

private:
    std::vector<Tavmir::LogRecord> records;
    std::vector<std::pair<Tavmir::Logger::Level, bool>> previous;
    Tavmir::LoggingManager::SinkId sink;
};

} // namespace KolTest
