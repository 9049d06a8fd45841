// libFuzzer target: one mesh-file reader on arbitrary bytes, chosen at build time by the file
// extension KOL_MESH_EXTENSION. Anything but triangles of finite vertices or a MeshFileError (a
// crash, a hang, a sanitizer report, another exception, a huge allocation) is a finding.

#include <MeshFileError.h>
#include <MeshReader.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto soup =
            Kol::MeshIO::MeshReader::Read(std::string_view(reinterpret_cast<const char*>(data), size),
                                          QStringLiteral("fuzz." KOL_MESH_EXTENSION));
        if (soup.empty() || soup.size() % 9 != 0) {
            std::abort();
        }
        for (const float value : soup) {
            if (!std::isfinite(value)) {
                std::abort();
            }
        }
    } catch (const Kol::MeshIO::MeshFileError&) {
    }
    return 0;
}
