#pragma once

#include <BoneCutter.h>
#include <BoneShells.h>
#include <CutRenderer.h>
#include <UIOsteotomy.h>

#include <QColor>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace Kol::Tool {

// A cut of a bone file of several shells (a segmentation): only the shells the cutting solid
// reaches are checked and cut; the others are kept as they are.
struct ShellCut {
    Bone::BoneCut cut;                 // of the reached shells (of the whole file when it is one shell)
    std::size_t shellCount = 1;        // in the file
    std::vector<std::size_t> cutShells; // the reached ones; all of them for a file of one shell
    struct Untouched {
        std::size_t number;
        std::unique_ptr<MStlBase> mesh;
        double volume; // mm^3; 0 for a shell that encloses no solid
        QString problem; // what keeps it from being a solid, for a warning; empty when it is one
    };
    std::vector<Untouched> untouched;
};

// What cuts a bone: one osteotomy's committed cut in its frame, or the union of several of them in
// world coordinates (a segment between two cuts, a wedge between two planes).
struct CuttingSolid {
    QString which; // "osteotomy 0", "osteotomies 0 and 1"
    std::vector<std::size_t> indices;
    const MStlBase* mesh = nullptr;
    MCoordinateSystem frame;
    std::unique_ptr<MStlBase> joined; // holds the union
};

// How a cut runs: `jobs` threads at most (the result is the same whatever the number); with
// `cache`, the bone's checks are remembered in the user's cache folder and not made again for a
// bone checked before.
struct CutRun {
    unsigned jobs = 1;
    bool cache = false;
};

// Osteotomies of a plan applied to a bone mesh, for the commands that cut bones.

class CutFiles;

class BoneCutting {
public:
    // The committed cuts of the osteotomies (with their indices in the plan), joined when there are
    // several. Throws InputError naming the plan: a pending edit, no cut mesh, a union that cannot
    // be made.
    static CuttingSolid SolidOf(const std::vector<std::pair<const DataModel::UIOsteotomy*, std::size_t>>& osteotomies,
                                const QString& planPath);
    // The solid applied to the bone. Throws InputError naming the plan or the bone and what is
    // wrong: a bone or a cut mesh that is not a closed solid, a cut that cannot be made.
    static Bone::BoneCut CutBone(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                                 const MStlBase& bone, const CutRun& run = {});
    // The cut of a bone file of one shell, as CutShells makes it; the bone is freed once the cut
    // has taken its corners.
    static ShellCut CutWhole(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                             std::unique_ptr<MStlBase> bone, const CutRun& run = {});
    // The cut of the shells the solid reaches (or of shell `only`, when not 0): a file of one
    // shell is cut whole as CutBone does. Throws InputError naming the shell and what is wrong
    // where a reached shell crosses itself or meets another reached shell (with a pair of
    // triangles, numbered as in the file), and as CutBone does.
    static ShellCut CutShells(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                              const MStlBase& bone, const Bone::BoneShells& shells, std::size_t only = 0,
                              const CutRun& run = {});

    // Called in a catch block: a correction's errors (the cut's SolidError and CutError, its own
    // CorrectionError) as InputError naming the plan or the bone, the osteotomies (which: "osteotomy
    // 0") and what is wrong; anything else passes on as it is.
    [[noreturn]] static void Explain(const QString& planPath, const QString& which, const QString& bonePath);

    // The shells (numbers from 1) that a closed solid, given in frame, reaches.
    static std::vector<std::size_t> ReachedShells(const MStlBase& solid, const MCoordinateSystem& frame,
                                                  const MStlBase& bone, const Bone::BoneShells& shells);

    // The fragments in distinct colours, for a picture with the cut.
    static std::vector<Render::CutRenderer::Mesh> Pieces(const Bone::BoneCut& cut);
    // Shells the cut does not reach, in grey.
    static std::vector<Render::CutRenderer::Mesh> Untouched(const ShellCut& cut);
    // Fragment k's colour (from 0): bone-like ivory for the largest, then colours far from it and
    // from each other.
    static QColor FragmentColour(std::size_t k);
    // A cutting guide's colour, crimson: apart from the bone's, the fragments' and the removed part's.
    static QColor GuideColour();
    // What `cut --json` prints: {"bone", "fragments", "removed", "slivers", "separates"}; the files named as
    // the cut writes them into files' directory.
    static nlohmann::ordered_json Json(const QString& bonePath, const Bone::BoneCut& cut,
                                       const CutFiles& files);
    // Json of a cut of a plan's osteotomies (their indices) that may have left shells untouched, with
    // "osteotomies" and "shells": {"count", "cut", "untouched": [...]}.
    static nlohmann::ordered_json Json(const QString& bonePath, const ShellCut& cut,
                                       const std::vector<std::size_t>& osteotomies, const CutFiles& files);
    // One line for a picture: the bone and what the cut makes of it.
    static QString Caption(const QString& bonePath, const Bone::BoneCut& cut);
    // "12.345 mm^3": volumes as the cut reports them.
    static QString Volume(double volume);
    // The osteotomy's pending edits ("handler C, thickness"); empty when it is clean.
    static QString PendingEdit(const DataModel::UIOsteotomy& osteotomy);
};

} // namespace Kol::Tool
