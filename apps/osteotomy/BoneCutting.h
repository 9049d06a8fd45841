#pragma once

#include <BoneCutter.h>
#include <CutRenderer.h>
#include <UIOsteotomy.h>

#include <QString>

#include <vector>

namespace Kol::Tool {

// An osteotomy of a plan applied to a bone mesh file, for the commands that cut bones.
class BoneCutting {
public:
    // The osteotomy's committed cut applied to the bone file. Throws InputError naming the plan or
    // the bone and what is wrong: a pending edit, no cut mesh, a bone or a cut mesh that is not a
    // closed solid, a cut that cannot be made.
    static Bone::BoneCut CutBone(const DataModel::UIOsteotomy& osteotomy, int index, const QString& planPath,
                                 const QString& bonePath);

    // The fragments in distinct colours, for a picture with the cut.
    static std::vector<Render::CutRenderer::Mesh> Pieces(const Bone::BoneCut& cut);
    // One line for a picture: the bone and what the cut makes of it.
    static QString Caption(const QString& bonePath, const Bone::BoneCut& cut);
    // "12.345 mm^3": volumes as the cut reports them.
    static QString Volume(double volume);
    // The osteotomy's pending edits ("handler C, thickness"); empty when it is clean.
    static QString PendingEdit(const DataModel::UIOsteotomy& osteotomy);
};

} // namespace Kol::Tool
