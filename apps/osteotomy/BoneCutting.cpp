/*
 * Applies the committed cuts of a plan's osteotomies to a bone mesh and prepares the result for
 * JSON, pictures and captions. A caller first builds a cutting solid with SolidOf, then passes it
 * with the bone to CutBone, CutWhole or CutShells, whose cuts all run through one wrapper that
 * sets the options and rewords library errors as InputError. CutShells narrows the bone to the
 * shells to be cut and keeps the others as separate meshes. The functions that make meshes for
 * drawing return pointers into the cut result, so that result must outlive them.
 */
#include "BoneCutting.h"

#include "BoneReport.h"
#include "CutFiles.h"
#include "JsonValues.h"
#include "TerminalProgress.h"
#include "UsageError.h"

#include <BoneCheckCache.h>
#include <Correction.h>
#include <CuttingSolids.h>
#include <MeshFile.h>
#include <NumberText.h>
#include <UIOsteotomy_AsFriend.h>

#include <QColor>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <iterator>

namespace Kol::Tool {

namespace {

using Bone::BoneCutter;
using Bone::CutError;
using Bone::SolidError;
using Common::NumberText;
using DataModel::UIOsteotomy;

} // namespace

// The empty string doubles as the answer "nothing pending", which CheckCuttable relies on, so each
// kind of pending edit has to add some text here.
QString BoneCutting::PendingEdit(const UIOsteotomy& osteotomy) {
    QStringList edits;
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        edits << QStringLiteral("handler ") + QString::fromStdWString(handler->first);
    }
    if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        edits << QStringLiteral("thickness");
    }
    return edits.join(QStringLiteral(", "));
}

namespace {

// The committed cut must be there to be applied.
void CheckCuttable(const UIOsteotomy& osteotomy, int index, const QString& planPath) {
    // Asked before the mesh is looked at, because the mesh present is that of the last commit and
    // would cut without the edit.
    const QString edit = BoneCutting::PendingEdit(osteotomy);
    if (!edit.isEmpty()) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has a pending edit (%3); 'osteotomy commit' "
                                        "recomputes its cut before it can be applied to a bone")
                             .arg(planPath)
                             .arg(index)
                             .arg(edit));
    }
    if (UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl()->hybrid->GetTriangleCount() == 0) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has no cut mesh").arg(planPath).arg(index));
    }
}

} // namespace

// Three fixed decimals, so 12.3454 reads "12.345 mm^3" and a removal of 0.012 still shows as more
// than zero.
QString BoneCutting::Volume(double volume) {
    return QString::number(volume, 'f', 3) + QStringLiteral(" mm^3");
}

// The list must hold at least one osteotomy, since the text for several takes the last number off
// the list. With one, its own mesh and frame are used as they are; with more, the meshes are
// joined into a new one.
CuttingSolid BoneCutting::SolidOf(const std::vector<std::pair<const UIOsteotomy*, std::size_t>>& osteotomies,
                                  const QString& planPath) {
    CuttingSolid solid;
    QStringList numbers;
    for (const auto& [osteotomy, index] : osteotomies) {
        // Each osteotomy is checked before a mesh is used, so a pending edit in the last one is
        // reported before a union is attempted.
        CheckCuttable(*osteotomy, static_cast<int>(index), planPath);
        solid.indices.push_back(index);
        numbers << QString::number(index);
    }
    if (osteotomies.size() == 1) {
        solid.which = QStringLiteral("osteotomy ") + numbers.front();
        // The mesh is borrowed from the osteotomy, so the osteotomy must stay alive and unchanged
        // while this solid is in use; joined stays null.
        solid.mesh = UIOsteotomy::AsFriend::GetUIStl(*osteotomies.front().first).GetStl();
        solid.frame = osteotomies.front().first->GetCoordinateSystem();
        return solid;
    }
    // Taking the last number off leaves the rest to be joined by commas: 0, 1 and 2 become
    // "osteotomies 0, 1 and 2".
    const QString last = numbers.takeLast();
    solid.which = QStringLiteral("osteotomies %1 and %2").arg(numbers.join(QStringLiteral(", ")), last);
    std::vector<std::pair<const MStlBase*, MCoordinateSystem>> parts;
    for (const auto& [osteotomy, index] : osteotomies) {
        parts.emplace_back(UIOsteotomy::AsFriend::GetUIStl(*osteotomy).GetStl(), osteotomy->GetCoordinateSystem());
    }
    try {
        // Each part goes in with its own frame, as the osteotomies need not share one. The union
        // is already in world coordinates, so solid.frame is left at its default.
        solid.joined = Bone::CuttingSolids::Union(parts);
    } catch (const SolidError& error) {
        throw InputError(QStringLiteral("%1: a cut mesh of %2 %3; it must be a closed solid to cut with")
                             .arg(planPath, solid.which, QString::fromStdString(error.what())));
    } catch (const CutError& error) {
        throw InputError(QStringLiteral("%1: %2 cannot be applied together: %3")
                             .arg(planPath, solid.which, QString::fromStdString(error.what())));
    }
    // Points at the mesh that joined owns. Moving the CuttingSolid keeps the pointer valid,
    // because the mesh itself stays where it is on the heap.
    solid.mesh = solid.joined.get();
    return solid;
}

namespace {

// `cut` given the options, its refusals in the tool's words.
Bone::BoneCut Translated(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                         const CutRun& run, const std::function<Bone::BoneCut(const Bone::CutOptions&)>& cut) {
    // The cut comes in as a callback so that borrowing the bone and giving it away can share these
    // options and messages. It is called once, before this function returns, so it may capture its
    // caller's locals by reference.
    Bone::CutOptions options;
    options.Progress(TerminalProgress::ForStderr(QStringLiteral("cutting ") + bonePath)).Jobs(run.jobs);
    if (run.cache) {
        options.CheckCache(std::make_shared<Bone::BoneCheckCache>(Bone::BoneCheckCache::DefaultFolder()));
    }
    try {
        return cut(options);
    } catch (const SolidError& error) {
        // The same error type covers both meshes, and this tells which file the message must name:
        // the bone's, or the plan's for the cutting mesh.
        if (error.Which() == SolidError::Mesh::Bone) {
            throw InputError(
                QStringLiteral("%1: the bone %2").arg(bonePath, QString::fromStdString(error.what())));
        }
        throw InputError(QStringLiteral("%1: the cut mesh of %2 %3; it must be a closed solid to cut with")
                             .arg(planPath, solid.which, QString::fromStdString(error.what())));
    } catch (const CutError& error) {
        throw InputError(QStringLiteral("%1: the cut by %2 of %3 cannot be made: %4")
                             .arg(bonePath, solid.which, planPath, QString::fromStdString(error.what())));
    }
}

} // namespace

Bone::BoneCut BoneCutting::CutBone(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                                   const MStlBase& bone, const CutRun& run) {
    return Translated(solid, planPath, bonePath, run, [&](const Bone::CutOptions& options) {
        return BoneCutter::Cut(bone, *solid.mesh, solid.frame, options);
    });
}

// Gives the bone to the cutter, so the caller's mesh is gone afterwards even if the cut throws.
// The callback must not run twice, as a second run would pass a null bone. The shell count keeps
// its default of 1 and no shell is listed as untouched.
ShellCut BoneCutting::CutWhole(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                               std::unique_ptr<MStlBase> bone, const CutRun& run) {
    ShellCut result;
    result.cut = Translated(solid, planPath, bonePath, run, [&](const Bone::CutOptions& options) {
        return BoneCutter::Cut(std::move(bone), *solid.mesh, solid.frame, options);
    });
    result.cutShells = {1};
    return result;
}

namespace {

// The cutting solid in world coordinates, as the bone's corners are.
std::unique_ptr<MStlBase> InWorld(const MStlBase& solid, const MCoordinateSystem& frame) {
    std::vector<float> soup = MStlHybrid::Soup(*solid.hybrid).Data();
    for (std::size_t i = 0; i + 3 <= soup.size(); i += 3) {
        // The three values are copied out first because the loop below overwrites them in place,
        // and each new coordinate needs all three old ones.
        const double x = soup[i], y = soup[i + 1], z = soup[i + 2];
        for (std::size_t k = 0; k < 3; ++k) {
            // The sum is made in double and narrowed once at the end. With origin (10, 0, 0) and
            // unit axes, the corner (1, 2, 3) becomes (11, 2, 3).
            soup[i + k] = static_cast<float>(frame.origin[k] + x * frame.xAxis[k] + y * frame.yAxis[k] + z * frame.zAxis[k]);
        }
    }
    auto world = std::make_unique<MStlBase>();
    world->hybrid->SetStandardData(std::move(soup));
    return world;
}

} // namespace

// The shells are searched in world coordinates and Reached takes no frame, so the solid is moved
// there first, in a temporary copy that leaves the original as it was.
std::vector<std::size_t> BoneCutting::ReachedShells(const MStlBase& solid, const MCoordinateSystem& frame,
                                                    const MStlBase& bone, const Bone::BoneShells& shells) {
    return shells.Reached(bone, *InWorld(solid, frame));
}

ShellCut BoneCutting::CutShells(const CuttingSolid& solid, const QString& planPath, const QString& bonePath,
                                const MStlBase& bone, const Bone::BoneShells& shells, std::size_t only,
                                const CutRun& run) {
    ShellCut result;
    result.shellCount = shells.shells.size();
    // With one shell there is nothing to select or extract, so `only` plays no part and the bone
    // goes to the cutter as it is, whose own errors are reported.
    if (result.shellCount <= 1) {
        result.cut = CutBone(solid, planPath, bonePath, bone, run);
        result.cutShells = {1};
        return result;
    }
    std::vector<std::size_t> reached = shells.Reached(bone, *InWorld(*solid.mesh, solid.frame));
    if (only != 0) {
        // With shells 1 and 3 reached, `only` = 3 leaves {3}, while `only` = 2 leaves nothing, so
        // no cut is made and every shell ends up in the untouched list.
        reached.erase(std::remove_if(reached.begin(), reached.end(), [only](std::size_t n) { return n != only; }),
                      reached.end());
    }
    result.cutShells = reached;
    // Json reads the removed mesh without a null check, so a result without a reached shell needs
    // an empty one. When a cut is made, its result replaces this.
    result.cut.removed.mesh = std::make_unique<MStlBase>();
    if (!reached.empty()) {
        // What the cut depends on is checked where the cut is: the reached shells, numbered as in the file.
        const Bone::BoneShells::Part part = shells.Extract(bone, reached);
        // Only the extracted shells are analyzed, so a fault in a shell that will not be cut does
        // not stop the work. The new analysis counts triangles and shells within the part, which
        // is why the two helpers below translate back to the file's numbers.
        const Bone::BoneShells checked = Bone::BoneShells::Analyze(*part.mesh);
        // Indices start at 0 and messages at 1: if the part's triangle 0 is the file's index 1200,
        // the message says 1201.
        const auto inFile = [&](const Bone::TrianglePair& pair) {
            return QStringLiteral("triangles %1 and %2").arg(part.fileTriangles[pair.first] + 1).arg(part.fileTriangles[pair.second] + 1);
        };
        // Goes through the shell's first triangle, since its number within the part can differ
        // from the one in the file that the user passes to --shell.
        const auto numberOf = [&](const Bone::Shell& shell) { return shells.shellOfTriangle[part.fileTriangles[shell.firstTriangle]]; };
        for (const Bone::ShellRelation& relation : checked.relations) {
            // Other kinds of relation between reached shells are let through; only shells that
            // meet are refused.
            if (relation.kind == Bone::ShellRelation::Kind::Meet) {
                throw InputError(QStringLiteral("%1: shells %2 and %3, which the cut reaches, meet there (%4 cross or touch, "
                                                "for example %5); cut one of them with --shell N")
                                     .arg(bonePath)
                                     .arg(numberOf(checked.At(relation.first)))
                                     .arg(numberOf(checked.At(relation.second)))
                                     .arg(NumberText::Count(relation.pairs, QStringLiteral("pair of triangles"),
                                                            QStringLiteral("pairs of triangles")),
                                          inFile(relation.firstPair)));
            }
        }
        // Named as in the file: "the bone is not closed" would leave the planner to find which one.
        for (const Bone::Shell& shell : checked.shells) {
            if (!shell.Closed() || !shell.Oriented()) {
                throw InputError(QStringLiteral("%1: shell %2, which the cut reaches, is not a closed solid (%3); "
                                                "cut the others with --shell N")
                                     .arg(bonePath)
                                     .arg(numberOf(shell))
                                     .arg(BoneReport::Surface(shell, false)));
            }
        }
        for (const Bone::Shell& shell : checked.shells) {
            // A missing count is taken as none. A count above zero must come with a first pair,
            // which is read below without a check.
            if (shell.selfIntersections.value_or(0) > 0) {
                throw InputError(QStringLiteral("%1: shell %2, which the cut reaches, crosses itself: %3, for example %4")
                                     .arg(bonePath)
                                     .arg(numberOf(shell))
                                     .arg(NumberText::Count(*shell.selfIntersections, QStringLiteral("pair of triangles"),
                                                            QStringLiteral("pairs of triangles")),
                                          inFile(*shell.firstSelfIntersection)));
            }
        }
        result.cut = CutBone(solid, planPath, bonePath, *part.mesh, run);
    }
    for (const Bone::Shell& shell : shells.shells) {
        // Shells dropped by `only` are also absent from this list, so they are kept as untouched
        // even where the solid reaches them.
        if (std::find(reached.begin(), reached.end(), shell.number) != reached.end()) {
            continue;
        }
        // A volume is passed on only for a solid with positive volume and no degenerate triangles.
        // Otherwise it is 0 and the problem text is filled, and Json uses that text to tell the
        // two cases apart.
        const bool sound = shell.solid && shell.volume > 0.0 && shell.degenerateTriangles == 0;
        result.untouched.push_back({shell.number, shells.Extract(bone, {shell.number}).mesh, sound ? shell.volume : 0.0,
                                    sound ? QString() : BoneReport::Surface(shell, false)});
    }
    return result;
}

// The meshes are borrowed from the cut, which must live as long as the returned list is drawn.
std::vector<Render::CutRenderer::Mesh> BoneCutting::Untouched(const ShellCut& cut) {
    std::vector<Render::CutRenderer::Mesh> meshes;
    for (const ShellCut::Untouched& shell : cut.untouched) {
        meshes.push_back({shell.mesh.get(), QColor(150, 150, 150), QStringLiteral("shell %1, not cut").arg(shell.number)});
    }
    return meshes;
}

QColor BoneCutting::FragmentColour(std::size_t k) {
    static const QColor palette[] = {QColor(236, 226, 198), QColor(110, 170, 235), QColor(130, 210, 120),
                                     QColor(240, 160, 80),  QColor(200, 130, 220), QColor(90, 200, 200)};
    // The colours repeat after the sixth: k = 6 gets the same ivory as k = 0.
    return palette[k % std::size(palette)];
}

QColor BoneCutting::GuideColour() {
    return QColor(215, 70, 110);
}

// Borrows the fragment meshes from the cut. Labels count from 1 while colours take k from 0, so
// the first fragment is "fragment 1" in ivory.
std::vector<Render::CutRenderer::Mesh> BoneCutting::Pieces(const Bone::BoneCut& cut) {
    std::vector<Render::CutRenderer::Mesh> pieces;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        pieces.push_back({cut.fragments[k].mesh.get(), FragmentColour(k),
                          QStringLiteral("fragment %1, %2").arg(k + 1).arg(Volume(cut.fragments[k].volume))});
    }
    return pieces;
}

nlohmann::ordered_json BoneCutting::Json(const QString& bonePath, const Bone::BoneCut& cut,
                                         const CutFiles& files) {
    using Json = nlohmann::ordered_json;
    Json fragments = Json::array();
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        // Files are numbered from 1, as in the picture labels, so the fragment at k = 0 is named
        // with number 1.
        fragments.push_back(Json{{"file", files.Fragment(k + 1, cut.fragments[k]).toStdString()},
                                 {"triangles", CutFiles::Triangles(cut.fragments[k])},
                                 {"volume", cut.fragments[k].volume}});
    }
    // With no triangles removed, the file is written as null so that the output names no file for
    // an empty mesh; the volume is given either way.
    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    return Json{{"bone", Json{{"file", bonePath.toStdString()},
                              {"triangles", cut.boneTriangles},
                              {"volume", cut.boneVolume}}},
                {"fragments", fragments},
                {"removed", Json{{"file", removedAny ? Json(files.Removed(cut.removed).toStdString()) : Json()},
                                 {"volume", cut.removed.volume}}},
                {"slivers", cut.slivers},
                {"separates", cut.Separates()}};
}

nlohmann::ordered_json BoneCutting::Json(const QString& bonePath, const ShellCut& cut,
                                         const std::vector<std::size_t>& osteotomies, const CutFiles& files) {
    using Json = nlohmann::ordered_json;
    Json untouched = Json::array();
    for (const ShellCut::Untouched& shell : cut.untouched) {
        untouched.push_back(Json{{"shell", shell.number},
                                 {"file", files.Untouched(shell.number).toStdString()},
                                 {"triangles", shell.mesh->hybrid->GetTriangleCount()},
                                 {"volume", shell.problem.isEmpty() ? JsonNumber(shell.volume) : Json(nullptr)},
                                 {"problem", shell.problem.isEmpty() ? Json(nullptr) : Json(shell.problem.toStdString())}});
    }
    // The class name is needed because the local alias Json hides the function of that name. The
    // ordered document keeps insertion order, so the two keys added next come after those of the
    // plain cut.
    Json document = BoneCutting::Json(bonePath, cut.cut, files);
    document["osteotomies"] = osteotomies;
    document["shells"] = Json{{"count", cut.shellCount}, {"cut", cut.cutShells}, {"untouched", untouched}};
    return document;
}

QString BoneCutting::Caption(const QString& bonePath, const Bone::BoneCut& cut) {
    // The digits that `cut` prints: a small removal must not read as none.
    return QStringLiteral("%1 cut into %2 %3, %4 removed")
        .arg(QFileInfo(bonePath).fileName())
        .arg(cut.fragments.size())
        .arg(cut.fragments.size() == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"),
             Volume(cut.removed.volume));
}

// Rethrows the exception being handled to sort it by type, so it must be called while one is
// active; outside a catch block the bare throw ends the program. Types not caught here leave as
// the same exception object.
void BoneCutting::Explain(const QString& planPath, const QString& which, const QString& bonePath) {
    try {
        throw;
    } catch (const SolidError& error) {
        // These messages match those of Translated word for word, so a change to one should be
        // made in both.
        if (error.Which() == SolidError::Mesh::Bone) {
            throw InputError(QStringLiteral("%1: the bone %2").arg(bonePath, QString::fromStdString(error.what())));
        }
        throw InputError(QStringLiteral("%1: the cut mesh of %2 %3; it must be a closed solid to cut with")
                             .arg(planPath, which, QString::fromStdString(error.what())));
    } catch (const CutError& error) {
        throw InputError(QStringLiteral("%1: the cut by %2 of %3 cannot be made: %4")
                             .arg(bonePath, which, planPath, QString::fromStdString(error.what())));
    } catch (const Bone::CorrectionError& error) {
        throw InputError(
            QStringLiteral("%1: %2 on %3: %4").arg(planPath, which, bonePath, QString::fromStdString(error.what())));
    }
}

} // namespace Kol::Tool
