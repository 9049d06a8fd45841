#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Base64 of the project file's binary arrays (standard alphabet, padded, no line breaks).
namespace Tavmir::SAX::Base64 {

// The length of the text for the given number of bytes.
std::size_t EncodedSize(std::size_t bytes);
std::string Encode(const void* data, std::size_t bytes);
// Decodes a text of exactly EncodedSize(bytes) characters into `bytes` bytes at `out`, which must
// have room for two more (the decoder writes whole groups). False for any character outside the
// alphabet, padding other than what `bytes` implies, or a text of another length.
bool Decode(std::string_view text, void* out, std::size_t bytes);

} // namespace Tavmir::SAX::Base64
