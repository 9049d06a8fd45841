#include "Views.h"

#include <Eigen/Dense>
#include <QStringList>

namespace Kol::Render {

namespace {

MMVector<double, 3> FromEigen(const Eigen::Vector3d& v) {
    return {v.x(), v.y(), v.z()};
}

ViewDirection Oblique(const ViewSubject&) {
    const Eigen::Vector3d toward = Eigen::Vector3d(1.0, -1.5, 1.2).normalized();
    const Eigen::Vector3d up = (Eigen::Vector3d::UnitZ() - toward.z() * toward).normalized();
    return {FromEigen(up.cross(toward)), FromEigen(up), FromEigen(toward)};
}

} // namespace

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
    return All().back();
}

std::optional<std::vector<View>> Views::Parse(const QString& name) {
    for (const ViewLayout& layout : Layouts()) {
        if (name.compare(QLatin1String(layout.name), Qt::CaseInsensitive) == 0) {
            return layout.views;
        }
    }
    for (const ViewDefinition& definition : All()) {
        if (name.compare(QLatin1String(definition.name), Qt::CaseInsensitive) == 0) {
            return std::vector<View>{definition.view};
        }
    }
    return std::nullopt;
}

QString Views::Choices() {
    QStringList names;
    for (const ViewDefinition& definition : All()) {
        names << QLatin1String(definition.name);
    }
    for (const ViewLayout& layout : Layouts()) {
        names << QLatin1String(layout.name);
    }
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
    return views.size() == 1
               ? names.front() + QStringLiteral(" view")
               : QStringLiteral("%1 views (%2)").arg(views.size()).arg(names.join(QStringLiteral(", ")));
}

} // namespace Kol::Render
