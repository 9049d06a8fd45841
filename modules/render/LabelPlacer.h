#pragma once

#include <QPointF>
#include <QRectF>

#include <unordered_map>
#include <vector>

namespace Kol::Render {

// Places the names of markers in a picture where they overlap no name placed before: beside the
// marker (right, then left), else below, above or further up and down. When every place is taken
// the first one inside the picture is used. Placed boxes are kept in a grid of cells, so each
// placement looks only at its neighbourhood and many labels cost linear work.
class LabelPlacer {
public:
    explicit LabelPlacer(const QRectF& bounds);

    // The baseline origin for a label of the given width and font ascent and descent, beside a
    // marker of the given radius; dy is the preferred baseline offset from the marker. The label's
    // box is then taken.
    QPointF Place(const QPointF& marker, double radius, double dy, double width, double ascent,
                  double descent);

    // Keeps a box free of labels (a marker).
    void Reserve(const QRectF& rect) { Take(rect); }

private:
    template <typename Visit> void ForCells(const QRectF& rect, Visit visit) const;
    bool Overlaps(const QRectF& rect) const;
    void Take(const QRectF& rect);

    QRectF bounds;
    std::unordered_map<unsigned long long, std::vector<QRectF>> cells;
};

} // namespace Kol::Render
