#include "Base64.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>

namespace Tavmir::SAX::Base64 {

std::size_t EncodedSize(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

std::string Encode(const void* data, std::size_t bytes) {
    if (bytes == 0) {
        return std::string();
    }
    // EVP_EncodeBlock appends a NUL.
    std::string text(EncodedSize(bytes) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        static_cast<const unsigned char*>(data), static_cast<int>(bytes));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

bool Decode(std::string_view text, void* out, std::size_t bytes) {
    if (text.size() != EncodedSize(bytes) ||
        text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    if (bytes == 0) {
        return true;
    }
    // EVP_DecodeBlock reads '=' anywhere as zero bits and trims surrounding whitespace, so the
    // padding is checked here and the exact length keeps whitespace out.
    const std::size_t padding = text.size() / 4 * 3 - bytes;
    const std::size_t body = text.size() - padding;
    if (std::memchr(text.data(), '=', body) != nullptr ||
        text.find_first_not_of('=', body) != std::string_view::npos) {
        return false;
    }
    const int decoded =
        EVP_DecodeBlock(static_cast<unsigned char*>(out), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    return decoded >= 0 && static_cast<std::size_t>(decoded) == bytes + padding;
}

} // namespace Tavmir::SAX::Base64
