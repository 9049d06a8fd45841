#include "BoneCutting.h"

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

} // namespace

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

std::vector<Render::CutRenderer::Mesh> BoneCutting::Pieces(const Bone::BoneCut& cut) {
    // Bone-like ivory for the largest fragment, then colours far from it and from each other.
    static const QColor palette[] = {QColor(236, 226, 198), QColor(110, 170, 235), QColor(130, 210, 120),
                                     QColor(240, 160, 80),  QColor(200, 130, 220), QColor(90, 200, 200)};
    std::vector<Render::CutRenderer::Mesh> pieces;
    for (std::size_t k = 0; k < cut.fragments.size(); ++k) {
        pieces.push_back({cut.fragments[k].mesh.get(), palette[k % std::size(palette)],
                          QStringLiteral("fragment %1, %2").arg(k + 1).arg(Volume(cut.fragments[k].volume))});
    }
    return pieces;
}

QString BoneCutting::Caption(const QString& bonePath, const Bone::BoneCut& cut) {
    return QStringLiteral("%1 cut into %2 %3, %4 mm^3 removed")
        .arg(QFileInfo(bonePath).fileName())
        .arg(cut.fragments.size())
        .arg(cut.fragments.size() == 1 ? QStringLiteral("fragment") : QStringLiteral("fragments"),
             QString::number(cut.removed.volume, 'f', 1));
}

} // namespace Kol::Tool
