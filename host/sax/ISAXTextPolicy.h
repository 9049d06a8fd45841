#pragma once

#include "KolHostExport.h"

#include <cstddef>
#include <string>

// Host extension that a persistence helper may implement beside ISAXPersistBase, to tell the
// reader how much text its elements can use and to take long texts piece by piece.
//
// The reader asks the helpers on its stack, from the top, for the limit of each element's text and
// refuses a longer text with a located error before holding it whole; an element that no helper
// knows gets MSAXReader::DefaultTextLimit.
class KOLHOST_EXPORT ISAXTextPolicy {
public:
    virtual ~ISAXTextPolicy();

    // The most bytes (UTF-8) of text that an element with this tag can use; 0 when the helper does
    // not know the tag.
    virtual std::size_t TextLimit(const std::wstring& tag) const = 0;

    // True for an element whose text the helper takes through TextPiece instead of GetText: its
    // start is offered before its text (GetText is empty then), the text follows in pieces, then
    // the end. Asked of the helper on top of the stack only.
    virtual bool StreamsText(const std::wstring& tag) const;
    // A piece of the streamed element's text, in order (ASCII or UTF-8).
    virtual void TextPiece(const char* data, std::size_t size);
};

// Usual limits, in bytes of text.
namespace Tavmir::SAX::TextLimits {
// One number as MStreamTextOut writes it, with room for spaces around it.
inline constexpr std::size_t Number = 64;
// A count or other unsigned integer.
inline constexpr std::size_t Count = 32;
// A name or other free text: long, yet held as a wide string (4 bytes a character on some
// platforms) with one transient copy it stays within a small multiple of the file.
inline constexpr std::size_t Name = std::size_t{8} << 20;
} // namespace Tavmir::SAX::TextLimits
