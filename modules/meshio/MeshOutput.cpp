/*
 * Collects output in a string and passes it to the device in chunks of about a megabyte. The value
 * methods end in Bytes, which flushes when the chunk is full; Finish must be called last, as
 * nothing flushes on destruction.
 */
#include "MeshOutput.h"

#include <charconv>
#include <cstring>

namespace Kol::MeshIO {

MeshOutput::MeshOutput(QIODevice& device)
    : device(device) {
    buffer.reserve(kChunk + 256);
}

void MeshOutput::Bytes(const void* data, std::size_t size) {
    buffer.append(static_cast<const char*>(data), size);
    if (buffer.size() >= kChunk) {
        Flush();
    }
}

void MeshOutput::LittleEndian32(std::uint32_t value) {
    // Shifting gives the same order on every host: 0x01020304 goes out as 04 03 02 01.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 24)};
    Bytes(bytes, 4);
}

void MeshOutput::Float(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    LittleEndian32(bits);
}

void MeshOutput::FloatText(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    Bytes(text, static_cast<std::size_t>(end - text));
}

void MeshOutput::Unsigned(std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    Bytes(text, static_cast<std::size_t>(end - text));
}

bool MeshOutput::Finish() {
    Flush();
    return ok;
}

void MeshOutput::Flush() {
    if (ok && !buffer.empty()) {
        const auto size = static_cast<qint64>(buffer.size());
        ok = device.write(buffer.data(), size) == size;
    }
    // Cleared after a failure too, so later output does not pile up in memory.
    buffer.clear();
}

} // namespace Kol::MeshIO
