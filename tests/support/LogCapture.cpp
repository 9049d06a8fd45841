/*
 * Copies log records into a vector through a sink on the process-wide logging manager.
 */
#include "support/LogCapture.h"

namespace KolTest {

LogCapture::LogCapture(std::vector<Tavmir::Logger::Level> enable) {
    auto& manager = Tavmir::LoggingManager::Instance();
    for (Tavmir::Logger::Level level : enable) {
        // The former state has to be read before the level is enabled, or the destructor would
        // restore the wrong value.
        previous.emplace_back(level, manager.IsLevelEnabled(level));
        manager.EnableLevel(level, true);
    }
    sink = manager.AddSink([this](const Tavmir::LogRecord& record) { records.push_back(record); });
}

LogCapture::~LogCapture() {
    auto& manager = Tavmir::LoggingManager::Instance();
    manager.RemoveSink(sink);
    for (const auto& [level, enabled] : previous) {
        manager.EnableLevel(level, enabled);
    }
}

} // namespace KolTest
