/*
 * Loads and saves the objects of a plan and picks out its osteotomies. The project file library
 * does the reading and writing; Load only sorts out beforehand the paths that deserve a plainer
 * error.
 */
#include "PlanFile.h"

#include "PlanError.h"

#include <QFileInfo>

#include <ProjectFile.h>

namespace Kol::Plans {

PlanFile PlanFile::Load(const QString& path, Progress progress) {
    const QFileInfo info(path);
    // Tested before isFile, which is also false for a missing path and would report the wrong
    // reason.
    if (!info.exists()) {
        throw PlanError(PlanError::Reason::Missing, path, QStringLiteral("no such plan file"));
    }
    if (!info.isFile()) {
        throw PlanError(PlanError::Reason::NotAFile, path, QStringLiteral("not a plan file (a directory or device)"));
    }
    PlanFile plan;
    plan.objects = Tavmir::SAX::LoadProjectFile(path, std::move(progress));
    return plan;
}

void PlanFile::Save(const QString& path, Progress progress) const {
    // Borrowed pointers in file order; the plan keeps ownership while they are written.
    std::vector<const BaseObject*> view;
    view.reserve(objects.size());
    for (const auto& object : objects) {
        view.push_back(object.get());
    }
    Save(path, view, std::move(progress));
}

void PlanFile::Save(const QString& path, const std::vector<const BaseObject*>& objects, Progress progress) {
    Tavmir::SAX::SaveProjectFile(path, objects, std::move(progress));
}

void PlanFile::Add(std::unique_ptr<DataModel::UIOsteotomy> osteotomy) {
    objects.push_back(std::move(osteotomy));
}

std::vector<DataModel::UIOsteotomy*> PlanFile::Osteotomies() const {
    std::vector<DataModel::UIOsteotomy*> found;
    for (const auto& object : objects) {
        // The cast gives null for other kinds of object, which are skipped here but stay in the
        // plan.
        if (auto* osteotomy = dynamic_cast<DataModel::UIOsteotomy*>(object.get())) {
            found.push_back(osteotomy);
        }
    }
    return found;
}

} // namespace Kol::Plans
