#pragma once

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

namespace Kol::Render {

// What the pictures share: outlined text, round millimetre steps and tick marks along an edge.
class Drawing {
public:
    // Text with a dark outline, readable on any background.
    static void OutlinedText(QPainter& painter, const QPointF& at, const QString& text, const QColor& color);
    // The smallest step of 1, 2 or 5 times a power of ten (millimetres) that is at least `least`.
    static double RoundStep(double least);
    // "12", "-0.5": a coordinate at a tick.
    static QString TickLabel(double millimetres);

    // The steps of a millimetre grid at a scale: minor lines every 1 mm where they lie at least 4
    // pixels apart (else every 2, 5, 10, ... mm; finer than 1 mm only when asked for with
    // finest < 1), major ones every 5 mm (10 for a step of 2 or 5, 50 for 10, ...).
    struct GridSteps {
        double minor;
        double major;
    };
    static GridSteps Grid(double pixelsPerMillimetre, double finest = 1.0);

    // Ticks along one edge of a panel at the grid's steps of the coordinate that runs along it:
    // millimetresAt(t) is the coordinate at pixel t (x along a horizontal edge, y along a vertical
    // one), pixelOf its inverse. Major ticks are labelled where the labels have room (else every
    // second or fifth).
    enum class Edge { Bottom, Left };
    static void Ticks(QPainter& painter, const QRectF& panel, Edge edge, double pixelsPerMillimetre,
                      const std::function<double(double)>& millimetresAt,
                      const std::function<double(double)>& pixelOf, const QColor& color, double finest = 1e-3);
};

} // namespace Kol::Render
