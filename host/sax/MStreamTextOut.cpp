/*
 * Turns doubles into ASCII with std::to_chars, which ignores the locale, and collects them as wide
 * text. Both Format functions hand NaN to FormatNan first, since to_chars does not promise to keep
 * its payload. lastWasNumber puts a space just between neighbouring numbers: 1, 2, L"x", 3 gives
 * "1 2x3".
 */
#include "MStreamTextOut.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace {

constexpr std::uint64_t QuietNanBits = 0x7ff8000000000000ull;
constexpr std::uint64_t SignBit = 0x8000000000000000ull;

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// NaN: "nan" or "-nan" for the default quiet NaN, otherwise with its payload in hexadecimal so
// that every NaN comes back bit for bit.
std::string FormatNan(double value) {
    const std::uint64_t bits = Bits(value);
    std::string text = (bits & SignBit) ? "-nan" : "nan";
    const std::uint64_t payload = bits & ~SignBit;
    if (payload != QuietNanBits) {
        // The 52 payload bits take at most 13 hexadecimal digits. They include the quiet bit, so
        // 0x7ff8000000000001 is written as nan(0x8000000000001).
        char digits[17];
        const auto result =
            std::to_chars(digits, digits + sizeof digits, payload & 0x000fffffffffffffull, 16);
        text += "(0x" + std::string(digits, result.ptr) + ")";
    }
    return text;
}

} // namespace

MStreamTextOut& MStreamTextOut::operator<<(double value) {
    if (lastWasNumber) {
        text += L' ';
    }
    const std::string formatted = Format(value);
    text.append(formatted.begin(), formatted.end());
    lastWasNumber = true;
    return *this;
}

MStreamTextOut& MStreamTextOut::operator<<(const wchar_t* value) {
    text += value;
    lastWasNumber = false;
    return *this;
}

std::string MStreamTextOut::Format(double value) {
    if (std::isnan(value)) {
        return FormatNan(value);
    }
    // The longest shortest form has 24 characters, as in -2.2250738585072014e-308, so the result
    // needs no check.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string MStreamTextOut::Format(double value, int precision, bool fixed) {
    if (std::isnan(value)) {
        return FormatNan(value);
    }
    precision = std::max(precision, fixed ? 0 : 1);
    std::string buffer(64, '\0');
    for (;;) {
        const auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                          fixed ? std::chars_format::fixed : std::chars_format::general, precision);
        if (result.ec == std::errc()) {
            buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
            return buffer;
        }
        // Too little room is the one failure possible here: 1e300 with 2 fixed digits takes 304
        // characters and succeeds at 512.
        buffer.resize(buffer.size() * 2);
    }
}
