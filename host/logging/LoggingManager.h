#pragma once

#include "KolHostExport.h"
#include "Logger.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Tavmir {

// A finished log record as the sinks receive it.
struct LogRecord {
    std::wstring category;
    Logger::Level level = Logger::Fatal;
    QString message;
    std::vector<std::pair<std::wstring, std::wstring>> properties;
};

// Routes records to the installed sinks. Levels are enabled one by one; none is enabled at first.
// Safe to use from several threads; sinks are called one record at a time.
class KOLHOST_EXPORT LoggingManager {
public:
    using Sink = std::function<void(const LogRecord&)>;
    using SinkId = std::uint64_t;

    static LoggingManager& Instance();

    void EnableLevel(Logger::Level level, bool enabled);
    bool IsLevelEnabled(Logger::Level level) const;

    SinkId AddSink(Sink sink);
    void RemoveSink(SinkId id);

    void Deliver(const LogRecord& record);

private:
    LoggingManager() = default;
    mutable std::recursive_mutex mutex;
    std::uint32_t enabledLevels = 0;
    std::map<SinkId, Sink> sinks;
    SinkId nextId = 1;
};

// A sink that writes one line per record to standard error:
// "[level] category: message {key=value, ...}".
KOLHOST_EXPORT LoggingManager::Sink MakeStderrSink();
KOLHOST_EXPORT const char* LevelName(Logger::Level level);

} // namespace Tavmir
