/*
 * Works out how the cut plane of a planned osteotomy lies on a bone and words the result as rows,
 * JSON or a caption. Of fits the plane to the handlers, cuts the bone with it and compares the
 * handler outline with the section, filling the fields step by step and returning early when there
 * is no plane or no closed section. The writers therefore test planar and meets before they use
 * the numbers, which otherwise still hold their defaults.
 */
#include "BonePlacement.h"

#include "BoneReport.h"
#include "JsonValues.h"

#include <NaturalNameOrder.h>
#include <NumberText.h>
#include <PlannerRegistry.h>
#include <SectionCover.h>

#include <algorithm>
#include <cmath>

namespace Kol::Tool {

namespace {

using Common::NumberText;

QString Degrees(double angle) {
    return NumberText::Fixed(angle, 2) + QStringLiteral(" degrees");
}

} // namespace

BonePlacement BonePlacement::Of(const DataModel::UIOsteotomy& osteotomy, BoneInput& bone) {
    BonePlacement placement;
    // A type without a planner and handlers that yield no plane end the same way: planar stays
    // false.
    const Planning::Planner* planner = Planning::PlannerRegistry::Find(osteotomy.GetType());
    const auto fitted = planner != nullptr ? planner->CutPlane(osteotomy.GetHandlerCoordinates()) : std::nullopt;
    if (!fitted) {
        return placement;
    }
    placement.planar = true;
    const Bone::Plane plane = Bone::Plane::FromPointNormal(fitted->centroid, fitted->normal);
    const Bone::BoneShells& shells = bone.Shells();
    // Cut is called directly because BoneInput::Section throws when the plane misses the bone, and
    // here a miss is a result to report. The triangle map lets the outlines carry the shell number
    // that the axis lookup below needs.
    const Bone::BoneSection section = Bone::BoneSection::Cut(bone.Mesh(), plane, &shells.shellOfTriangle);
    const std::vector<Bone::PlanePoint> corners = section.ClosedCorners();
    if (corners.empty()) {
        return placement;
    }
    placement.meets = true;
    placement.sectionArea = section.area;
    placement.shell = section.outlines.front().shell; // the largest outline's
    placement.angle = plane.AngleToLine(shells.At(placement.shell).axes[0]);
    // The frame reuses the section's own u and v, so the handlers are projected into the same
    // coordinates as the section corners; with other axes the two could not be compared.
    const Planning::BestFitPlane frame{plane.point, section.u, section.v, plane.normal};
    // The handlers in the planner's order, natural name order, which the outline follows.
    std::vector<Planning::PlanePoint> outline, points;
    for (const auto* entry : Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
        outline.push_back(Planning::SectionCover::InPlane(frame, entry->second));
    }
    for (const Bone::PlanePoint& p : corners) {
        points.push_back({p[0], p[1]});
    }
    placement.hinge = Planning::SectionCover::UncoveredWidth(outline, points);
    return placement;
}

// One row explains a missing plane or a miss; three rows describe a hit. Labels are padded to 16
// characters after two spaces, so values start after 18.
QString BonePlacement::Rows(const QString& bonePath) const {
    const auto row = [](const QString& label, const QString& value) {
        return QStringLiteral("  %1%2\n").arg(label, -16).arg(value);
    };
    if (!planar) {
        return row(QStringLiteral("on the bone"), QStringLiteral("no cut plane to place on %1").arg(bonePath));
    }
    if (!meets) {
        return row(QStringLiteral("on the bone"), QStringLiteral("the cut plane misses %1").arg(bonePath));
    }
    return row(QStringLiteral("on the bone"),
               QStringLiteral("%1, shell %2: section %3").arg(bonePath).arg(shell).arg(BoneReport::Area(sectionArea))) +
           row(QStringLiteral("long axis"), QStringLiteral("%1 between the plane and the long axis").arg(Degrees(angle))) +
           row(QStringLiteral("hinge"), hinge > 0.0 ? QStringLiteral("%1 mm of bone left uncut beside the outline")
                                                          .arg(NumberText::Number(hinge))
                                                    : QStringLiteral("none: the outline covers the section"));
}

// The keys stay the same in every case, with null for what was not computed. Having no cut plane
// and missing the bone both show as meets false.
nlohmann::ordered_json BonePlacement::Json(const QString& bonePath) const {
    using Json = nlohmann::ordered_json;
    return Json{{"file", bonePath.toStdString()},
                {"meets", meets},
                {"shell", meets ? Json(shell) : Json(nullptr)},
                {"sectionArea", meets ? JsonNumber(sectionArea) : Json(nullptr)},
                {"angleToLongAxis", meets ? JsonNumber(angle) : Json(nullptr)},
                {"hingeWidth", meets ? JsonNumber(hinge) : Json(nullptr)}};
}

// Empty both without a cut plane and on a miss, since meets is false in either case.
QString BonePlacement::Caption() const {
    if (!meets) {
        return {};
    }
    return QStringLiteral("%1 to the long axis, %2")
        .arg(Degrees(angle), hinge > 0.0 ? QStringLiteral("hinge %1 mm").arg(NumberText::Number(hinge))
                                         : QStringLiteral("no hinge"));
}

} // namespace Kol::Tool
