#pragma once

#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace Kol::Render {

// A cross-section to draw, in millimetres in its plane (u to the right, v up).
struct SectionPicture {
    struct Outline {
        QPolygonF corners;
        bool closed = true;
        QString label; // drawn at the centroid
        QPointF centroid;
    };
    struct Point {
        QPointF at;
        QString name;
    };
    QStringList caption;          // the first line is the title
    std::vector<Outline> outlines; // closed ones filled (holes left open by the even-odd rule)
    QPolygonF cut;                 // a cut's handler outline, dashed; empty for none
    std::vector<Point> handlers;   // its corners, named
    QString uAxis;                 // "u (1, 0, 0)": what the picture's axes are in the world
    QString vAxis;
};

// Draws a cross-section on a millimetre grid (Drawing::Grid: lines every millimetre where they lie
// a few pixels apart, heavier ones every 5 mm), the coordinates at ticks along the bottom and left
// edges, one scale for both axes. Needs a QGuiApplication (for fonts), no display.
class SectionRenderer {
public:
    static QImage Render(const SectionPicture& picture, QSize size);
};

} // namespace Kol::Render
