#pragma once

#include <PlanFile.h>

#include <QString>
#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Kol::Tool {

using Plans::PlanFile;

// What `osteotomy show` prints for a plan: a header line and every osteotomy (or only the one at
// index), as text or as one JSON document. One pass over the plan's objects, whatever its size.
class PlanReport {
public:
    // More about each osteotomy (show --bone): rows after its own, and a member "bone" of its JSON.
    using Rows = std::function<QString(const DataModel::UIOsteotomy&)>;
    using Member = std::function<nlohmann::ordered_json(const DataModel::UIOsteotomy&)>;

    static QString Text(const PlanFile& plan, const QString& path, std::optional<std::size_t> index,
                        const Rows& more = {});
    // {"file", "objects", "osteotomies": [...]}.
    static nlohmann::ordered_json Document(const PlanFile& plan, const QString& path,
                                           std::optional<std::size_t> index, const Member& bone = {});
    // Document as indented UTF-8 JSON, ending in a newline.
    static std::string Json(const PlanFile& plan, const QString& path, std::optional<std::size_t> index,
                            const Member& bone = {});
};

} // namespace Kol::Tool
