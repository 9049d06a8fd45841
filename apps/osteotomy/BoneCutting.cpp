#include "BoneCutting.h"

#include "CutFiles.h"
#include "TerminalProgress.h"
#include "UsageError.h"

#include <MeshFile.h>
#include <UIOsteotomy_AsFriend.h>

#include <QColor>
#include <QFileInfo>
#include <QStringList>

#include <iterator>

namespace Kol::Tool {

namespace {

using Bone::BoneCutter;
using Bone::CutError;
using Bone::SolidError;
using DataModel::UIOsteotomy;

QString PendingEdit(const UIOsteotomy& osteotomy) {
    QStringList edits;
    if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy)) {
        edits << QStringLiteral("handler ") + QString::fromStdWString(handler->first);
    }
    if (UIOsteotomy::AsFriend::GetPendingThickness(osteotomy)) {
        edits << QStringLiteral("thickness");
    }
    return edits.join(QStringLiteral(", "));
}

} // namespace

QString BoneCutting::Volume(double volume) {
    return QString::number(volume, 'f', 3) + QStringLiteral(" mm^3");
}

Bone::BoneCut BoneCutting::CutBone(const UIOsteotomy& osteotomy, int index, const QString& planPath,
                                   const QString& bonePath) {
    const QString edit = PendingEdit(osteotomy);
    if (!edit.isEmpty()) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has a pending edit (%3); 'osteotomy commit' "
                                        "recomputes its cut before it can be applied to a bone")
                             .arg(planPath)
                             .arg(index)
                             .arg(edit));
    }
    const MStlBase& cutMesh = *UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl();
    if (cutMesh.hybrid->GetTriangleCount() == 0) {
        throw InputError(QStringLiteral("%1: osteotomy %2 has no cut mesh").arg(planPath).arg(index));
    }
    const std::unique_ptr<MStlBase> bone =
        MeshIO::MeshFile::Read(bonePath, TerminalProgress::ForStderr(QStringLiteral("reading ") + bonePath));
    try {
        return BoneCutter::Cut(
            *bone, cutMesh, osteotomy.GetCoordinateSystem(),
            Bone::CutOptions().Progress(TerminalProgress::ForStderr(QStringLiteral("cutting ") + bonePath)));
    } catch (const SolidError& error) {
        if (error.Which() == SolidError::Mesh::Bone) {
            throw InputError(
                QStringLiteral("%1: the bone %2").arg(bonePath, QString::fromStdString(error.what())));
        }
        throw InputError(QStringLiteral("%1: the cut mesh of osteotomy %2 %3; it must be a closed solid to "
                                        "cut with")
                             .arg(planPath)
                             .arg(index)
                             .arg(QString::fromStdString(error.what())));
    } catch (const CutError& error) {
        throw InputError(QStringLiteral("%1: the cut by osteotomy %2 of %3 cannot be made: %4")
                             .arg(bonePath)
                             .arg(index)
                             .arg(planPath, QString::fromStdString(error.what())));
    }
}

QColor BoneCutting::FragmentColour(std::size_t k) {
    static const QColor palette[] = {QColor(236, 226, 198), QColor(110, 170, 235), QColor(130, 210, 120),
                                     QColor(240, 160, 80),  QColor(200, 130, 220), QColor(90, 200, 200)};
    return palette[k % std::size(palette)];
}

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
        fragments.push_back(Json{{"file", files.Fragment(k + 1).toStdString()},
                                 {"triangles", cut.fragments[k].mesh->hybrid->GetTriangleCount()},
                                 {"volume", cut.fragments[k].volume}});
    }
    const bool removedAny = cut.removed.mesh->hybrid->GetTriangleCount() > 0;
    return Json{{"bone", Json{{"file", bonePath.toStdString()},
                              {"triangles", cut.boneTriangles},
                              {"volume", cut.boneVolume}}},
                {"fragments", fragments},
                {"removed", Json{{"file", removedAny ? Json(files.Removed().toStdString()) : Json()},
                                 {"volume", cut.removed.volume}}},
                {"separates", cut.Separates()}};
}

QString BoneCutting::Caption(const QString& bonePath, const Bone::BoneCut& cut) {
    // The digits that `cut` prints: a small removal must not read as none.
    return QStringLiteral("%1 cut into %2 %3, %4 removed")
        .arg(QFileInfo(bonePath).fileName())
        .arg(cut.fragments.size())
        .arg(cut.fragments.size() == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"),
             Volume(cut.removed.volume));
}

} // namespace Kol::Tool
