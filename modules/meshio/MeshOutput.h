#pragma once

#include <QIODevice>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kol::MeshIO {

// Buffered output of a mesh file to a device; remembers the first failed write, so that writers
// need not check every call.
class MeshOutput {
public:
    explicit MeshOutput(QIODevice& device);

    void Bytes(const void* data, std::size_t size);
    void Text(std::string_view text) { Bytes(text.data(), text.size()); }
    void LittleEndian32(std::uint32_t value);
    void Float(float value);
    // The shortest text that reads back to the same float.
    void FloatText(float value);
    void Unsigned(std::uint64_t value);
    // Writes what is buffered; false when any write failed.
    bool Finish();

private:
    static constexpr std::size_t kChunk = 1 << 20;

    void Flush();

    QIODevice& device;
    std::string buffer;
    bool ok = true;
};

} // namespace Kol::MeshIO
