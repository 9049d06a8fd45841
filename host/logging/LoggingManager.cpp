/*
 * Carries log records from the place that logs to the installed sinks. A BaseLogger gathers the
 * parts of a record, and its destructor hands them to the single LoggingManager, which runs the
 * sinks on that same thread. The level bits and the sink map share one recursive mutex. Delivery
 * does not check the enabled levels, so callers ask _IsLoggingEnabledInLoggingManager before they
 * build a record.
 */
#include "LoggingManager.h"

#include <QStringList>

#include <cstdio>

namespace Tavmir {

namespace Logger::_Detail {
bool _IsLoggingEnabledInLoggingManager(Level level) {
    return LoggingManager::Instance().IsLevelEnabled(level);
}
} // namespace Logger::_Detail

BaseLogger::BaseLogger(const std::wstring& category, Logger::Level level, const QString& message)
    : category(category)
    , level(level)
    , message(message) {}

BaseLogger::~BaseLogger() {
    LogRecord record{std::move(category), level, std::move(message), std::move(properties)};
    try {
        LoggingManager::Instance().Deliver(record);
    } catch (...) {
        // A sink that fails must not take the logging call site down with it.
    }
}

void BaseLogger::_SetProperty(const std::wstring& key, const std::wstring& value) {
    // Keys are not compared: one set twice appears twice, in call order.
    properties.emplace_back(key, value);
}

LoggingManager& LoggingManager::Instance() {
    static LoggingManager manager;
    return manager;
}

void LoggingManager::EnableLevel(Logger::Level level, bool enabled) {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (level < 0 || level > 31) {
        return;
    }
    // Bit n stands for level n: Warning (2) gives 1u << 2 = 4. The range check keeps the shift
    // within the 32 bits.
    const std::uint32_t bit = 1u << static_cast<unsigned>(level);
    enabledLevels = enabled ? (enabledLevels | bit) : (enabledLevels & ~bit);
}

bool LoggingManager::IsLevelEnabled(Logger::Level level) const {
    if (level < 0 || level > 31) {
        return false;
    }
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return (enabledLevels >> static_cast<unsigned>(level)) & 1u;
}

LoggingManager::SinkId LoggingManager::AddSink(Sink sink) {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    // Ids count up and are not reused, so removing a stale id cannot hit a later sink.
    const SinkId id = nextId++;
    sinks.emplace(id, std::move(sink));
    return id;
}

void LoggingManager::RemoveSink(SinkId id) {
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    sinks.erase(id);
}

void LoggingManager::Deliver(const LogRecord& record) {
    // Held while the sinks run; being recursive, it lets a sink log or change sinks on this thread
    // without deadlock.
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    // A copy, so that a sink may add or remove sinks while it runs.
    const std::map<SinkId, Sink> current = sinks;
    // Sinks run in id order, and one that throws keeps the later ones from getting this record.
    for (const auto& [id, sink] : current) {
        sink(record);
    }
}

const char* LevelName(Logger::Level level) {
    switch (level) {
    case Logger::Fatal:
        return "fatal";
    case Logger::Error:
        return "error";
    case Logger::Warning:
        return "warning";
    case Logger::Info:
        return "info";
    case Logger::Debug:
        return "debug";
    case Logger::Trace:
        return "trace";
    }
    return "?";
}

LoggingManager::Sink MakeStderrSink() {
    return [](const LogRecord& record) {
        // The three texts go in through one arg call, so a "%1" inside a message is not
        // substituted again.
        QString line = QStringLiteral("[%1] %2: %3")
                           .arg(QString::fromLatin1(LevelName(record.level)),
                                QString::fromStdWString(record.category), record.message);
        if (!record.properties.empty()) {
            QStringList parts;
            for (const auto& [key, value] : record.properties) {
                parts << QString::fromStdWString(key) + QLatin1Char('=') + QString::fromStdWString(value);
            }
            line += QStringLiteral(" {") + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    };
}

} // namespace Tavmir
