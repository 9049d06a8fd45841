#pragma once

#include "KolHostExport.h"

#include <cstddef>
#include <cstdint>

// Base64 of the project file's binary arrays (standard alphabet, padded, no line breaks), with
// 64-bit sizes. A vectorised path (AVX2) is chosen at run time where the processor has it; the
// portable path gives the same results.
namespace Tavmir::SAX::Base64 {

// The length of the text for the given number of bytes.
constexpr std::uint64_t EncodedSize(std::uint64_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Writes EncodedSize(bytes) characters at out.
KOLHOST_EXPORT void Encode(const void* data, std::size_t bytes, char* out);

// Decodes a text of exactly EncodedSize(bytes) characters, given in pieces of any length, into
// the bytes in order. Refuses (Feed or Finish returns false) a character outside the alphabet,
// padding other than the count implies or with bits set that it cannot hold, and a text of
// another length.
class KOLHOST_EXPORT Decoder {
public:
    explicit Decoder(std::uint64_t bytes);

    // Decodes the piece; the bytes it completes go to out (room for at most
    // MaxDecoded(size) bytes is needed), their number to produced.
    bool Feed(const char* text, std::size_t size, unsigned char* out, std::size_t& produced);
    // True when the whole text has arrived and was valid.
    bool Finish() const;

    static constexpr std::size_t MaxDecoded(std::size_t textSize) { return (textSize / 4 + 1) * 3; }
    std::uint64_t ExpectedText() const { return expectedText; }
    // Characters received so far.
    std::uint64_t Seen() const { return seen + carried; }

private:
    bool Group(const unsigned char* group, unsigned char* out, std::size_t& produced);

    std::uint64_t bytes;
    std::uint64_t expectedText;
    std::uint64_t seen = 0;
    unsigned char carry[4] = {};
    std::size_t carried = 0;
    bool failed = false;
};

// Whether the vectorised path is in use (for benchmarks and tests).
KOLHOST_EXPORT bool Vectorised();
// Forces the portable path (tests compare both).
KOLHOST_EXPORT void UsePortablePath(bool portable);

} // namespace Tavmir::SAX::Base64
