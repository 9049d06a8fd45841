#pragma once

#include "KolHostExport.h"

#include <string>

// Text formatter of the project file. A double is written in the shortest form that reads back
// to the same value, independent of the process locale; consecutive numbers are separated by one
// space. NaN, infinities and -0.0 are written so that MStreamTextIn gives them back bit for bit.
class KOLHOST_EXPORT MStreamTextOut {
public:
    MStreamTextOut() = default;

    MStreamTextOut& operator<<(double value);
    // Appends the string up to its first NUL code unit.
    MStreamTextOut& operator<<(const wchar_t* text);

    // All text inserted so far.
    const std::wstring& str() const { return text; }

    // The shortest exact form of one number, in ASCII.
    static std::string Format(double value);
    // `precision` significant digits (or, with fixed, digits after the point), in ASCII.
    static std::string Format(double value, int precision, bool fixed);

private:
    std::wstring text;
    bool lastWasNumber = false;
};
