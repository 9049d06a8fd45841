#pragma once

// What the commands that read and change plans share: the options several of them take, and the
// steps of loading, choosing, committing and saving, each failing with InputError or UsageError
// that names the file.

#include "CommandLine.h"
#include "UsageError.h"

#include <MStlBase.h>
#include <PlanFile.h>
#include <UIOsteotomy.h>

#include <QCommandLineOption>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Kol::Tool {

// Plan files live in their module; the commands know them by their short name.
using Plans::PlanFile;

// Options that mean the same in every command that takes them.
namespace Options {
extern const QCommandLineOption Index;
extern const QCommandLineOption Output;
extern const QCommandLineOption Handler;
extern const QCommandLineOption Thickness;
extern const QCommandLineOption Mesh;
extern const QCommandLineOption Append;
extern const QCommandLineOption ForcePlan;
extern const QCommandLineOption ForceOutput;
extern const QCommandLineOption Json;
} // namespace Options

// The plan file, with errors of any kind named after it in plain words.
PlanFile LoadPlan(const QString& path);
void SavePlan(const PlanFile& plan, const QString& path);
std::unique_ptr<MStlBase> ReadMesh(const QString& path);

// A value given for an edit of the plan at path; its refusal names the plan.
template <typename Parse> auto ValueFor(const QString& path, Parse parse) {
    try {
        return parse();
    } catch (const InputError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.what())));
    }
}

// The library's thickness rule, its message (the system's own text) headed by the plan it concerns,
// and the cut mesh's: no more than single precision holds.
void CheckThickness(const QString& planPath, double thickness);

// What a command says about its change of a plan, held back until the plan is saved: a command
// never reports a change that was not saved.
struct EditMessages {
    QString out;      // for standard output
    QString warnings; // for standard error, each line whole
};

// One read-modify-write of a plan, under its lock, so that no other command's change is lost. The
// plan is saved when edit returns true; the messages are printed after that (at once when there is
// nothing to save). Refuses a plan whose name is too long to be replaced (OutputFile::CheckName).
void EditPlan(const QString& path, const std::function<bool(PlanFile&, EditMessages&)>& edit);

// "1 osteotomy", "2 osteotomies".
QString Osteotomies(std::size_t count);

// The osteotomy that --index names, or the only one; with its index.
struct Chosen {
    DataModel::UIOsteotomy& osteotomy;
    std::size_t index;
};
Chosen Choose(const PlanFile& plan, const QString& path, const CommandLine& line);
// The osteotomies a cut applies: each that --index names (it may be given several times), else every
// osteotomy of the plan; with their indices, in the plan's order.
std::vector<std::pair<const DataModel::UIOsteotomy*, std::size_t>> CuttingOsteotomies(const PlanFile& plan,
                                                                                      const QString& path,
                                                                                      const CommandLine& line);
// The index that --index asks for, checked against the plan; empty without --index.
std::optional<std::size_t> ChosenIndex(const PlanFile& plan, const QString& path, const CommandLine& line);

// Planners keep handlers on the cut: warns when one lies further from the fitted plane than half the
// thickness, outside the slab that is cut.
void WarnAboutPlaneDistance(const QString& path, const Chosen& chosen);
// The warning's line, empty when there is nothing to warn of.
QString PlaneDistanceWarning(const QString& path, const Chosen& chosen);

// Commits handlers and thickness with a recomputed cut (from --mesh, or from the type's planning
// tool); what it did goes to the messages.
void CommitCut(const QString& path, const Chosen& chosen, const CommandLine& line,
               DataModel::HandlerMap handlers, double thickness, const QString& what, EditMessages& messages);

// The handler names in natural name order, for messages.
QString HandlerNames(const DataModel::UIOsteotomy& osteotomy);
// Handler edits start from the committed state only.
void RefusePending(const QString& path, const Chosen& chosen);
void RefuseUnknownHandler(const QString& path, const DataModel::UIOsteotomy& osteotomy,
                          const std::wstring& name);

// The plan that -o names for a new osteotomy, refused when it exists without --append or --force
// (checked again when the osteotomy is saved).
QString CheckNewOsteotomyPlan(const CommandLine& line);
// Adds the osteotomy to the plan (--append) or makes a new plan of it, under the plan's lock.
struct SavedPlan {
    PlanFile plan;
    std::size_t index; // of the added osteotomy
    Chosen Added() const { return {*plan.Osteotomies()[index], index}; }
};
SavedPlan SaveNewOsteotomy(const CommandLine& line, const QString& planPath,
                           std::unique_ptr<DataModel::UIOsteotomy> osteotomy);

// What create and import say of the new osteotomy: a line, or with json the plan, the index and the
// osteotomy as `show --json` gives it (with `more`'s members added).
void ReportCreated(const QString& planPath, const Chosen& added, bool json,
                   const nlohmann::ordered_json& more = nlohmann::ordered_json::object());

// create and import: one new osteotomy of the type, its mesh from the file or from the planning tool.
void CreateOsteotomy(const CommandLine& line, const QString& type, const std::optional<QString>& meshPath,
                     bool json = false);

} // namespace Kol::Tool
