#pragma once

// The library's one recipe for log records, and its contract-violation report. Internal.

#include <Logger.h>

namespace Kol::DataModel::_Detail {

// Builds and delivers one record under the category "Tavmir" with the single property "_source"
// (file, ":", line), but only when the host wants the level: a disabled statement builds nothing.
void WriteLogRecord(Tavmir::Logger::Level level, const char* message, const wchar_t* file, int line);

// Logs the message at level 0, then throws std::logic_error with the same text.
[[noreturn]] void ReportContractViolation(const char* message, const wchar_t* file, int line);

} // namespace Kol::DataModel::_Detail

#define KOL_DETAIL_WIDEN2(text) L##text
#define KOL_DETAIL_WIDEN(text) KOL_DETAIL_WIDEN2(text)
#define KOL_LOG(level, message)                                                                              \
    ::Kol::DataModel::_Detail::WriteLogRecord(level, message, KOL_DETAIL_WIDEN(__FILE__), __LINE__)
#define KOL_CONTRACT_VIOLATION(message)                                                                      \
    ::Kol::DataModel::_Detail::ReportContractViolation(message, KOL_DETAIL_WIDEN(__FILE__), __LINE__)
