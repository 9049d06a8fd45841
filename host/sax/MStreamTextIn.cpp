/*
 * Reads doubles from text, bit for bit where the text came from the matching formatter. operator>>
 * cuts the next token at position, narrows it to ASCII and hands it to Parse, which tries the NaN
 * spellings before std::from_chars. The token is consumed before it is parsed, so after a failure
 * the next extraction starts behind the bad token.
 */
#include "MStreamTextIn.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <limits>
#include <system_error>

MStreamTextIn::FormatError::~FormatError() = default;

namespace {

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

double FromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string Quote(std::string_view token) {
    return "\"" + std::string(token.substr(0, 40)) + (token.size() > 40 ? "...\"" : "\"");
}

// "nan", "-nan", "nan(0x<payload>)": the forms MStreamTextOut gives NaNs.
bool ParseNan(std::string_view token, double& value) {
    std::uint64_t sign = 0;
    if (!token.empty() && token.front() == '-') {
        sign = 0x8000000000000000ull;
        token.remove_prefix(1);
    }
    if (token == "nan") {
        value = FromBits(sign | 0x7ff8000000000000ull);
        return true;
    }
    constexpr std::string_view prefix = "nan(0x";
    // The shortest form accepted is 8 characters, "nan(0x1)": the prefix, one digit and the
    // bracket.
    if (token.size() <= prefix.size() + 1 || token.substr(0, prefix.size()) != prefix ||
        token.back() != ')') {
        return false;
    }
    const std::string_view digits = token.substr(prefix.size(), token.size() - prefix.size() - 1);
    std::uint64_t payload = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), payload, 16);
    // A payload of zero would spell infinity, and one above 52 bits would spill into the exponent.
    // "-nan(0x1)" becomes 0xfff0000000000001.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || payload == 0 ||
        payload > 0x000fffffffffffffull) {
        return false;
    }
    value = FromBits(sign | 0x7ff0000000000000ull | payload);
    return true;
}

} // namespace

MStreamTextIn::MStreamTextIn(const std::wstring& source)
    : text(source) {}

double MStreamTextIn::Parse(std::string_view token) {
    double value = 0.0;
    // Comes first because from_chars also accepts nan forms but does not promise to keep the
    // payload.
    if (ParseNan(token, value)) {
        return value;
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // from_chars takes no leading '+'; inf and infinity are its own.
    if (first != last && *first == '+') {
        ++first;
    }
    const auto result = std::from_chars(first, last, value);
    // Out of range is let through here so that "1e999" gets its own message below; "1e999x" fails
    // here, since text is left over.
    if (token.empty() || result.ptr != last ||
        (result.ec != std::errc() && result.ec != std::errc::result_out_of_range)) {
        throw FormatError(Quote(token) + " is not a number");
    }
    if (result.ec == std::errc::result_out_of_range) {
        throw FormatError(Quote(token) + " is out of the range of a double");
    }
    return value;
}

MStreamTextIn& MStreamTextIn::operator>>(double& target) {
    while (position < text.size() && IsSpace(text[position])) {
        ++position;
    }
    if (position == text.size()) {
        throw FormatError("a number is missing");
    }
    std::string token;
    while (position < text.size() && !IsSpace(text[position])) {
        const wchar_t c = text[position++];
        // Anything beyond ASCII is no part of a number; keep a marker so the message shows it.
        token += (c > 0 && c < 0x80) ? static_cast<char>(c) : '?';
    }
    target = Parse(token);
    return *this;
}

bool MStreamTextIn::AtEnd() const {
    // Works on a copy of position, so asking does not consume white space.
    std::size_t p = position;
    while (p < text.size() && IsSpace(text[p])) {
        ++p;
    }
    return p == text.size();
}
