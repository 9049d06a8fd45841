/*
 * Paints a cross-section in layers, back to front: grid, filled outlines, open outlines, cut,
 * handlers with their names, outline labels, ticks, then the frame and caption. One scale and
 * middle, fitted to the outlines and the cut, drive toPixel and its inverses uAt and vAt, so grid,
 * shapes and ticks agree. A single LabelPlacer serves both label loops and carries the taken boxes
 * from one to the next. The layers from the grid to the axes note are clipped to the panel.
 */
#include "SectionRenderer.h"

#include "Drawing.h"
#include "LabelPlacer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kol::Render {

namespace {

const QColor kBackground(28, 32, 40);
const QColor kBone(236, 226, 198);
const QColor kText(200, 205, 215);

} // namespace

QImage SectionRenderer::Render(const SectionPicture& picture, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A fortieth of the shorter side, held between 9 and 16 pixels: 800 x 600 gives 15, while 300
    // x 200 gives 5 and so 9.
    font.setPixelSize(std::clamp(std::min(size.width(), size.height()) / 40, 9, 16));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const double line = metrics.height();

    // The caption's lines and half a line of space push the panel down: three lines of 15 pixels
    // put its top at 10 + 15 * 3.5 = 62.5.
    const double top = 10 + line * (static_cast<double>(picture.caption.size()) + 0.5);
    const QRectF panel(10, top, size.width() - 20, size.height() - top - 10);
    // Starts inverted, so the first point sets all four limits, and without points lowU stays
    // above highU, which the choice of extent tests.
    double lowU = std::numeric_limits<double>::infinity(), lowV = lowU, highU = -lowU, highV = -lowU;
    const auto grow = [&](const QPointF& p) {
        lowU = std::min(lowU, p.x()), highU = std::max(highU, p.x());
        lowV = std::min(lowV, p.y()), highV = std::max(highV, p.y());
    };
    for (const auto& outline : picture.outlines) {
        for (const QPointF& p : outline.corners) {
            grow(p);
        }
    }
    for (const QPointF& p : picture.cut) {
        grow(p);
    }
    const QRectF extent = lowU <= highU ? QRectF(QPointF(lowU, lowV), QPointF(highU, highV)) : QRectF(-1, -1, 2, 2);
    // At least 1 mm each way, so a single point or a straight line does not divide by zero; the
    // factor leaves a margin. An extent of 100 x 50 mm in a panel of 690 x 460 pixels has spans
    // 115 and 57.5, hence scales 6 and 8, and the smaller one fits both.
    const double spanU = std::max(extent.width(), 1.0) * 1.15, spanV = std::max(extent.height(), 1.0) * 1.15;
    const double scale = std::min(panel.width() / spanU, panel.height() / spanV);
    const QPointF middle = extent.center();
    // v grows upwards and pixel rows downwards, hence the minus in y. uAt and vAt undo this
    // mapping and have to change with it.
    const auto toPixel = [&](const QPointF& p) {
        return QPointF(panel.center().x() + (p.x() - middle.x()) * scale, panel.center().y() - (p.y() - middle.y()) * scale);
    };
    const auto uAt = [&](double x) { return middle.x() + (x - panel.center().x()) / scale; };
    const auto vAt = [&](double y) { return middle.y() - (y - panel.center().y()) / scale; };

    // The grid: minor lines a few pixels apart at least, every fifth one heavier.
    const Drawing::GridSteps steps = Drawing::Grid(scale);
    const double minor = steps.minor, major = steps.major;
    const auto gridLines = [&](double from, double to, bool vertical) {
        if (from > to) {
            std::swap(from, to);
        }
        // Counts whole multiples of the step, so no rounding error builds up along the panel: from
        // -2.3 to 4.1 with step 1, k runs from -2 to 4.
        for (auto k = static_cast<long long>(std::ceil(from / minor)); k <= static_cast<long long>(std::floor(to / minor)); ++k) {
            const double mm = static_cast<double>(k) * minor;
            const double ratio = mm / major;
            // The quotient may miss a whole number by rounding, hence the tolerance. With steps 1
            // and 5, 10 mm gives 2 and is heavy, 7 mm gives 1.4 and is not.
            const bool heavy = std::abs(ratio - std::round(ratio)) < 1e-9;
            painter.setPen(QPen(heavy ? QColor(78, 86, 102) : QColor(48, 54, 66), heavy ? 1.2 : 1.0));
            if (vertical) {
                const double x = toPixel(QPointF(mm, 0)).x();
                painter.drawLine(QPointF(x, panel.top()), QPointF(x, panel.bottom()));
            } else {
                const double y = toPixel(QPointF(0, mm)).y();
                painter.drawLine(QPointF(panel.left(), y), QPointF(panel.right(), y));
            }
        }
    };
    painter.save();
    painter.setClipRect(panel);
    gridLines(uAt(panel.left()), uAt(panel.right()), true);
    gridLines(vAt(panel.bottom()), vAt(panel.top()), false);

    QPainterPath bone;
    // The rule counts crossings within one path, so all closed outlines go into the same one;
    // drawn separately, a hole would be filled over the bone.
    bone.setFillRule(Qt::OddEvenFill);
    for (const auto& outline : picture.outlines) {
        if (outline.closed && !outline.corners.isEmpty()) {
            QPolygonF pixels;
            for (const QPointF& p : outline.corners) {
                pixels << toPixel(p);
            }
            bone.addPolygon(pixels);
            bone.closeSubpath();
        }
    }
    painter.setPen(QPen(kBone.darker(160), 1.5));
    QColor fill = kBone;
    fill.setAlpha(215);
    painter.setBrush(fill);
    painter.drawPath(bone);
    for (const auto& outline : picture.outlines) {
        if (!outline.closed) {
            QPolygonF pixels;
            for (const QPointF& p : outline.corners) {
                pixels << toPixel(p);
            }
            painter.setPen(QPen(QColor(240, 160, 80), 2.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(pixels);
        }
    }
    LabelPlacer placer(panel);
    if (!picture.cut.isEmpty()) {
        QPolygonF pixels;
        for (const QPointF& p : picture.cut) {
            pixels << toPixel(p);
        }
        painter.setPen(QPen(QColor(86, 180, 233), 2.0, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(pixels);
    }
    for (const auto& handler : picture.handlers) {
        const QPointF at = toPixel(handler.at);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(QColor(255, 80, 70));
        painter.drawEllipse(at, 4.0, 4.0);
        // Dots are reserved in a loop of their own, so that the first name placed already avoids
        // the last dot.
        placer.Reserve(QRectF(at.x() - 4, at.y() - 4, 8, 8));
    }
    for (const auto& handler : picture.handlers) {
        // For a dot at (100, 100) the first candidate is the baseline origin (107, 94): radius 4
        // plus 3 to the right, 6 up.
        const QPointF origin = placer.Place(toPixel(handler.at), 4.0, -6.0, metrics.horizontalAdvance(handler.name),
                                            metrics.ascent(), metrics.descent());
        Drawing::OutlinedText(painter, origin, handler.name, Qt::white);
    }
    // Outline labels come after the handler names, which therefore get the first choice of places.
    for (const auto& outline : picture.outlines) {
        if (outline.label.isEmpty()) {
            continue;
        }
        const QPointF at = toPixel(outline.centroid);
        painter.setPen(QPen(QColor(40, 40, 40), 1.5));
        painter.drawLine(at - QPointF(5, 0), at + QPointF(5, 0));
        painter.drawLine(at - QPointF(0, 5), at + QPointF(0, 5));
        const QPointF origin = placer.Place(at, 5.0, -7.0, metrics.horizontalAdvance(outline.label), metrics.ascent(),
                                            metrics.descent());
        Drawing::OutlinedText(painter, origin, outline.label, Qt::white);
    }
    Drawing::Ticks(painter, panel, Drawing::Edge::Bottom, scale, uAt, [&](double mm) { return toPixel(QPointF(mm, 0)).x(); },
                   kText, 1.0);
    Drawing::Ticks(painter, panel, Drawing::Edge::Left, scale, vAt, [&](double mm) { return toPixel(QPointF(0, mm)).y(); },
                   kText, 1.0);
    const QString axes = QStringLiteral("%1 right, %2 up; grid %3 mm, heavy lines every %4 mm")
                             .arg(picture.uAxis, picture.vAxis, Drawing::TickLabel(minor), Drawing::TickLabel(major));
    Drawing::OutlinedText(painter, QPointF(panel.right() - metrics.horizontalAdvance(axes) - 6, panel.top() + line), axes,
                          kText);
    // Lifts the clip; the caption lies above the panel and would be cut away otherwise.
    painter.restore();
    painter.setPen(QPen(QColor(70, 76, 90), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(panel);
    for (int i = 0; i < picture.caption.size(); ++i) {
        Drawing::OutlinedText(painter, QPointF(10, 10 + line * (0.8 + i)), picture.caption[i],
                              i == 0 ? QColor(Qt::white) : kText);
    }
    // Ends painting before the image is returned, since the return may move it from under an
    // active painter.
    painter.end();
    return image;
}

} // namespace Kol::Render
