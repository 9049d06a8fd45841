#pragma once

#include <BaseObject.h>
#include <IProgressDelegate.h>
#include <UIOsteotomy.h>

#include <QString>

#include <memory>
#include <vector>

namespace Kol::Tool {

// A plan: the objects of one project file, in file order. Objects other than osteotomies are
// kept as they were read and written back with the rest, so that editing a plan loses nothing.
class PlanFile {
public:
    PlanFile() = default;

    // Throws InputError for a missing file and the project file's error (file, line, column and
    // what is wrong) for one that cannot be read.
    static PlanFile Load(const QString& path,
                         std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {});
    // Atomic: when saving fails, the file that was there before is left as it was.
    void Save(const QString& path, std::shared_ptr<VorSDK::Common::IProgressDelegate> progress = {}) const;

    void Add(std::unique_ptr<DataModel::UIOsteotomy> osteotomy);
    // The osteotomies, in file order; owned by the plan.
    std::vector<DataModel::UIOsteotomy*> Osteotomies() const;
    std::size_t ObjectCount() const { return objects.size(); }

private:
    std::vector<std::unique_ptr<BaseObject>> objects;
};

} // namespace Kol::Tool
