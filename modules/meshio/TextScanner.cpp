/*
 * Cuts a text into tokens at white space, counts newlines on the way, and turns tokens into
 * numbers or throws a MeshFileError with the line. Token() goes through AtEnd(), which skips the
 * space and pins tokenLine, so an error names the line on which the token stands. The number
 * readers take one token each and pass it to ParseFloat or ParseInteger, which accept it only as a
 * whole.
 */
#include "TextScanner.h"

#include "MeshFileError.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace Kol::MeshIO {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view WithoutPlus(std::string_view token) {
    // std::from_chars takes a leading minus but no plus, so one plus is dropped here. In front of
    // a second sign it stays, so "+-5" is still refused, as is a lone "+".
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') {
        token.remove_prefix(1);
    }
    return token;
}

} // namespace

// The text is held as a view and the name by reference, so both must outlive the scanner.
TextScanner::TextScanner(std::string_view text, const QString& name, std::size_t firstLine)
    : text(text)
    , name(name)
    , line(firstLine)
    , tokenLine(firstLine) {}

// More than a query: it moves past white space, newlines included, so a RestOfLine() after it may
// start on a later line.
bool TextScanner::AtEnd() {
    while (position < text.size() && IsSpace(text[position])) {
        line += text[position] == '\n' ? 1 : 0;
        ++position;
    }
    tokenLine = line;
    return position == text.size();
}

std::string_view TextScanner::Token() {
    if (AtEnd()) {
        return {};
    }
    const std::size_t start = position;
    while (position < text.size() && !IsSpace(text[position])) {
        ++position;
    }
    return text.substr(start, position - start);
}

std::string_view TextScanner::RestOfLine() {
    // Set before line advances, so that a Fail() about this text names its own line. Leading space
    // is not skipped: after Token() took "a" from "a b", the rest is " b".
    tokenLine = line;
    const std::size_t start = position;
    const std::size_t end = text.find('\n', start);
    std::string_view rest =
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    position = end == std::string_view::npos ? text.size() : end + 1;
    line += end == std::string_view::npos ? 0 : 1;
    if (!rest.empty() && rest.back() == '\r') {
        rest.remove_suffix(1);
    }
    return rest;
}

float TextScanner::Float(const char* what) {
    return Number(Token(), what);
}

float TextScanner::FiniteFloat(const char* what) {
    const std::string_view token = Token();
    const float value = Number(token, what);
    if (!std::isfinite(value)) {
        // The two-argument arg() fills both markers in one pass, so a "%1" inside the file's token
        // is not replaced.
        Fail(QStringLiteral("%1 %2 is not a finite number").arg(QLatin1String(what), Quoted(token)));
    }
    return value;
}

float TextScanner::Number(std::string_view token, const char* what) const {
    if (token.empty()) {
        Fail(QStringLiteral("%1 missing").arg(QLatin1String(what)));
    }
    float value = 0.f;
    switch (ParseFloat(token, value)) {
    case NumberResult::Ok:
        return value;
    case NumberResult::OutOfRange:
        // Fail() does not return, so this case cannot run into the next one.
        Fail(QStringLiteral("%1 %2 is out of the range of a float").arg(QLatin1String(what), Quoted(token)));
    case NumberResult::NotANumber:
        break;
    }
    Fail(QStringLiteral("%1 %2 is not a number").arg(QLatin1String(what), Quoted(token)));
}

std::int64_t TextScanner::Integer(const char* what) {
    const std::string_view token = Token();
    if (token.empty()) {
        Fail(QStringLiteral("%1 missing").arg(QLatin1String(what)));
    }
    std::int64_t value = 0;
    if (!ParseInteger(token, value)) {
        Fail(QStringLiteral("%1 %2 is not an integer").arg(QLatin1String(what), Quoted(token)));
    }
    return value;
}

void TextScanner::Fail(const QString& message) const {
    throw MeshFileError(name, QStringLiteral("line %1: %2").arg(tokenLine).arg(message));
}

NumberResult ParseFloat(std::string_view token, float& value) {
    token = WithoutPlus(token);
    const char* end = token.data() + token.size();
    const auto [ptr, error] = std::from_chars(token.data(), end, value);
    // A partly read token such as "1.5x" leaves ptr before the end. An empty token has ptr at the
    // end and is caught by the error code.
    if (ptr != end || error == std::errc::invalid_argument) {
        return NumberResult::NotANumber;
    }
    if (error == std::errc::result_out_of_range) {
        // Either below the smallest float, which rounds to zero, or above the largest.
        double wide = 0.0;
        const auto [widePtr, wideError] = std::from_chars(token.data(), end, wide);
        if (widePtr != end || wideError != std::errc() || std::abs(wide) >= 1.0) {
            return NumberResult::OutOfRange;
        }
        // from_chars leaves value untouched when out of range, so it is set here: -1e-50 becomes
        // -0, while 1e50 was refused above.
        value = std::signbit(wide) ? -0.f : 0.f;
    }
    return NumberResult::Ok;
}

bool ParseInteger(std::string_view token, std::int64_t& value) {
    token = WithoutPlus(token);
    const char* end = token.data() + token.size();
    const auto [ptr, error] = std::from_chars(token.data(), end, value);
    // A number too large for 64 bits also gives false, as does "1.0", where reading stops at the
    // point.
    return ptr == end && error == std::errc() && !token.empty();
}

QString Quoted(std::string_view token) {
    constexpr std::size_t kShown = 40;
    QString shown = QStringLiteral("'");
    // The limit counts bytes of the token before escaping, so the text shown can be longer than 40
    // characters.
    for (std::size_t i = 0; i < token.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        if (c >= 0x20 && c < 0x7f) {
            shown += QLatin1Char(static_cast<char>(c));
        } else {
            shown += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        }
    }
    shown += token.size() > kShown ? QStringLiteral("...'") : QStringLiteral("'");
    return shown;
}

} // namespace Kol::MeshIO
