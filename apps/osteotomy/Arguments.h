#pragma once

#include <MMVector.h>

#include <QSize>
#include <QString>

#include <limits>
#include <string>
#include <utility>

namespace Kol::Tool {

// Values given on the command line. Each throws InputError naming the argument and what is wrong.
class Arguments {
public:
    // The largest magnitude of a coordinate or thickness: the cut mesh holds single-precision
    // corners. FloatRange says so in words, for messages.
    static constexpr double FloatMost = std::numeric_limits<float>::max();
    static QString FloatRange();
    // "NAME=X,Y,Z": a non-empty name and three finite numbers within FloatMost.
    static std::pair<std::wstring, MMVector<double, 3>> ParseHandler(const QString& text);
    // "X,Y,Z": three finite numbers; what names the value in messages ("--plane point").
    static MMVector<double, 3> ParsePoint(const QString& text, const QString& what);
    // A finite number of millimetres (checked against the library's rule where it is used).
    static double ParseNumber(const QString& text, const QString& what);
    // "WxH", each between 16 and 8192 pixels.
    static QSize ParseSize(const QString& text);
    // A non-negative index.
    static int ParseIndex(const QString& text);
};

} // namespace Kol::Tool
