#pragma once

#include "FormatCodecs.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kol::MeshIO {

// What a file held besides triangles, for the message when it holds none.
struct NonSurface {
    bool points = false;
    bool lines = false;
};

// The soup, or MeshFileError when it holds no triangle.
std::vector<float> TakeTriangles(std::vector<float>&& soup, const QString& name, NonSurface held);

// Appends the triangle fan of a polygon (corner 0 with each following pair) to the soup; each
// corner points at three floats.
template <typename CornerAt>
void AppendFan(std::vector<float>& soup, std::size_t corners, CornerAt cornerAt) {
    const float* first = cornerAt(0);
    const float* previous = cornerAt(1);
    for (std::size_t k = 2; k < corners; ++k) {
        const float* next = cornerAt(k);
        soup.insert(soup.end(), first, first + 3);
        soup.insert(soup.end(), previous, previous + 3);
        soup.insert(soup.end(), next, next + 3);
        previous = next;
    }
}

// Passes the reading progress on now and then, so that it costs nothing per item.
class ProgressTicker {
public:
    ProgressTicker(const ReadProgress& progress, std::size_t total)
        : progress(progress)
        , total(total) {}
    void At(std::size_t offset) {
        if (progress && (++calls & 0xffffu) == 0 && total > 0) {
            progress(static_cast<double>(offset) / static_cast<double>(total));
        }
    }

private:
    const ReadProgress& progress;
    std::size_t total;
    std::uint32_t calls = 0;
};

} // namespace Kol::MeshIO
