/*
 * Turns osteotomies and the meshes made from them into what a view page needs: Scene collects
 * pieces, markers, views and a summary text, and Write renders that scene and stores it as one
 * file. MeshesJson and Contents describe the same Meshes as JSON and as a phrase for people.
 * Optional meshes and empty lists are allowed throughout, and each function decides for itself how
 * an absent one appears.
 */
#include "ViewPage.h"

#include "BoneCutting.h"
#include "PlainErrors.h"
#include "UsageError.h"

#include <AtomicFile.h>
#include <CaseView.h>
#include <NaturalNameOrder.h>
#include <NumberText.h>
#include <UIOsteotomy_AsFriend.h>

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;
using View::ScenePiece;

const QColor kRemovedColour(225, 85, 75);

// The origin plus each coordinate times its axis. With origin (10, 0, 0), axes x = (0, 1, 0), y =
// (-1, 0, 0), z = (0, 0, 1) and p = (2, 3, 4), the result is (10 - 3, 2, 4) = (7, 2, 4).
MMVector<double, 3> ToWorld(const MCoordinateSystem& frame, const MMVector<double, 3>& p) {
    const auto along = [&p](const MMVector<double, 3>& x, const MMVector<double, 3>& y,
                            const MMVector<double, 3>& z,
                            int k) { return p.x() * x[k] + p.y() * y[k] + p.z() * z[k]; };
    return {frame.origin.x() + along(frame.xAxis, frame.yAxis, frame.zAxis, 0),
            frame.origin.y() + along(frame.xAxis, frame.yAxis, frame.zAxis, 1),
            frame.origin.z() + along(frame.xAxis, frame.yAxis, frame.zAxis, 2)};
}

// "2025-03-01 13:05:09 UTC": the same text wherever the page is read (and of the same length).
QString DateText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

// The enclosed volume by the divergence theorem, in double precision.
double Volume(const MStlBase& mesh) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    const std::vector<float>& d = soup.Data();
    double six = 0.0;
    // Nine floats are the three corners of one triangle; the bound leaves out an incomplete last
    // group.
    for (std::size_t i = 0; i + 9 <= d.size(); i += 9) {
        const double ax = d[i], ay = d[i + 1], az = d[i + 2], bx = d[i + 3], by = d[i + 4], bz = d[i + 5],
                     cx = d[i + 6], cy = d[i + 7], cz = d[i + 8];
        // Six times the signed volume of the tetrahedron between the origin and the triangle. For
        // the corners (1, 0, 0), (0, 1, 0), (0, 0, 1) the term is 1, so the tetrahedron has volume
        // 1/6. Parts outside a closed mesh cancel out; triangles wound inwards give a negative
        // volume.
        six += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return six / 6.0;
}

std::size_t Triangles(const MStlBase& mesh) {
    return mesh.hybrid->GetTriangleCount();
}

} // namespace

View::CaseScene ViewPage::Scene(const std::vector<Render::CutRenderer::Item>& items, const QString& planPath,
                                const Meshes& meshes, const nlohmann::ordered_json& summary) {
    View::CaseScene scene;
    // Only the file's name goes into the scene, not the folders that lead to it.
    scene.plan = QFileInfo(planPath).fileName();
    scene.planWritten = DateText(QFileInfo(planPath).lastModified());
    scene.written = DateText(QDateTime::currentDateTime());
    // The bone fills the same space as its fragments or corrected parts, so it starts hidden when
    // there are any. It shares its colour with the first fragment, as both use index 0.
    if (meshes.bone) {
        scene.pieces.push_back(
            {QStringLiteral("bone"), meshes.bone->mesh, std::nullopt, BoneCutting::FragmentColour(0),
             meshes.fragments.empty() && meshes.corrected.empty() ? ScenePiece::Look::Opaque
                                                                   : ScenePiece::Look::Hidden});
    }
    for (std::size_t k = 0; k < meshes.fragments.size(); ++k) {
        scene.pieces.push_back({QStringLiteral("fragment %1").arg(k + 1), meshes.fragments[k].mesh,
                                std::nullopt, BoneCutting::FragmentColour(k), ScenePiece::Look::Opaque});
    }
    if (meshes.removed) {
        scene.pieces.push_back({QStringLiteral("removed"), meshes.removed->mesh, std::nullopt, kRemovedColour,
                                ScenePiece::Look::Opaque});
    }
    for (const auto& [number, shell] : meshes.untouched) {
        scene.pieces.push_back({QStringLiteral("shell %1, not cut").arg(number), shell.mesh, std::nullopt,
                                QColor(150, 150, 150), ScenePiece::Look::Opaque}); // grey, as render draws it
    }
    for (const auto& [file, drawn] : meshes.corrected) {
        scene.pieces.push_back({drawn.label, drawn.mesh, std::nullopt, drawn.color, ScenePiece::Look::Opaque});
    }
    if (meshes.guide) {
        scene.pieces.push_back({QStringLiteral("guide"), meshes.guide->mesh, std::nullopt, BoneCutting::GuideColour(),
                                ScenePiece::Look::Opaque});
    }
    // Counted before the osteotomies are appended, because Colours is told how many other pieces
    // there are. Its result is read below with the index of items, not of pieces.
    const std::size_t others = scene.pieces.size();
    const std::vector<QColor> colours = Render::CutRenderer::Colours(items, others);
    std::vector<const UIOsteotomy*> osteotomies;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const UIOsteotomy& osteotomy = *items[i].osteotomy;
        // Pointers to the caller's osteotomies, needed only until StandardViews has run below.
        osteotomies.push_back(&osteotomy);
        const QString name = QStringLiteral("osteotomy %1").arg(items[i].index);
        const MCoordinateSystem& frame = osteotomy.GetCoordinateSystem();
        // A default coordinate system means that the osteotomy has no frame of its own; then the
        // piece carries none and no handler frame is added.
        const bool ownFrame = frame != MCoordinateSystem();
        // The committed cut, also while an edit is pending (its handler is shown where it is to go).
        scene.pieces.push_back({name, UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(),
                                ownFrame ? std::optional<MCoordinateSystem>(frame) : std::nullopt, colours[i],
                                ScenePiece::Look::Translucent});
        View::MarkerSet set{name, colours[i].lighter(115), {}};
        const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy);
        // A handler that is not finite has no place to be shown.
        const auto add = [&set, &frame](const std::wstring& name, const MMVector<double, 3>& p,
                                        bool isPending) {
            // Handlers are kept in the osteotomy's frame, while markers hold world positions.
            const MMVector<double, 3> world = ToWorld(frame, p);
            // One test covers all three: a NaN or an infinity in any coordinate keeps the sum from
            // being finite.
            if (std::isfinite(world.x() + world.y() + world.z())) {
                set.markers.push_back({QString::fromStdWString(name), world, isPending});
            }
        };
        for (const auto* entry : Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
            add(entry->first, entry->second, false);
        }
        // Added after the committed handlers and flagged, so the page can tell the planned
        // position from the present ones.
        if (pending) {
            add(pending->first, pending->second, true);
        }
        scene.markerSets.push_back(std::move(set));
        if (ownFrame) {
            scene.handlerFrames.push_back({name, frame});
        }
    }
    scene.views = View::CaseView::StandardViews(osteotomies);
    // -1 gives compact text without line breaks. The replace handler puts a substitute character
    // where a string is not valid UTF-8; the default handler would throw.
    scene.summary = summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return scene;
}

// The keys bone, fragments and removed are always there, as null or an empty array when there is
// nothing, so a reader can rely on them. The keys untouched, corrected and guide appear only when
// they have content. The ordered type keeps the keys in the order of insertion.
nlohmann::ordered_json ViewPage::MeshesJson(const Meshes& meshes) {
    using Json = nlohmann::ordered_json;
    Json fragments = Json::array();
    for (const Mesh& fragment : meshes.fragments) {
        fragments.push_back(Json{{"file", fragment.file.toStdString()},
                                 {"triangles", Triangles(*fragment.mesh)},
                                 {"volume", Volume(*fragment.mesh)}});
    }
    // JSON has no way to write NaN or infinity as a number, so such a volume becomes null.
    const auto finite = [](double v) { return std::isfinite(v) ? Json(v) : Json(); };
    Json untouched = Json::array();
    for (const auto& [number, shell] : meshes.untouched) {
        untouched.push_back(Json{{"shell", number},
                                 {"file", shell.file.toStdString()},
                                 {"triangles", Triangles(*shell.mesh)},
                                 {"volume", finite(Volume(*shell.mesh))}});
    }
    Json document{{"bone", meshes.bone ? Json{{"file", meshes.bone->file.toStdString()},
                                            {"triangles", Triangles(*meshes.bone->mesh)}}
                                     : Json()},
                {"fragments", fragments},
                {"removed", meshes.removed ? Json{{"file", meshes.removed->file.toStdString()},
                                                  {"volume", finite(Volume(*meshes.removed->mesh))}}
                                           : Json()}};
    if (!untouched.empty()) {
        document["untouched"] = untouched;
    }
    if (!meshes.corrected.empty()) {
        // An object keyed by label, not an array: if two parts had the same label, the later would
        // replace the earlier.
        Json corrected = Json::object();
        for (const auto& [file, drawn] : meshes.corrected) {
            corrected[drawn.label.toStdString()] = Json{{"file", file.file.toStdString()},
                                                        {"triangles", Triangles(*file.mesh)},
                                                        {"volume", finite(Volume(*file.mesh))}};
        }
        document["corrected"] = corrected;
    }
    if (meshes.guide) {
        // No volume: `guide` reports it, and its last digits differ between builds, whose guides
        // list their triangles in other orders.
        document["guide"] = Json{{"file", meshes.guide->file.toStdString()},
                                 {"triangles", Triangles(*meshes.guide->mesh)}};
    }
    return document;
}

// The page is built completely in memory before the file is touched, so a scene that cannot be
// rendered leaves an earlier page at this path as it was. Both kinds of failure reach the caller
// as InputError with the path in front.
void ViewPage::Write(const View::CaseScene& scene, const QString& path) {
    QByteArray page;
    try {
        page = View::CaseView::Page(scene);
    } catch (const View::ViewError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, QString::fromStdString(error.what())));
    }
    try {
        Tavmir::IO::WriteFileAtomically(path,
                                        [&page](QIODevice& file) { return file.write(page) == page.size(); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, PlainErrors::Reason(error.Reason())));
    }
}

QString ViewPage::Contents(const std::vector<Render::CutRenderer::Item>& items, const Meshes& meshes) {
    QStringList parts;
    parts << Common::NumberText::Count(items.size(), QStringLiteral("osteotomy"),
                                       QStringLiteral("osteotomies"));
    if (meshes.bone) {
        parts << QStringLiteral("the bone");
    }
    if (!meshes.fragments.empty()) {
        parts << Common::NumberText::Count(meshes.fragments.size(), QStringLiteral("fragment"),
                                           QStringLiteral("fragments"));
    }
    if (meshes.removed) {
        parts << QStringLiteral("the removed part");
    }
    if (!meshes.untouched.empty()) {
        parts << Common::NumberText::Count(meshes.untouched.size(), QStringLiteral("untouched shell"),
                                           QStringLiteral("untouched shells"));
    }
    for (const auto& piece : meshes.corrected) {
        parts << QStringLiteral("the ") + piece.second.label;
    }
    if (meshes.guide) {
        parts << QStringLiteral("the cutting guide");
    }
    // There is always a last part, since the osteotomies are counted even when there are none.
    // Taking it off first puts "and" before it: "the bone", "the removed part" and "the cutting
    // guide" after the count read as "..., the bone, the removed part and the cutting guide".
    const QString last = parts.takeLast();
    return parts.isEmpty() ? last : parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace Kol::Tool
