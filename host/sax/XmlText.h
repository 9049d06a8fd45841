#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Conversions between the host's wide strings and the UTF-8 of the project file.
namespace Tavmir::SAX::XmlText {

// The wide string of well-formed UTF-8 (as the XML parser hands it over): code points on a
// platform whose wchar_t holds 32 bits, UTF-16 where it holds 16.
std::wstring Wide(std::string_view utf8);
std::string Utf8(const std::wstring& wide);

// Appends the text as UTF-8 with XML escaping (&, <, >; carriage returns as references so that
// they survive line-end normalisation; in attributes also quotes, tabs and line feeds). Throws
// std::invalid_argument, saying which character and why, for what an XML 1.0 document cannot
// hold: NUL and the other C0 controls but tab, line feed and carriage return, U+FFFE, U+FFFF, an
// unpaired surrogate (any surrogate where wchar_t holds code points) and values beyond U+10FFFF.
// Returns the length of the text's own UTF-8, as a reader sees it.
std::size_t AppendEscaped(std::string& out, std::wstring_view text, bool attribute);

// The wide text with every character outside printable ASCII shown as \uXXXX, for messages.
std::string Printable(std::wstring_view text, std::size_t maxLength = 60);

} // namespace Tavmir::SAX::XmlText
