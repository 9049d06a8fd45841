/*
 * Turns a message and its source position into one record for the host's logger, and builds the
 * throwing contract report on the same path.
 */
#include "Library/LogStatement.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace Kol::DataModel::_Detail {

void WriteLogRecord(Tavmir::Logger::Level level, const char* message, const wchar_t* file, int line) {
    const std::wstring category = L"Tavmir";
    if (!Tavmir::Logger::_Detail::_IsLoggingEnabledInLoggingManager(level)) {
        return;
    }
    std::optional<QString> text{QString(message)};
    Tavmir::BaseLogger logger(category, level, *text);
    text.reset(); // the logger keeps its own copy
    logger.SetProperty(L"_source", std::wstring(file) + L":" + std::to_wstring(line));
}

void ReportContractViolation(const char* message, const wchar_t* file, int line) {
    // Where the host has level 0 disabled this returns without a record, and the exception is
    // still thrown.
    WriteLogRecord(Tavmir::Logger::Level(0), message, file, line);
    throw std::logic_error(message);
}

} // namespace Kol::DataModel::_Detail
