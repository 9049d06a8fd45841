#include "OsteotomyReport.h"

#include "PlanarPlanner.h"
#include <UIOsteotomy_AsFriend.h>

#include <QJsonArray>
#include <QLocale>

#include <cmath>
#include <optional>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;

QJsonValue JsonNumber(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonArray JsonPoint(const MMVector<double, 3>& p) {
    return {JsonNumber(p.x()), JsonNumber(p.y()), JsonNumber(p.z())};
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

} // namespace

QString OsteotomyReport::Plane(const UIOsteotomy& osteotomy) {
    const auto plane = PlaneOf(osteotomy);
    if (!plane) {
        return {};
    }
    const auto rounded = [](const MMVector<double, 3>& p) {
        return QStringLiteral("(%1, %2, %3)")
            .arg(QString::number(p.x(), 'f', 2), QString::number(p.y(), 'f', 2),
                 QString::number(p.z(), 'f', 2));
    };
    return QStringLiteral("cut plane through %1 mm, normal %2")
        .arg(rounded(plane->centroid), rounded(plane->normal));
}

QString OsteotomyReport::Number(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString OsteotomyReport::Point(const MMVector<double, 3>& p) {
    return QStringLiteral("(%1, %2, %3)").arg(Number(p.x()), Number(p.y()), Number(p.z()));
}

QString OsteotomyReport::Text(const UIOsteotomy& osteotomy, int index) {
    QString text = QStringLiteral("osteotomy %1\n").arg(index);
    const auto row = [&text](const QString& label, const QString& value) {
        text += QStringLiteral("  %1%2\n").arg(label, -14).arg(value);
    };
    row(QStringLiteral("type"), QString::fromStdWString(osteotomy.GetType()));
    int width = 0;
    for (const auto& entry : osteotomy.GetHandlerCoordinates()) {
        width = std::max(width, static_cast<int>(QString::fromStdWString(entry.first).size()));
    }
    bool first = true;
    for (const auto& [name, position] : osteotomy.GetHandlerCoordinates()) {
        row(first ? QStringLiteral("handlers") : QString(),
            QStringLiteral("%1 %2").arg(QString::fromStdWString(name), -width).arg(Point(position)));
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
    row(QStringLiteral("triangles"), QString::number(TriangleCount(osteotomy)));
    BoundingBox3d box;
    osteotomy.GetBoundingBox(box);
    row(QStringLiteral("bounding box"),
        box.IsEmpty() ? QStringLiteral("empty") : Point(box.min) + QStringLiteral(" .. ") + Point(box.max));
    row(QStringLiteral("valid"), osteotomy.IsValid() ? QStringLiteral("yes") : QStringLiteral("no"));
    return text;
}

QJsonObject OsteotomyReport::Json(const UIOsteotomy& osteotomy, int index) {
    QJsonArray handlers;
    for (const auto& [name, position] : osteotomy.GetHandlerCoordinates()) {
        handlers.append(QJsonObject{{QStringLiteral("name"), QString::fromStdWString(name)},
                                    {QStringLiteral("position"), JsonPoint(position)}});
    }
    QJsonObject pending{{QStringLiteral("handler"), QJsonValue::Null},
                        {QStringLiteral("thickness"), QJsonValue::Null}};
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        pending[QStringLiteral("handler")] =
            QJsonObject{{QStringLiteral("name"), QString::fromStdWString(handler->first)},
                        {QStringLiteral("position"), JsonPoint(handler->second)}};
    }
    if (const auto& thickness = UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        pending[QStringLiteral("thickness")] = JsonNumber(*thickness);
    }
    BoundingBox3d box;
    osteotomy.GetBoundingBox(box);
    const QJsonValue boundingBox = box.IsEmpty()
                                       ? QJsonValue(QJsonValue::Null)
                                       : QJsonValue(QJsonObject{{QStringLiteral("min"), JsonPoint(box.min)},
                                                                {QStringLiteral("max"), JsonPoint(box.max)}});
    QJsonValue plane(QJsonValue::Null);
    if (const auto fitted = PlaneOf(osteotomy)) {
        plane = QJsonObject{{QStringLiteral("through"), JsonPoint(fitted->centroid)},
                            {QStringLiteral("normal"), JsonPoint(fitted->normal)}};
    }
    return QJsonObject{
        {QStringLiteral("index"), index},
        {QStringLiteral("plane"), plane},
        {QStringLiteral("type"), QString::fromStdWString(osteotomy.GetType())},
        {QStringLiteral("handlers"), handlers},
        {QStringLiteral("thickness"), JsonNumber(osteotomy.GetThickness())},
        {QStringLiteral("pending"), pending},
        {QStringLiteral("clean"), osteotomy.IsClean()},
        {QStringLiteral("triangles"), static_cast<double>(TriangleCount(osteotomy))},
        {QStringLiteral("boundingBox"), boundingBox},
        {QStringLiteral("valid"), osteotomy.IsValid()},
    };
}

} // namespace Kol::Tool
