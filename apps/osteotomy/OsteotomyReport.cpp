/*
 * Describes an osteotomy as a one-line summary, as aligned text rows or as a JSON object. The
 * committed values come from the osteotomy's own getters, the pending edits and the mesh through
 * AsFriend. PlaneOf is the one source of the cut plane: Plane and Deviation return nothing without
 * it, Text leaves its rows out and Json writes null. Text formats numbers through NumberText,
 * while Json hands them unrounded to JsonPoint and JsonNumber.
 */
#include "OsteotomyReport.h"

#include "JsonValues.h"

#include <NaturalNameOrder.h>
#include <NumberText.h>
#include <PlannerRegistry.h>
#include <UIOsteotomy_AsFriend.h>

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;
using JsonValue = nlohmann::ordered_json;
using Common::NumberText;

// nlohmann::json expects its strings in UTF-8, so wide text is converted by way of QString.
std::string Utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

std::size_t TriangleCount(const UIOsteotomy& osteotomy) {
    return UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetTriangleCount();
}

// Empty both when no planner is registered for the type and when the planner finds no plane;
// callers treat the two alike.
std::optional<Planning::BestFitPlane> PlaneOf(const UIOsteotomy& osteotomy) {
    const Planning::Planner* planner = Planning::PlannerRegistry::Find(osteotomy.GetType());
    return planner != nullptr ? planner->CutPlane(osteotomy.GetHandlerCoordinates()) : std::nullopt;
}

} // namespace

QString OsteotomyReport::Summary(const UIOsteotomy& osteotomy) {
    // The arguments go into one arg call, which replaces the placeholders in a single pass, so a
    // "%2" inside the type name would stay as it is.
    return QStringLiteral("%1, %2, %3 mm, %4")
        .arg(QString::fromStdWString(osteotomy.GetType()),
             NumberText::Count(osteotomy.GetHandlerCoordinates().size(), QStringLiteral("handler"),
                               QStringLiteral("handlers")),
             NumberText::Number(osteotomy.GetThickness()),
             NumberText::Count(TriangleCount(osteotomy), QStringLiteral("triangle"),
                               QStringLiteral("triangles")));
}

QString OsteotomyReport::Plane(const UIOsteotomy& osteotomy) {
    const auto plane = PlaneOf(osteotomy);
    if (!plane) {
        return {};
    }
    const auto rounded = [](const MMVector<double, 3>& p) {
        return QStringLiteral("(%1, %2, %3)")
            .arg(NumberText::Fixed(p.x(), 2), NumberText::Fixed(p.y(), 2), NumberText::Fixed(p.z(), 2));
    };
    return QStringLiteral("cut plane through %1 mm, normal %2")
        .arg(rounded(plane->centroid), rounded(plane->normal));
}

// Measures each handler as |(p - centroid) · normal|, which is a length in millimetres as long as
// the normal has length 1. With centroid (0,0,1) and normal (0,0,1), the handler (5,2,1.5) lies
// 0.5 away.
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
        // The test for an empty name takes the first handler even at distance 0, so one is named
        // when they all lie on the plane. On a tie the earlier handler stays.
        if (deviation.handler.empty() || distance > deviation.distance) {
            deviation = {name, distance};
        }
    }
    return deviation;
}

QString OsteotomyReport::Text(const UIOsteotomy& osteotomy, std::size_t index) {
    QString text = QStringLiteral("osteotomy %1\n").arg(index);
    const auto row = [&text](const QString& label, const QString& value) {
        // The negative width pads the label on the right to 16 characters, so with the indent the
        // values start after 18 characters in each row.
        text += QStringLiteral("  %1%2\n").arg(label, -16).arg(value);
    };
    row(QStringLiteral("type"), QString::fromStdWString(osteotomy.GetType()));
    const auto handlers = Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates());
    int width = 0;
    for (const auto* entry : handlers) {
        // Finds the longest name so that the positions line up: with "A1" and "A10" the width is 3
        // and "A1" gets one space more.
        width = std::max(width, static_cast<int>(QString::fromStdWString(entry->first).size()));
    }
    bool first = true;
    for (const auto* entry : handlers) {
        // Only the first handler's row carries the label; the others pass an empty one, which is
        // padded to the same width.
        row(first ? QStringLiteral("handlers") : QString(),
            QStringLiteral("%1 %2")
                .arg(QString::fromStdWString(entry->first), -width)
                .arg(NumberText::Point(entry->second)));
        first = false;
    }
    // Still true only if the loop above met no handler.
    if (first) {
        row(QStringLiteral("handlers"), QStringLiteral("none"));
    }
    row(QStringLiteral("thickness"), NumberText::Number(osteotomy.GetThickness()) + QStringLiteral(" mm"));
    QStringList pending;
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        pending << QStringLiteral("handler %1 to %2")
                       .arg(QString::fromStdWString(handler->first), NumberText::Point(handler->second));
    }
    if (const auto& thickness = UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        pending << QStringLiteral("thickness %1 mm").arg(NumberText::Number(*thickness));
    }
    // Up to two edits share this row, separated by "; ".
    row(QStringLiteral("pending"),
        pending.isEmpty() ? QStringLiteral("none") : pending.join(QStringLiteral("; ")));
    if (const auto plane = PlaneOf(osteotomy)) {
        row(QStringLiteral("plane"),
            QStringLiteral("through %1, normal %2")
                .arg(NumberText::Point(plane->centroid), NumberText::Point(plane->normal)));
    }
    if (const auto deviation = Deviation(osteotomy)) {
        // Rounded like the handlers' coordinates, so that float noise reads 0.
        double scale = deviation->distance;
        // Raises scale to the largest magnitude among the distance and the handlers' coordinates:
        // with a distance of 0.5 and a coordinate of -120.5 it becomes 120.5, and the decimals are
        // chosen for that.
        for (const auto& entry : osteotomy.GetHandlerCoordinates()) {
            for (std::size_t axis = 0; axis < 3; ++axis) {
                scale = std::max(scale, std::abs(entry.second[axis]));
            }
        }
        // Without a number of decimals for this scale, the distance is formatted on its own.
        const std::optional<int> decimals = NumberText::DecimalsFor(scale);
        const QString distance = decimals ? NumberText::Fixed(deviation->distance, *decimals)
                                          : NumberText::Number(deviation->distance);
        // Compares the rounded text, not the number, so a distance that rounds away is shown as "0
        // mm" and no handler is singled out for it.
        row(QStringLiteral("plane distance"),
            distance == QLatin1String("0") ? QStringLiteral("0 mm")
                                           : QStringLiteral("%1 mm (handler %2)")
                                                 .arg(distance, QString::fromStdWString(deviation->handler)));
    }
    row(QStringLiteral("triangles"), QString::number(TriangleCount(osteotomy)));
    BoundingBox3d box;
    osteotomy.GetBoundingBox(box);
    row(QStringLiteral("bounding box"),
        box.IsEmpty() ? QStringLiteral("empty")
                      : NumberText::Point(box.min) + QStringLiteral(" .. ") + NumberText::Point(box.max));
    row(QStringLiteral("valid"), osteotomy.IsValid() ? QStringLiteral("yes") : QStringLiteral("no"));
    return text;
}

nlohmann::ordered_json OsteotomyReport::Json(const UIOsteotomy& osteotomy, std::size_t index) {
    // Starts as an explicit array so that an osteotomy without handlers gives [] and not null.
    JsonValue handlers = JsonValue::array();
    for (const auto* entry : Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
        // nlohmann::json turns a brace list into an object when each item is a pair that begins
        // with a string; otherwise it would become an array.
        handlers.push_back(JsonValue{{"name", Utf8(entry->first)}, {"position", JsonPoint(entry->second)}});
    }
    // Both keys are present from the start, so "nothing pending" reads as null and not as a
    // missing key.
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
    // ordered_json keeps the order of insertion, so the order of these entries is the order in the
    // output.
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
