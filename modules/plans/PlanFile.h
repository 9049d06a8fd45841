#pragma once

#include <BaseObject.h>
#include <IProgressDelegate.h>
#include <UIOsteotomy.h>

#include <QString>

#include <memory>
#include <vector>

namespace Kol::Plans {

// A plan: the objects of one project file, in file order. Objects other than osteotomies are
// kept as they were read and written back with the rest, so that editing a plan loses nothing.
class PlanFile {
public:
    using Progress = std::shared_ptr<VorSDK::Common::IProgressDelegate>;

    PlanFile() = default;

    // Throws PlanError for a missing file or one that is not a file, and the project file's error
    // (file, line, column and what is wrong) for one that cannot be read.
    static PlanFile Load(const QString& path, Progress progress = {});
    // Atomic: when saving fails, the file that was there before is left as it was.
    void Save(const QString& path, Progress progress = {}) const;
    // The same for objects held elsewhere, in the order given.
    static void Save(const QString& path, const std::vector<const BaseObject*>& objects, Progress progress = {});

    void Add(std::unique_ptr<DataModel::UIOsteotomy> osteotomy);
    // The osteotomies, in file order; owned by the plan.
    std::vector<DataModel::UIOsteotomy*> Osteotomies() const;
    std::size_t ObjectCount() const { return objects.size(); }
    // Hands every object over, in file order; the plan is left empty.
    std::vector<std::unique_ptr<BaseObject>> TakeObjects() { return std::move(objects); }

private:
    std::vector<std::unique_ptr<BaseObject>> objects;
};

} // namespace Kol::Plans
