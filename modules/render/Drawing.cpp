/*
 * Draws outlined text and chooses round millimetre steps for tick marks. Ticks takes its minor and
 * major steps from Grid, which builds on RoundStep, then thins the labels until they have room and
 * writes each through TickLabel and OutlinedText. Nothing is stored between calls, but the
 * painter's font sets the label sizes and its pen and brush are left changed.
 */
#include "Drawing.h"

#include <QFontMetricsF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Kol::Render {

void Drawing::OutlinedText(QPainter& painter, const QPointF& at, const QString& text, const QColor& color) {
    QPainterPath path;
    path.addText(at, painter.font(), text);
    // The 3 pixel stroke is centred on the glyph edge, so the fill drawn after it covers the inner
    // half and leaves a dark rim about 1.5 pixels wide.
    painter.setPen(QPen(QColor(0, 0, 0, 220), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
}

double Drawing::RoundStep(double least) {
    // Written as a negated comparison so that NaN also falls back to 1.
    if (!(least > 0.0) || !std::isfinite(least)) {
        return 1.0;
    }
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        // The tolerance keeps a value a rounding error above a round step from jumping to the next
        // one. For least = 0.4 the power is 0.1 and the factor 5 gives 0.5.
        if (factor * power >= least * (1.0 - 1e-12)) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

QString Drawing::TickLabel(double millimetres) {
    const QString text = QString::number(millimetres, 'g', 6);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

Drawing::GridSteps Drawing::Grid(double pixelsPerMillimetre, double finest) {
    const double minor = std::max(finest, RoundStep(4.0 / pixelsPerMillimetre));
    // The small addend keeps the logarithm of an exact power of ten from flooring one too low,
    // which would make leading 10 instead of 1 and pick the wrong multiple for major.
    const double power = std::pow(10.0, std::floor(std::log10(minor) + 1e-9));
    const double leading = minor / power;
    return {minor, (leading < 3.0 ? 5.0 : 2.0) * minor};
}

void Drawing::Ticks(QPainter& painter, const QRectF& panel, Edge edge, double pixelsPerMillimetre,
                    const std::function<double(double)>& millimetresAt,
                    const std::function<double(double)>& pixelOf, const QColor& color, double finest) {
    if (!(pixelsPerMillimetre > 0.0) || !std::isfinite(pixelsPerMillimetre)) {
        return;
    }
    const QFontMetricsF metrics(painter.font());
    const GridSteps grid = Grid(pixelsPerMillimetre, finest);
    const double minor = grid.minor;
    const double roomPixels = edge == Edge::Bottom ? metrics.horizontalAdvance(QStringLiteral("-0000.0")) : metrics.height() * 2.0;
    double labelled = grid.major;
    // Labels go on multiples of the major step. At 10 pixels per millimetre with the default
    // finest, minor is 0.5 and major 1; if a label needs 45 pixels, every 5 mm is labelled.
    for (const double factor : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0}) {
        labelled = grid.major * factor;
        if (labelled * pixelsPerMillimetre >= roomPixels) {
            break;
        }
    }
    const bool bottom = edge == Edge::Bottom;
    const double from = bottom ? panel.left() : panel.bottom(), to = bottom ? panel.right() : panel.top();
    double a = millimetresAt(from), b = millimetresAt(to);
    // The coordinate may fall as pixels grow, so the ends are put in order before counting ticks.
    if (a > b) {
        std::swap(a, b);
    }
    const auto first = static_cast<long long>(std::ceil(a / minor)), last = static_cast<long long>(std::floor(b / minor));
    if (last - first > 20000) {
        return;
    }
    painter.setPen(QPen(color, 1.0));
    // Counting in whole steps keeps rounding errors from adding up along the edge.
    for (long long k = first; k <= last; ++k) {
        const double mm = static_cast<double>(k) * minor;
        const double at = pixelOf(mm);
        const double ratio = mm / labelled, majorRatio = mm / grid.major;
        const bool major = std::abs(ratio - std::round(ratio)) < 1e-9;
        const double length = major ? 9.0 : std::abs(majorRatio - std::round(majorRatio)) < 1e-9 ? 6.0 : 3.0;
        if (bottom) {
            painter.drawLine(QPointF(at, panel.bottom()), QPointF(at, panel.bottom() - length));
        } else {
            painter.drawLine(QPointF(panel.left(), at), QPointF(panel.left() + length, at));
        }
        if (major) {
            const QString label = TickLabel(std::round(ratio) * labelled);
            const double width = metrics.horizontalAdvance(label);
            const QPointF where = bottom ? QPointF(at - width / 2.0, panel.bottom() - length - 3.0)
                                         : QPointF(panel.left() + length + 3.0, at + metrics.ascent() / 2.5);
            OutlinedText(painter, where, label, color);
            // OutlinedText leaves the painter without a pen, so the following ticks would not show
            // unless it is set again.
            painter.setPen(QPen(color, 1.0));
        }
    }
}

} // namespace Kol::Render
