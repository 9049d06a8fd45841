#include "apps/osteotomy/PlanFile.h"

#include "apps/osteotomy/UsageError.h"

#include <QFileInfo>

#if KOL_HAVE_PROJECT_FILE
#include "host/sax/ProjectFile.h"
#endif

namespace Kol::Tool {

bool PlanFile::IsAvailable() {
    return KOL_HAVE_PROJECT_FILE != 0;
}

PlanFile PlanFile::Load(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw InputError(QStringLiteral("%1: no such plan file").arg(path));
    }
    if (!info.isFile()) {
        throw InputError(QStringLiteral("%1: not a plan file (a directory or device)").arg(path));
    }
#if KOL_HAVE_PROJECT_FILE
    PlanFile plan;
    plan.objects = Tavmir::SAX::LoadProjectFile(path, std::move(progress));
    return plan;
#else
    (void)progress;
    throw InputError(QStringLiteral("%1: plan files are not available in this build").arg(path));
#endif
}

void PlanFile::Save(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress) const {
#if KOL_HAVE_PROJECT_FILE
    std::vector<const BaseObject*> view;
    view.reserve(objects.size());
    for (const auto& object : objects) {
        view.push_back(object.get());
    }
    Tavmir::SAX::SaveProjectFile(path, view, std::move(progress));
#else
    (void)progress;
    throw InputError(QStringLiteral("%1: plan files are not available in this build").arg(path));
#endif
}

void PlanFile::Add(std::unique_ptr<DataModel::UIOsteotomy> osteotomy) {
    objects.push_back(std::move(osteotomy));
}

std::vector<DataModel::UIOsteotomy*> PlanFile::Osteotomies() const {
    std::vector<DataModel::UIOsteotomy*> found;
    for (const auto& object : objects) {
        if (auto* osteotomy = dynamic_cast<DataModel::UIOsteotomy*>(object.get())) {
            found.push_back(osteotomy);
        }
    }
    return found;
}

} // namespace Kol::Tool
