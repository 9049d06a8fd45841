#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Kol::MeshIO {

// Walks the text of a mesh file token by token (tokens are separated by white space), counting
// lines so that errors can say where they are. Numbers are read with std::from_chars: floats as
// the nearest float, independent of the process locale.
class TextScanner {
public:
    TextScanner(std::string_view text, const QString& name, std::size_t firstLine = 1);

    // The next token, across line ends; empty at the end of the text.
    std::string_view Token();
    // The rest of the current line (without its line end), which is consumed.
    std::string_view RestOfLine();
    bool AtEnd();

    // The next token as a number; fails naming `what` when there is none or it is not one.
    float Float(const char* what);
    // As Float, and fails when the value is NaN or infinite.
    float FiniteFloat(const char* what);
    std::int64_t Integer(const char* what);

    // The line of the last token (or of the current position before the first one).
    std::size_t Line() const { return tokenLine; }
    std::size_t Offset() const { return position; }
    [[noreturn]] void Fail(const QString& message) const;

private:
    float Number(std::string_view token, const char* what) const;

    std::string_view text;
    const QString& name;
    std::size_t position = 0;
    std::size_t line;
    std::size_t tokenLine;
};

enum class NumberResult { Ok, NotANumber, OutOfRange };

// The whole token as the nearest float ("+" allowed in front). A value too small for a float
// gives the signed zero it rounds to; one too large is out of range.
NumberResult ParseFloat(std::string_view token, float& value);
bool ParseInteger(std::string_view token, std::int64_t& value);

// The token quoted for a message, shortened and with unprintable bytes escaped.
QString Quoted(std::string_view token);

} // namespace Kol::MeshIO
