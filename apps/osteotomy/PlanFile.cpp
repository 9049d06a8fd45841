/*
 * Holds a project file's objects in memory between loading and saving. Load fills the list, Add
 * appends to it, and Save writes all of it in list order, whatever the objects' types.
 */
#include "PlanFile.h"

#include "UsageError.h"

#include <QFileInfo>

#include <ProjectFile.h>

namespace Kol::Tool {

PlanFile PlanFile::Load(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw InputError(QStringLiteral("%1: no such plan file").arg(path));
    }
    if (!info.isFile()) {
        throw InputError(QStringLiteral("%1: not a plan file (a directory or device)").arg(path));
    }
    PlanFile plan;
    plan.objects = Tavmir::SAX::LoadProjectFile(path, std::move(progress));
    return plan;
}

void PlanFile::Save(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) const {
    // The writer gets plain pointers for the length of the call; objects keeps ownership.
    std::vector<const BaseObject*> view;
    view.reserve(objects.size());
    for (const auto& object : objects) {
        view.push_back(object.get());
    }
    Tavmir::SAX::SaveProjectFile(path, view, std::move(progress));
}

void PlanFile::Add(std::unique_ptr<DataModel::UIOsteotomy> osteotomy) {
    objects.push_back(std::move(osteotomy));
}

std::vector<DataModel::UIOsteotomy*> PlanFile::Osteotomies() const {
    std::vector<DataModel::UIOsteotomy*> found;
    for (const auto& object : objects) {
        // Objects of other types are skipped. The pointers allow changes even through a const
        // plan, and remain valid after Add, which moves only the owning pointers.
        if (auto* osteotomy = dynamic_cast<DataModel::UIOsteotomy*>(object.get())) {
            found.push_back(osteotomy);
        }
    }
    return found;
}

} // namespace Kol::Tool
