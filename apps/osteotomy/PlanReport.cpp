/*
 * Builds the report on a plan as text or JSON. Both forms walk the list from Osteotomies once,
 * leave the details of each entry to OsteotomyReport, and call the optional callback for extra
 * data right after it. Json only serializes what Document returns.
 */
#include "PlanReport.h"

#include "OsteotomyReport.h"

#include <NumberText.h>

namespace Kol::Tool {

QString PlanReport::Text(const PlanFile& plan, const QString& path, std::optional<std::size_t> index,
                         const Rows& more) {
    const std::vector<DataModel::UIOsteotomy*> osteotomies = plan.Osteotomies();
    QString text = path + QStringLiteral(": ") +
                   Common::NumberText::Count(osteotomies.size(), QStringLiteral("osteotomy"),
                                             QStringLiteral("osteotomies"));
    // With 5 objects of which 2 are osteotomies, the header adds "(and 3 other objects)".
    if (plan.ObjectCount() > osteotomies.size()) {
        const std::size_t others = plan.ObjectCount() - osteotomies.size();
        text += QStringLiteral(" (and %1)")
                    .arg(Common::NumberText::Count(others, QStringLiteral("other object"),
                                                   QStringLiteral("other objects")));
    }
    text += QLatin1Char('\n');
    for (std::size_t i = 0; i < osteotomies.size(); ++i) {
        // The index counts osteotomies from 0, not the plan's objects. One past the end selects
        // nothing and raises no error, leaving the header alone.
        if (!index || *index == i) {
            text += OsteotomyReport::Text(*osteotomies[i], i);
            if (more) {
                text += more(*osteotomies[i]);
            }
        }
    }
    return text;
}

nlohmann::ordered_json PlanReport::Document(const PlanFile& plan, const QString& path,
                                            std::optional<std::size_t> index, const Member& bone) {
    const std::vector<DataModel::UIOsteotomy*> osteotomies = plan.Osteotomies();
    // Made an array explicitly, so that a plan without osteotomies gives [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < osteotomies.size(); ++i) {
        if (!index || *index == i) {
            list.push_back(OsteotomyReport::Json(*osteotomies[i], i));
            if (bone) {
                list.back()["bone"] = bone(*osteotomies[i]);
            }
        }
    }
    // "objects" counts the whole plan, even when index narrows the list to one entry.
    return {{"file", path.toStdString()}, {"objects", plan.ObjectCount()}, {"osteotomies", std::move(list)}};
}

std::string PlanReport::Json(const PlanFile& plan, const QString& path, std::optional<std::size_t> index,
                             const Member& bone) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
    return Document(plan, path, index, bone).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

} // namespace Kol::Tool
