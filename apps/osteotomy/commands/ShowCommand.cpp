/*
 * Prints a report on the osteotomies of a plan without changing it, as JSON or as text. With
 * --bone the report is widened by a callback that works out how an osteotomy lies on that bone.
 * PlanReport does the layout, and the callback supplies the additional content in the matching
 * form.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "BonePlacement.h"
#include "Console.h"
#include "PlanReport.h"

namespace Kol::Tool {

namespace {

const QCommandLineOption kBone(QStringLiteral("bone"),
                               QStringLiteral("Also tell how each osteotomy lies on this bone mesh: the angle of "
                                              "its plane to the long axis, the hinge of bone it leaves."),
                               QStringLiteral("FILE"));

void Show(CommandLine& line) {
    const QString path = line.Positional(1, 1)[0];
    const PlanFile plan = LoadPlan(path);
    const std::optional<std::size_t> index = ChosenIndex(plan, path, line);
    // Optional because the mesh is loaded only on request. The callbacks below capture it by
    // reference, so it is declared at function level to outlive the report call.
    std::optional<BoneInput> bone;
    if (const auto bonePath = line.Optional(kBone)) {
        bone.emplace(*bonePath);
    }
    if (line.IsSet(Options::Json)) {
        // Without a bone this stays default-constructed and is passed on like that, so PlanReport
        // has to cope with an unset callback. The same holds for rows in the text branch.
        PlanReport::Member member;
        if (bone) {
            member = [&](const DataModel::UIOsteotomy& o) { return BonePlacement::Of(o, *bone).Json(bone->Path()); };
        }
        Console::Out() << QString::fromStdString(PlanReport::Json(plan, path, index, member));
    } else {
        PlanReport::Rows rows;
        if (bone) {
            rows = [&](const DataModel::UIOsteotomy& o) { return BonePlacement::Of(o, *bone).Rows(bone->Path()); };
        }
        Console::Out() << PlanReport::Text(plan, path, index, rows);
    }
}

} // namespace

Command ShowCommand() {
    return {
        QStringLiteral("show"), QStringLiteral("PLAN [--bone BONE]"),
        QStringLiteral("Show every osteotomy of the plan: type, handlers, thickness, pending edits, plane "
                       "distance, triangles, bounding box, validity."),
        Show, [](QCommandLineParser& p) {
            p.addOptions({Options::Json, Options::Index, kBone});
        }};
}

} // namespace Kol::Tool
