/*
 * Compares two osteotomies property by property in a fixed order and returns at the first
 * mismatch, so the text names one difference even if there are several. Type, handlers, thickness,
 * pending edits and mesh come before the display state and the coordinate system. Floating-point
 * values go through the Same overloads, which all end in one comparison of bytes.
 */
#include "OsteotomyComparison.h"

#include <UIOsteotomy_AsFriend.h>

#include <cstring>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;

bool Same(double a, double b) {
    // The == operator would call a NaN unequal to itself and 0.0 equal to -0.0.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const MMVector<double, 3>& a, const MMVector<double, 3>& b) {
    return Same(a.x(), b.x()) && Same(a.y(), b.y()) && Same(a.z(), b.z());
}

bool Same(const MCoordinateSystem& a, const MCoordinateSystem& b) {
    return Same(a.origin, b.origin) && Same(a.xAxis, b.xAxis) && Same(a.yAxis, b.yAxis) &&
           Same(a.zAxis, b.zAxis);
}

QString HandlerDifference(const DataModel::HandlerMap& a, const DataModel::HandlerMap& b) {
    // Equal sizes are also what lets the loop below test only i against its end.
    if (a.size() != b.size()) {
        return QStringLiteral("handler count %1 vs %2").arg(a.size()).arg(b.size());
    }
    // Pairs the entries by position, so a renamed handler shows up where the names part: A, B
    // against A, C gives "handler name B vs C".
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) {
            return QStringLiteral("handler name %1 vs %2")
                .arg(QString::fromStdWString(i->first), QString::fromStdWString(j->first));
        }
        if (!Same(i->second, j->second)) {
            return QStringLiteral("position of handler %1").arg(QString::fromStdWString(i->first));
        }
    }
    return {};
}

} // namespace

QString OsteotomyComparison::Difference(const UIOsteotomy& a, const UIOsteotomy& b) {
    if (a.GetType() != b.GetType()) {
        return QStringLiteral("type");
    }
    if (QString difference = HandlerDifference(a.GetHandlerCoordinates(), b.GetHandlerCoordinates());
        !difference.isEmpty()) {
        return difference;
    }
    if (!Same(a.GetThickness(), b.GetThickness())) {
        return QStringLiteral("thickness");
    }
    const auto& pendingA = UIOsteotomy::AsFriend::GetPendingHandler(a);
    const auto& pendingB = UIOsteotomy::AsFriend::GetPendingHandler(b);
    // The presence test comes first; once both sides agree on it, checking pendingA alone is
    // enough before both are dereferenced.
    if (pendingA.has_value() != pendingB.has_value() ||
        (pendingA && (pendingA->first != pendingB->first || !Same(pendingA->second, pendingB->second)))) {
        return QStringLiteral("pending handler");
    }
    const auto& thicknessA = UIOsteotomy::AsFriend::GetPendingThickness(a);
    const auto& thicknessB = UIOsteotomy::AsFriend::GetPendingThickness(b);
    if (thicknessA.has_value() != thicknessB.has_value() || (thicknessA && !Same(*thicknessA, *thicknessB))) {
        return QStringLiteral("pending thickness");
    }
    const MStlHybrid& meshA = *UIOsteotomy::AsFriend::GetUIStl(a).GetStl()->hybrid;
    const MStlHybrid& meshB = *UIOsteotomy::AsFriend::GetUIStl(b).GetStl()->hybrid;
    if (!meshA.IsBitwiseEqual(meshB)) {
        // The two counts can be equal, as in "12 vs 12", when only coordinates or the triangle
        // order differ.
        return QStringLiteral("mesh (%1 vs %2 triangles)")
            .arg(meshA.GetTriangleCount())
            .arg(meshB.GetTriangleCount());
    }
    // From here on a difference is reported only when the type, handlers, thickness, pending edits
    // and mesh are all the same.
    if (a.GetLabel() != b.GetLabel()) {
        return QStringLiteral("label");
    }
    if (a.GetMColor() != b.GetMColor()) {
        return QStringLiteral("colour");
    }
    if (a.GetVisibleViews() != b.GetVisibleViews()) {
        return QStringLiteral("visibility");
    }
    if (a.IsSliceVisible() != b.IsSliceVisible()) {
        return QStringLiteral("slice visibility");
    }
    if (!Same(a.GetCoordinateSystem(), b.GetCoordinateSystem())) {
        return QStringLiteral("coordinate system");
    }
    return {};
}

} // namespace Kol::Tool
