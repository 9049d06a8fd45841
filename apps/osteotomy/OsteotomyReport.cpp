#include "OsteotomyReport.h"

#include "NaturalNameOrder.h"
#include "PlanarPlanner.h"
#include <UIOsteotomy_AsFriend.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;
using JsonValue = nlohmann::ordered_json;

JsonValue JsonNumber(double value) {
    return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr);
}

JsonValue JsonPoint(const MMVector<double, 3>& p) {
    return JsonValue::array({JsonNumber(p.x()), JsonNumber(p.y()), JsonNumber(p.z())});
}

std::string Utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

std::size_t TriangleCount(const UIOsteotomy& osteotomy) {
    return UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetTriangleCount();
}

std::optional<BestFitPlane> PlaneOf(const UIOsteotomy& osteotomy) {
    if (osteotomy.GetType() != PlanarPlanner::TypeName) {
        return std::nullopt;
    }
    try {
        return PlanarPlanner::FitPlane(osteotomy.GetHandlerCoordinates());
    } catch (const PlanningError&) {
        return std::nullopt;
    }
}

// value with the given number of decimals, trailing zeros dropped; a rounded -0 reads 0.
QString Fixed(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

constexpr int kSignificant = 6;

// Decimals that give the largest magnitude six significant digits; nullopt where 'g' suits better
// (very large or very small magnitudes, or no finite value).
std::optional<int> DecimalsFor(double largest) {
    if (!(largest > 0.0) || !std::isfinite(largest)) {
        return largest == 0.0 ? std::optional<int>(0) : std::nullopt;
    }
    const int digitsBeforePoint = static_cast<int>(std::floor(std::log10(largest))) + 1;
    if (digitsBeforePoint > kSignificant || digitsBeforePoint < -8) {
        return std::nullopt;
    }
    return kSignificant - digitsBeforePoint;
}

} // namespace

QString OsteotomyReport::Number(double value) {
    if (!std::isfinite(value)) {
        return QString::number(value);
    }
    const QString text = QString::number(value, 'g', kSignificant);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString OsteotomyReport::Point(const MMVector<double, 3>& p) {
    double largest = 0.0;
    bool finite = true;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        finite = finite && std::isfinite(p[axis]);
        largest = std::max(largest, std::abs(p[axis]));
    }
    const std::optional<int> decimals = finite ? DecimalsFor(largest) : std::nullopt;
    const auto show = [&decimals](double v) { return decimals ? Fixed(v, *decimals) : Number(v); };
    return QStringLiteral("(%1, %2, %3)").arg(show(p.x()), show(p.y()), show(p.z()));
}

QString OsteotomyReport::Count(std::size_t count, const QString& singular, const QString& plural) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}

QString OsteotomyReport::Summary(const UIOsteotomy& osteotomy) {
    return QStringLiteral("%1, %2, %3 mm, %4")
        .arg(QString::fromStdWString(osteotomy.GetType()),
             Count(osteotomy.GetHandlerCoordinates().size(), QStringLiteral("handler"),
                   QStringLiteral("handlers")),
             Number(osteotomy.GetThickness()),
             Count(TriangleCount(osteotomy), QStringLiteral("triangle"), QStringLiteral("triangles")));
}

QString OsteotomyReport::Plane(const UIOsteotomy& osteotomy) {
    const auto plane = PlaneOf(osteotomy);
    if (!plane) {
        return {};
    }
    const auto rounded = [](const MMVector<double, 3>& p) {
        return QStringLiteral("(%1, %2, %3)").arg(Fixed(p.x(), 2), Fixed(p.y(), 2), Fixed(p.z(), 2));
    };
    return QStringLiteral("cut plane through %1 mm, normal %2")
        .arg(rounded(plane->centroid), rounded(plane->normal));
}

std::optional<PlaneDeviation> OsteotomyReport::Deviation(const UIOsteotomy& osteotomy) {
    const auto plane = PlaneOf(osteotomy);
    if (!plane) {
        return std::nullopt;
    }
    PlaneDeviation deviation;
    for (const auto& [name, p] : osteotomy.GetHandlerCoordinates()) {
        const double distance = std::abs((p.x() - plane->centroid.x()) * plane->normal.x() +
                                         (p.y() - plane->centroid.y()) * plane->normal.y() +
                                         (p.z() - plane->centroid.z()) * plane->normal.z());
        if (deviation.handler.empty() || distance > deviation.distance) {
            deviation = {name, distance};
        }
    }
    return deviation;
}

QString OsteotomyReport::Text(const UIOsteotomy& osteotomy, std::size_t index) {
    QString text = QStringLiteral("osteotomy %1\n").arg(index);
    const auto row = [&text](const QString& label, const QString& value) {
        text += QStringLiteral("  %1%2\n").arg(label, -16).arg(value);
    };
    row(QStringLiteral("type"), QString::fromStdWString(osteotomy.GetType()));
    const auto handlers = NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates());
    int width = 0;
    for (const auto* entry : handlers) {
        width = std::max(width, static_cast<int>(QString::fromStdWString(entry->first).size()));
    }
    bool first = true;
    for (const auto* entry : handlers) {
        row(first ? QStringLiteral("handlers") : QString(),
            QStringLiteral("%1 %2")
                .arg(QString::fromStdWString(entry->first), -width)
                .arg(Point(entry->second)));
        first = false;
    }
    if (first) {
        row(QStringLiteral("handlers"), QStringLiteral("none"));
    }
    row(QStringLiteral("thickness"), Number(osteotomy.GetThickness()) + QStringLiteral(" mm"));
    QStringList pending;
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        pending << QStringLiteral("handler %1 to %2")
                       .arg(QString::fromStdWString(handler->first), Point(handler->second));
    }
    if (const auto& thickness = UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        pending << QStringLiteral("thickness %1 mm").arg(Number(*thickness));
    }
    row(QStringLiteral("pending"),
        pending.isEmpty() ? QStringLiteral("none") : pending.join(QStringLiteral("; ")));
    if (const auto plane = PlaneOf(osteotomy)) {
        row(QStringLiteral("plane"),
            QStringLiteral("through %1, normal %2").arg(Point(plane->centroid), Point(plane->normal)));
    }
    if (const auto deviation = Deviation(osteotomy)) {
        // Rounded like the handlers' coordinates, so that float noise reads 0.
        double scale = deviation->distance;
        for (const auto& entry : osteotomy.GetHandlerCoordinates()) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                scale = std::max(scale, std::abs(entry.second[axis]));
            }
        }
        const std::optional<int> decimals = DecimalsFor(scale);
        const QString distance =
            decimals ? Fixed(deviation->distance, *decimals) : Number(deviation->distance);
        row(QStringLiteral("plane distance"),
            distance == QLatin1String("0") ? QStringLiteral("0 mm")
                                           : QStringLiteral("%1 mm (handler %2)")
                                                 .arg(distance, QString::fromStdWString(deviation->handler)));
    }
    row(QStringLiteral("triangles"), QString::number(TriangleCount(osteotomy)));
    BoundingBox3d box;
    osteotomy.GetBoundingBox(box);
    row(QStringLiteral("bounding box"),
        box.IsEmpty() ? QStringLiteral("empty") : Point(box.min) + QStringLiteral(" .. ") + Point(box.max));
    row(QStringLiteral("valid"), osteotomy.IsValid() ? QStringLiteral("yes") : QStringLiteral("no"));
    return text;
}

nlohmann::ordered_json OsteotomyReport::Json(const UIOsteotomy& osteotomy, std::size_t index) {
    JsonValue handlers = JsonValue::array();
    for (const auto* entry : NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
        handlers.push_back(JsonValue{{"name", Utf8(entry->first)}, {"position", JsonPoint(entry->second)}});
    }
    JsonValue pending{{"handler", nullptr}, {"thickness", nullptr}};
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        pending["handler"] =
            JsonValue{{"name", Utf8(handler->first)}, {"position", JsonPoint(handler->second)}};
    }
    if (const auto& thickness = UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        pending["thickness"] = JsonNumber(*thickness);
    }
    BoundingBox3d box;
    osteotomy.GetBoundingBox(box);
    const JsonValue boundingBox = box.IsEmpty()
                                      ? JsonValue(nullptr)
                                      : JsonValue{{"min", JsonPoint(box.min)}, {"max", JsonPoint(box.max)}};
    JsonValue plane(nullptr);
    if (const auto fitted = PlaneOf(osteotomy)) {
        plane = JsonValue{{"through", JsonPoint(fitted->centroid)}, {"normal", JsonPoint(fitted->normal)}};
    }
    const auto deviation = Deviation(osteotomy);
    return JsonValue{
        {"index", index},
        {"type", Utf8(osteotomy.GetType())},
        {"handlers", handlers},
        {"thickness", JsonNumber(osteotomy.GetThickness())},
        {"pending", pending},
        {"clean", osteotomy.IsClean()},
        {"plane", plane},
        {"planeDistance", deviation ? JsonNumber(deviation->distance) : JsonValue(nullptr)},
        {"triangles", TriangleCount(osteotomy)},
        {"boundingBox", boundingBox},
        {"valid", osteotomy.IsValid()},
    };
}

} // namespace Kol::Tool
