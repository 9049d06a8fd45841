/*
 * Keeps the table of views and turns the osteotomies of a picture into screen axes for each. A row
 * of the table pairs a view with a function: the world views return constants, the others go
 * through Looking, which builds the axes from a direction towards the viewer and a wanted up.
 * Views that need a cut or a given direction fall back on Oblique when there is none. Lookup,
 * parsing and naming read the same tables, so a new row reaches them without further change.
 */
#include "Views.h"

#include <PlannerRegistry.h>

#include <Eigen/Dense>
#include <QStringList>

#include <cmath>

namespace Kol::Render {

namespace {

Eigen::Vector3d ToEigen(const MMVector<double, 3>& v) {
    return {v.x(), v.y(), v.z()};
}

// Plain scalar arithmetic in one fixed order: a vectorised library may order the sums differently
// under another compiler, and a view's numbers go into files (the 3-D page) that must come out the
// same from every build.
struct Vec {
    double x, y, z;
};
Vec Minus(const Vec& a, const Vec& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec Times(double s, const Vec& a) {
    return {s * a.x, s * a.y, s * a.z};
}
double Dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The length must not be zero, or the result is not finite; Looking tests its up vector before
// coming here.
Vec Normalized(const Vec& a) {
    const double length = std::sqrt(Dot(a, a));
    return {a.x / length, a.y / length, a.z / length};
}
MMVector<double, 3> FromVec(const Vec& v) {
    return {v.x, v.y, v.z};
}

// Looking back along `toward` with `up` (made perpendicular to it) up the screen.
ViewDirection Looking(const Eigen::Vector3d& towardIn, const Eigen::Vector3d& wantedUpIn) {
    const Vec t = Normalized({towardIn.x(), towardIn.y(), towardIn.z()});
    const Vec wantedUp{wantedUpIn.x(), wantedUpIn.y(), wantedUpIn.z()};
    Vec up = Minus(wantedUp, Times(Dot(wantedUp, t), t));
    // The negated comparison also sends NaN to the fallback. Toward (0, 0, 1) with z wanted leaves
    // nothing of up, so y takes its place and right becomes x, as in the axial row.
    if (!(std::sqrt(Dot(up, up)) > 1e-6)) {
        // Looking along the wanted up: the y axis (or x) up instead.
        const Vec other = std::abs(t.y) < 0.9 ? Vec{0, 1, 0} : Vec{1, 0, 0};
        up = Minus(other, Times(Dot(other, t), t));
    }
    up = Normalized(up);
    return {FromVec(Cross(up, t)), FromVec(up), FromVec(t)};
}

// The unused parameter gives this the signature the table's rows need.
ViewDirection Oblique(const ViewSubject&) {
    return Looking(Eigen::Vector3d(1.0, -1.5, 1.2), Eigen::Vector3d::UnitZ());
}

// The cut plane of the first osteotomy that has one, in world coordinates: (point, normal, an axis
// within it).
struct WorldPlane {
    Eigen::Vector3d normal;
    Eigen::Vector3d inPlane;
};

// Passes over osteotomies whose type has no planner or whose planner gives no plane, so the result
// may belong to a later one. The pointers must not be null.
std::optional<WorldPlane> FirstCutPlane(const ViewSubject& subject) {
    for (const DataModel::UIOsteotomy* osteotomy : subject.osteotomies) {
        const Planning::Planner* planner = Planning::PlannerRegistry::Find(osteotomy->GetType());
        const auto plane = planner != nullptr ? planner->CutPlane(osteotomy->GetHandlerCoordinates()) : std::nullopt;
        if (plane) {
            const MCoordinateSystem& frame = osteotomy->GetCoordinateSystem();
            // Turns a direction from the osteotomy's frame into the world; the origin is left out
            // because moving a plane does not turn its normal.
            const auto world = [&frame](const MMVector<double, 3>& v) {
                return Eigen::Vector3d(v.x() * ToEigen(frame.xAxis) + v.y() * ToEigen(frame.yAxis) +
                                       v.z() * ToEigen(frame.zAxis));
            };
            return WorldPlane{world(plane->normal).normalized(), world(plane->uAxis).normalized()};
        }
    }
    return std::nullopt;
}

ViewDirection CutNormal(const ViewSubject& subject) {
    const auto plane = FirstCutPlane(subject);
    return plane ? Looking(plane->normal, Eigen::Vector3d::UnitZ()) : Oblique(subject);
}

ViewDirection CutEdge(const ViewSubject& subject) {
    const auto plane = FirstCutPlane(subject);
    if (!plane) {
        return Oblique(subject);
    }
    // From within the plane, the side nearest the oblique view's, with the normal up.
    const Eigen::Vector3d oblique = ToEigen(Oblique(subject).toward);
    // Projects the oblique direction into the plane, which relies on the normal having unit
    // length. For a normal of (0, 0, 1) what remains points along (1, -1.5, 0).
    Eigen::Vector3d toward = oblique - oblique.dot(plane->normal) * plane->normal;
    // When the normal runs along the oblique direction nothing remains of it, and the plane's own
    // axis serves instead.
    if (!(toward.norm() > 1e-6)) {
        toward = plane->inPlane;
    }
    return Looking(toward, plane->normal);
}

ViewDirection Along(const ViewSubject& subject) {
    // A zero direction cannot be normalised, so it counts as none; the negated test catches NaN
    // too.
    if (!subject.lookAlong || !(ToEigen(*subject.lookAlong).norm() > 0.0)) {
        return Oblique(subject);
    }
    // Looking along the direction: the viewer stands on the other side.
    return Looking(-ToEigen(*subject.lookAlong), Eigen::Vector3d::UnitZ());
}

} // namespace

// Built once on first use, so references to rows stay valid until the program ends. The order of
// rows is the order in which Choices lists them.
const std::vector<ViewDefinition>& Views::All() {
    static const std::vector<ViewDefinition> views{
        {View::Axial, "axial", "looking down the z axis",
         [](const ViewSubject&) {
             return ViewDirection{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
         }},
        {View::Coronal, "coronal", "looking along +y",
         [](const ViewSubject&) {
             return ViewDirection{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
         }},
        {View::Sagittal, "sagittal", "looking along -x",
         [](const ViewSubject&) {
             return ViewDirection{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
         }},
        {View::Oblique, "oblique", "from the front, right and above", &Oblique},
        {View::CutNormal, "cut-normal", "along the cut's normal", &CutNormal},
        {View::CutEdge, "cut-edge", "along the cut's plane, its normal up", &CutEdge},
        {View::Along, "view-dir", "along the given direction", &Along, false},
    };
    return views;
}

const std::vector<ViewLayout>& Views::Layouts() {
    static const std::vector<ViewLayout> layouts{
        {"all", {View::Axial, View::Coronal, View::Sagittal, View::Oblique}},
    };
    return layouts;
}

const ViewDefinition& Views::Of(View view) {
    for (const ViewDefinition& definition : All()) {
        if (definition.view == view) {
            return definition;
        }
    }
    // The table has a row for each enumerator, so only a value outside the enum gets here.
    return All().back();
}

std::optional<std::vector<View>> Views::Parse(const QString& name) {
    // Layouts are tried first and would win over a view of the same name. Rows without byName are
    // skipped below, so "view-dir" gives nullopt.
    for (const ViewLayout& layout : Layouts()) {
        if (name.compare(QLatin1String(layout.name), Qt::CaseInsensitive) == 0) {
            return layout.views;
        }
    }
    for (const ViewDefinition& definition : All()) {
        if (definition.byName && name.compare(QLatin1String(definition.name), Qt::CaseInsensitive) == 0) {
            return std::vector<View>{definition.view};
        }
    }
    return std::nullopt;
}

QString Views::Choices() {
    QStringList names;
    for (const ViewDefinition& definition : All()) {
        if (definition.byName) {
            names << QLatin1String(definition.name);
        }
    }
    for (const ViewLayout& layout : Layouts()) {
        names << QLatin1String(layout.name);
    }
    // takeLast needs a list that is not empty, which the fixed tables ensure.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString Views::Name(View view) {
    return QLatin1String(Of(view).name);
}

QString Views::Names(const std::vector<View>& views) {
    QStringList names;
    for (const View view : views) {
        names << Name(view);
    }
    // An empty list takes the second form and reads "0 views ()".
    return views.size() == 1
               ? names.front() + QStringLiteral(" view")
               : QStringLiteral("%1 views (%2)").arg(views.size()).arg(names.join(QStringLiteral(", ")));
}

} // namespace Kol::Render
