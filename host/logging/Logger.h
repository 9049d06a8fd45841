#pragma once

#include "KolHostExport.h"

#include <QString>

#include <exception>
#include <ios>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tavmir::Logger {

// Record levels, most severe first. Each is enabled on its own in the logging manager.
enum Level : int {
    Fatal = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

namespace _Detail {
// Asked before anything of a record is built: whether records of the level are wanted now.
KOLHOST_EXPORT bool _IsLoggingEnabledInLoggingManager(Level level);
} // namespace _Detail

} // namespace Tavmir::Logger

namespace Tavmir {

// One log record under construction: category, level and message at construction, properties
// added while it lives, delivered to the logging manager's sinks when it is destroyed.
class KOLHOST_EXPORT BaseLogger {
public:
    BaseLogger(const std::wstring& category, Logger::Level level, const QString& message);
    BaseLogger(const BaseLogger&) = delete;
    BaseLogger& operator=(const BaseLogger&) = delete;
    ~BaseLogger();

    // Stores the value as text, numbers in fixed notation with four decimals. A standard
    // exception while the text is made or stored drops the property and nothing else.
    template <class T>
    BaseLogger& SetProperty(const std::wstring& key, const T& value) {
        try {
            std::wostringstream text;
            text.setf(std::ios_base::fixed, std::ios_base::floatfield);
            text.precision(4);
            text << value;
            _SetProperty(key, text.str());
        } catch (const std::exception&) {
        }
        return *this;
    }

private:
    void _SetProperty(const std::wstring& key, const std::wstring& value);

    std::wstring category;
    Logger::Level level;
    QString message;
    std::vector<std::pair<std::wstring, std::wstring>> properties;
};

} // namespace Tavmir
