/*
 * Finds a free spot for each label by testing a fixed list of candidates against the boxes taken
 * so far. Place builds the list, Overlaps tests a box and Take records it; the last two walk the
 * same grid cells through ForCells, so a box is met again in any cell it shares. Boxes are only
 * added, so earlier calls get the better spots and anything to be avoided has to be taken first.
 */
#include "LabelPlacer.h"

#include <cmath>

namespace Kol::Render {

namespace {
constexpr double kCell = 48.0;
} // namespace

LabelPlacer::LabelPlacer(const QRectF& bounds)
    : bounds(bounds) {}

QPointF LabelPlacer::Place(const QPointF& marker, double radius, double dy, double width, double ascent,
                           double descent) {
    const double height = ascent + descent;
    std::vector<QPointF> candidates{
        {marker.x() + radius + 3, marker.y() + dy},
        {marker.x() - radius - 3 - width, marker.y() + dy},
        {marker.x() + radius + 3, marker.y() + radius + ascent},
        {marker.x() - radius - 3 - width, marker.y() + radius + ascent},
        {marker.x() - width / 2, marker.y() - radius - descent - 2},
        {marker.x() - width / 2, marker.y() + radius + ascent + 2},
    };
    for (int step = 1; step <= 4; ++step) {
        candidates.emplace_back(marker.x() + radius + 3, marker.y() + dy - step * height);
        candidates.emplace_back(marker.x() + radius + 3, marker.y() + dy + step * height);
    }
    // A candidate is a baseline origin: at y 100 with ascent 12 and descent 4 the box spans 88 to
    // 104.
    const auto box = [&](const QPointF& at) { return QRectF(at.x(), at.y() - ascent, width, height); };
    for (const QPointF& at : candidates) {
        const QRectF rect = box(at);
        if (bounds.contains(rect) && !Overlaps(rect)) {
            Take(rect);
            return at;
        }
    }
    // Crowded: keep the first place that stays in the picture.
    for (const QPointF& at : candidates) {
        if (bounds.contains(box(at))) {
            Take(box(at));
            return at;
        }
    }
    // Nothing fits inside the bounds, but the box is still recorded so that later labels avoid it.
    Take(box(candidates.front()));
    return candidates.front();
}

template <typename Visit> void LabelPlacer::ForCells(const QRectF& rect, Visit visit) const {
    // Rounds down on both sides of zero: -10 lies in cell -1, where a plain cast would put it in
    // cell 0.
    const auto cell = [](double v) { return static_cast<long long>(std::floor(v / kCell)); };
    for (long long y = cell(rect.top()); y <= cell(rect.bottom()); ++y) {
        for (long long x = cell(rect.left()); x <= cell(rect.right()); ++x) {
            visit((static_cast<unsigned long long>(y) << 32) ^
                  (static_cast<unsigned long long>(x) & 0xffffffffULL));
        }
    }
}

bool LabelPlacer::Overlaps(const QRectF& rect) const {
    bool overlaps = false;
    ForCells(rect, [&](unsigned long long key) {
        const auto found = cells.find(key);
        if (found != cells.end()) {
            for (const QRectF& other : found->second) {
                overlaps = overlaps || other.intersects(rect);
            }
        }
    });
    return overlaps;
}

void LabelPlacer::Take(const QRectF& rect) {
    ForCells(rect, [&](unsigned long long key) { cells[key].push_back(rect); });
}

} // namespace Kol::Render
