/*
 * Converts between wide strings and UTF-8 and escapes text for XML. Outgoing text is taken apart
 * by Next, which yields whole code points and refuses invalid ones, and is put together again by
 * AppendCodePoint. Wide does the reverse without validating, so it relies on well-formed input,
 * while Printable works on single wide units and accepts anything.
 */
#include "XmlText.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace Tavmir::SAX::XmlText {

namespace {

constexpr bool WideIsUtf16 = sizeof(wchar_t) == 2;

bool IsHighSurrogate(std::uint32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

std::string CodePoint(std::uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

[[noreturn]] void Refuse(std::uint32_t c, const char* why) {
    throw std::invalid_argument("the text holds " + CodePoint(c) + ", " + why +
                                ", which an XML file cannot hold");
}

// Each byte after the first carries six bits: U+00E9 becomes C3 A9. The caller must have ruled out
// surrogates and values beyond U+10FFFF.
void AppendCodePoint(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at text[i], advancing i past it; surrogates are refused unless they pair up in
// UTF-16.
std::uint32_t Next(std::wstring_view text, std::size_t& i) {
    const auto c = static_cast<std::uint32_t>(text[i++]);
    if constexpr (WideIsUtf16) {
        if (IsHighSurrogate(c) && i < text.size() && IsLowSurrogate(static_cast<std::uint32_t>(text[i]))) {
            const auto low = static_cast<std::uint32_t>(text[i++]);
            // Each half gives ten bits above 0x10000: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
        Refuse(c, "an unpaired surrogate");
    }
    if (c > 0x10FFFF) {
        Refuse(c, "beyond the last Unicode character");
    }
    return c;
}

} // namespace

std::wstring Wide(std::string_view utf8) {
    std::wstring out;
    // Enough in every case, since no UTF-8 sequence yields more wide units than it has bytes.
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        std::uint32_t c = *p++;
        if (c >= 0x80) {
            // Well-formed input: the lead byte gives the length.
            const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one,
            // two or three further bytes.
            c &= 0x3F >> more;
            for (int k = 0; k < more && p < end; ++k) {
                c = (c << 6) | (*p++ & 0x3F);
            }
        }
        if (WideIsUtf16 && c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::string Utf8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size();) {
        AppendCodePoint(out, Next(wide, i));
    }
    return out;
}

std::size_t AppendEscaped(std::string& out, std::wstring_view text, bool attribute) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t c = Next(text, i);
        // Counts the unescaped size: "&" adds 1 here although five bytes are appended.
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // The continue statements below go on with the loop over the text, skipping the checks
        // after the switch. If a character is refused, what was appended before it stays in the
        // output.
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '\r':
            out += "&#13;";
            continue;
        case '"':
            // Only attribute values need this, as they are delimited by quotes; a parser would
            // also turn literal tabs and line feeds in them into spaces.
            out += attribute ? "&quot;" : "\"";
            continue;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            continue;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            continue;
        default:
            break;
        }
        if (c == 0) {
            Refuse(c, "a NUL character");
        }
        if (c < 0x20) {
            Refuse(c, "a control character");
        }
        if (c == 0xFFFE || c == 0xFFFF) {
            Refuse(c, "a noncharacter");
        }
        AppendCodePoint(out, c);
    }
    return length;
}

std::string Printable(std::wstring_view text, std::size_t maxLength) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < maxLength; ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[16];
            std::snprintf(code, sizeof code, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
            out += code;
        }
    }
    // The limit counts wide units read, so the escaped result can be longer than maxLength.
    if (text.size() > maxLength) {
        out += "...";
    }
    return out;
}

} // namespace Tavmir::SAX::XmlText
