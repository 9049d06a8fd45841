/*
 * Builds a single HTML page with a case's meshes, scripts and styles inside it, and works out the
 * standard directions to view it from. Page walks a layout resource and puts a resource or
 * generated data in the place of each {{name}}. For the data, AppendData packs each mesh, writes
 * its arrays as base64 elements and then adds a JSON header that names those elements by id.
 * Everything is appended to one byte array, whose size is checked before each mesh goes in.
 * StandardViews works apart from Page and returns entries of the type the scene's views hold.
 */
#include "CaseView.h"

#include <Base64.h>
#include <MExactWeld.h>
#include <PlannerRegistry.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <limits>

// Resources of a static library are registered explicitly, from the global namespace.
static void InitViewResources() {
    Q_INIT_RESOURCE(kol_view);
}

namespace Kol::View {

namespace {

// A base64 element holds at most this many bytes (a multiple of 3, so that the pieces decode on
// their own): browsers limit the length of one string, and short ones are cheap to drop once read.
constexpr std::size_t kChunkBytes = std::size_t{3} << 13; // 24 KiB
// QByteArray holds less than 2 GiB.
constexpr std::uint64_t kMaxPageBytes = (std::uint64_t{1} << 31) - (std::uint64_t{1} << 24);

// A missing resource is a mistake in the build, not in the scene, so it throws logic_error where
// unsuitable input gets a ViewError.
QByteArray Resource(const char* name) {
    QFile file(QStringLiteral(":/kol/view/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::logic_error(std::string("the view's resource ") + name + " is missing");
    }
    return file.readAll();
}

// JSON inside a script element: "<" only occurs within strings there, where \u003c means the same,
// so no "</script>" or "<!--" can end or confuse the element.
QByteArray ScriptSafe(QByteArray json) {
    return json.replace('<', "\\u003c");
}

// JSON has no NaN or infinity; Qt writes such a coordinate as null.
QJsonArray Point(const MMVector<double, 3>& p) {
    return {p.x(), p.y(), p.z()};
}

QJsonValue Matrix(const std::optional<MCoordinateSystem>& frame) {
    if (!frame) {
        return QJsonValue::Null;
    }
    // Column-major, as three.js's Matrix4.fromArray reads it: axes, then the origin.
    QJsonArray m;
    for (const auto* column : {&frame->xAxis, &frame->yAxis, &frame->zAxis, &frame->origin}) {
        // The fourth number is 0 for an axis, a direction, and 1 for the origin, a point. The
        // origin is told by its address, so an axis with equal values is not mistaken for it. Unit
        // axes with origin (5, 6, 7) end in 5, 6, 7, 1.
        m << column->x() << column->y() << column->z() << (column == &frame->origin ? 1.0 : 0.0);
    }
    return m;
}

// A mesh as the page takes it: welded vertices (three floats each) and an index triple per
// triangle, both little-endian.
struct PackedMesh {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
};

// Expects nine floats in a row: x, y and z of a triangle's three corners.
bool FiniteCorners(const float* t) {
    for (int k = 0; k < 9; ++k) {
        if (!std::isfinite(t[k])) {
            return false;
        }
    }
    return true;
}

// Reads the mesh as nine floats per triangle, drops triangles with a coordinate that is not finite
// and welds the rest. Two triangles with an edge in common come in as 6 corners and leave as 6
// indices and, if the shared corners are welded, 4 vertices. The mesh's hybrid must not be null.
PackedMesh Pack(const MStlBase& mesh) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    // Points into soup, or later into finite, so both have to live until the weld has read the
    // corners.
    const std::vector<float>* data = &soup.Data();
    std::vector<float> finite;
    const std::size_t triangles = data->size() / 9;
    for (std::size_t t = 0; t < triangles; ++t) {
        // The floats are copied only once a bad triangle turns up, so a mesh without one costs no
        // second array. The copy starts again from the first triangle and filters them all, which
        // is why the search can stop after it.
        if (!FiniteCorners(data->data() + 9 * t)) {
            finite.reserve(data->size());
            for (std::size_t u = 0; u < triangles; ++u) {
                if (FiniteCorners(data->data() + 9 * u)) {
                    finite.insert(finite.end(), data->data() + 9 * u, data->data() + 9 * u + 9);
                }
            }
            data = &finite;
            break;
        }
    }
    PackedMesh packed;
    const std::size_t corners = data->size() / 3;
    // An empty mesh, or one with no finite triangle, gives empty arrays and never reaches the
    // weld.
    if (corners == 0) {
        return packed;
    }
    MExactWeld weld(corners);
    // Add writes one index per corner straight into this array, so it needs its full size
    // beforehand.
    packed.indices.resize(corners);
    weld.Add(data->data(), corners, packed.indices.data());
    // Copies the vertices out, since the weld ends with this function.
    packed.vertices.assign(weld.GetVertices(), weld.GetVertices() + 3 * weld.GetVertexCount());
    return packed;
}

// One binary array as base64 script elements; its description (byte count, element ids) for the
// scene.
QJsonObject AppendArray(QByteArray& page, const void* data, std::size_t bytes, const QString& id) {
    QJsonArray chunks;
    const auto* begin = static_cast<const unsigned char*>(data);
    for (std::size_t offset = 0, k = 0; offset < bytes; offset += kChunkBytes, ++k) {
        const std::size_t size = std::min(kChunkBytes, bytes - offset);
        const QString chunkId = QStringLiteral("%1-%2").arg(id).arg(k);
        chunks << chunkId;
        page += "<script type=\"application/octet-stream\" id=\"" + chunkId.toLatin1() + "\">";
        // Kept as an index and not a pointer, because resize may move the buffer. The encoder then
        // writes into the new room directly, without a temporary string; a full chunk takes 32768
        // characters.
        const auto at = page.size();
        page.resize(at + static_cast<int>(Tavmir::SAX::Base64::EncodedSize(size)));
        Tavmir::SAX::Base64::Encode(begin + offset, size, page.data() + at);
        page += "</script>\n";
    }
    // JSON numbers are doubles here, which hold whole numbers exactly up to 2^53, far beyond the
    // largest page.
    return {{QStringLiteral("bytes"), static_cast<double>(bytes)}, {QStringLiteral("chunks"), chunks}};
}

// Without a default label a compiler can warn when an enumerator is added and not handled; a value
// outside the enum comes out as opaque.
const char* LookName(ScenePiece::Look look) {
    switch (look) {
    case ScenePiece::Look::Translucent:
        return "translucent";
    case ScenePiece::Look::Hidden:
        return "hidden";
    case ScenePiece::Look::Opaque:
        break;
    }
    return "opaque";
}

// Holds everything but the pieces, which AppendData adds once it knows the ids of their elements.
QJsonObject SceneHeader(const CaseScene& scene) {
    QJsonArray sets;
    for (const MarkerSet& set : scene.markerSets) {
        QJsonArray markers;
        for (const SceneMarker& marker : set.markers) {
            markers << QJsonObject{{QStringLiteral("name"), marker.name},
                                   {QStringLiteral("position"), Point(marker.position)},
                                   {QStringLiteral("pending"), marker.pending}};
        }
        // The colour's name is #rrggbb and drops alpha, so a piece's translucency is told by its
        // look alone.
        sets << QJsonObject{{QStringLiteral("name"), set.name},
                            {QStringLiteral("color"), set.color.name()},
                            {QStringLiteral("markers"), markers}};
    }
    QJsonArray views;
    for (const SceneView& view : scene.views) {
        views << QJsonObject{{QStringLiteral("name"), view.name},
                             {QStringLiteral("looking"), view.looking},
                             {QStringLiteral("right"), Point(view.direction.right)},
                             {QStringLiteral("up"), Point(view.direction.up)},
                             {QStringLiteral("toward"), Point(view.direction.toward)}};
    }
    QJsonArray frames;
    for (const HandlerFrame& frame : scene.handlerFrames) {
        frames << QJsonObject{{QStringLiteral("name"), frame.name},
                              {QStringLiteral("matrix"), Matrix(frame.frame)}};
    }
    return {{QStringLiteral("plan"), scene.plan},       {QStringLiteral("planWritten"), scene.planWritten},
            {QStringLiteral("written"), scene.written}, {QStringLiteral("units"), QStringLiteral("mm")},
            {QStringLiteral("markerSets"), sets},       {QStringLiteral("views"), views},
            {QStringLiteral("handlerFrames"), frames}};
}

// The data elements: each piece's arrays, then the scene and the summary.
void AppendData(QByteArray& page, const CaseScene& scene, const QByteArray& summary) {
    QJsonArray pieces;
    for (std::size_t i = 0; i < scene.pieces.size(); ++i) {
        const ScenePiece& piece = scene.pieces[i];
        const std::uint64_t triangles = piece.mesh != nullptr ? piece.mesh->hybrid->GetTriangleCount() : 0;
        // Adds up in 64 bits, so that a huge mesh is refused and does not overflow the sum. It
        // sees the page as it stands at the call, with the pieces already written, and keeps 65536
        // bytes to spare.
        const auto refuseLarger = [&](std::uint64_t bytes) {
            if (static_cast<std::uint64_t>(page.size()) + Tavmir::SAX::Base64::EncodedSize(bytes) + 65536 >
                kMaxPageBytes) {
                throw ViewError(QStringLiteral("the %1 (%2 triangles) makes the page larger than 2 GiB")
                                    .arg(piece.name)
                                    .arg(triangles)
                                    .toStdString());
            }
        };
        // Three indices of 4 bytes make 12 per triangle: a million triangles need 12 MB, or 16 MB
        // as base64.
        refuseLarger(12 * triangles); // the indices alone, before any work

        const PackedMesh packed = piece.mesh != nullptr ? Pack(*piece.mesh) : PackedMesh();
        // Now with the real sizes, 4 bytes for each float and each index, and still before
        // anything of this piece is appended.
        refuseLarger(4 * (std::uint64_t{packed.vertices.size()} + packed.indices.size()));
        // The triangle count is of those Pack kept, so it can be lower than the mesh's own count,
        // which the error message gives.
        QJsonObject entry{{QStringLiteral("name"), piece.name},
                          {QStringLiteral("color"), piece.color.name()},
                          {QStringLiteral("look"), QLatin1String(LookName(piece.look))},
                          {QStringLiteral("matrix"), Matrix(piece.frame)},
                          {QStringLiteral("triangles"), static_cast<double>(packed.indices.size() / 3)}};
        // The index keeps ids unique when pieces share a name: the first vertex chunk of piece 2
        // is kol-mesh-2-v-0.
        const QString id = QStringLiteral("kol-mesh-%1").arg(i);
        entry[QStringLiteral("vertices")] =
            AppendArray(page, packed.vertices.data(), 4 * packed.vertices.size(), id + QStringLiteral("-v"));
        entry[QStringLiteral("indices")] =
            AppendArray(page, packed.indices.data(), 4 * packed.indices.size(), id + QStringLiteral("-i"));
        pieces << entry;
    }
    // Comes after the loop, because the header lists chunk ids that exist only once the arrays are
    // written.
    QJsonObject header = SceneHeader(scene);
    header[QStringLiteral("pieces")] = pieces;
    page += "<script type=\"application/json\" id=\"kol-scene\">";
    page += ScriptSafe(QJsonDocument(header).toJson(QJsonDocument::Compact));
    page += "</script>\n<script type=\"application/json\" id=\"kol-summary\">";
    page += ScriptSafe(summary);
    page += "</script>\n";
}

} // namespace

QByteArray CaseView::Page(const CaseScene& scene) {
    const QByteArray summary = QByteArray::fromStdString(scene.summary);
    QJsonParseError error{};
    // Tested before any work, because the summary goes into the page as it was given. Broken JSON
    // gives a null document with an error set; an array or an empty document without an error is
    // reported as another value.
    if (!QJsonDocument::fromJson(summary, &error).isObject()) {
        throw ViewError("the summary is not a JSON object: " + (error.error != QJsonParseError::NoError
                                                                    ? error.errorString().toStdString()
                                                                    : std::string("another value")));
    }
    InitViewResources();
    const QByteArray layout = Resource("view.html");
    QByteArray page;
    // Serves only to reserve memory: a page that outgrows it is copied to a larger buffer but
    // comes out the same.
    std::uint64_t expected = static_cast<std::uint64_t>(layout.size()) + 1200000;
    for (const ScenePiece& piece : scene.pieces) {
        // Base64 of the welded vertices (half as many as triangles on a closed surface) and the indices.
        const std::uint64_t triangles = piece.mesh != nullptr ? piece.mesh->hybrid->GetTriangleCount() : 0;
        // Half a vertex of 12 bytes and an index triple of 12 make 18 bytes per triangle: 1000
        // triangles take 18000 bytes, or 24000 characters.
        expected += Tavmir::SAX::Base64::EncodedSize(triangles * (6 + 12));
    }
    // The limit is applied in 64 bits before the cast, so the estimate cannot overflow an int.
    page.reserve(static_cast<int>(std::min<std::uint64_t>(expected, kMaxPageBytes)));
    // {{name}} in the layout stands for a part of the page.
    int at = 0;
    // Each turn copies the text from at up to the next {{ and then appends the named part. Only
    // the layout is searched, never the page, so braces inside a script or the data are not taken
    // for names.
    while (true) {
        const int open = layout.indexOf("{{", at);
        if (open < 0) {
            page += layout.mid(at);
            break;
        }
        const int close = layout.indexOf("}}", open);
        if (close < 0) {
            throw std::logic_error("the view's layout has an unclosed {{");
        }
        page += layout.mid(at, open - at);
        const QByteArray name = layout.mid(open + 2, close - open - 2);
        if (name == "title") {
            // The plan's file name may hold characters that mean something in HTML, so it is
            // escaped.
            page += (scene.plan + QStringLiteral(" \u2014 osteotomy view")).toHtmlEscaped().toUtf8();
        } else if (name == "data") {
            AppendData(page, scene, summary);
        } else if (name == "style") {
            page += Resource("view.css");
        } else if (name == "script") {
            page += Resource("view.js");
        } else if (name == "three") {
            page += Resource("three.min.js");
        } else if (name == "controls") {
            page += Resource("OrbitControls.js");
        } else if (name == "licence") {
            page += Resource("ThreeLicence.txt");
        } else {
            // An unknown name stops the page from being made, so a misspelt one cannot leave a gap
            // unnoticed.
            throw std::logic_error("the view's layout names an unknown part {{" + name.toStdString() + "}}");
        }
        at = close + 2;
    }
    return page;
}

std::vector<SceneView>
CaseView::StandardViews(const std::vector<const DataModel::UIOsteotomy*>& osteotomies) {
    std::vector<SceneView> views;
    // No direction to look along is given, as the one view that reads it is skipped below.
    const Render::ViewSubject subject{osteotomies, std::nullopt};
    // The world views of render's table, its default (oblique) first: the page opens with it. The
    // views along a cut are added below for every cut; one along a given direction has none here.
    for (const Render::ViewDefinition& definition : Render::Views::All()) {
        if (definition.view == Render::View::CutNormal || definition.view == Render::View::CutEdge ||
            definition.view == Render::View::Along) {
            continue;
        }
        const SceneView view{QLatin1String(definition.name), QLatin1String(definition.looking),
                             definition.direction(subject)};
        // The table has oblique fourth; putting it in front gives oblique, axial, coronal,
        // sagittal.
        if (definition.view == Render::View::Oblique) {
            views.insert(views.begin(), view);
        } else {
            views.push_back(view);
        }
    }
    for (std::size_t i = 0; i < osteotomies.size(); ++i) {
        const DataModel::UIOsteotomy& osteotomy = *osteotomies[i];
        const Planning::Planner* planner = Planning::PlannerRegistry::Find(osteotomy.GetType());
        const auto plane =
            planner != nullptr ? planner->CutPlane(osteotomy.GetHandlerCoordinates()) : std::nullopt;
        if (!plane) {
            continue;
        }
        const MCoordinateSystem& frame = osteotomy.GetCoordinateSystem();
        // Turns directions only, so the frame's origin plays no part.
        const auto inWorld = [&frame](const MMVector<double, 3>& v) {
            return MMVector<double, 3>{
                v.x() * frame.xAxis.x() + v.y() * frame.yAxis.x() + v.z() * frame.zAxis.x(),
                v.x() * frame.xAxis.y() + v.y() * frame.yAxis.y() + v.z() * frame.zAxis.y(),
                v.x() * frame.xAxis.z() + v.y() * frame.yAxis.z() + v.z() * frame.zAxis.z()};
        };
        // The plane's own axes keep the picture upright as far as they can: up is the one nearer
        // to the world's z.
        MMVector<double, 3> toward = inWorld(plane->normal);
        // The axes are used at the length they have: the view is orthonormal only if the plane's
        // axes and the frame's are.
        MMVector<double, 3> up = inWorld(plane->vAxis);
        MMVector<double, 3> right = inWorld(plane->uAxis);
        // One NaN or infinity makes the whole sum not finite, so a single test covers all nine
        // numbers.
        if (!std::isfinite(toward.x() + toward.y() + toward.z() + up.x() + up.y() + up.z() + right.x() +
                           right.y() + right.z())) {
            continue; // handlers that are not all finite span no plane to look along
        }
        // For u = (0, 0, 1) and v = (1, 0, 0) the swap gives right (1, 0, 0) and up (0, 0, -1);
        // the next step turns them to (-1, 0, 0) and (0, 0, 1), with toward still (0, 1, 0).
        if (std::abs(right.z()) > std::abs(up.z())) {
            // (u, v, n) right-handed: (v, -u, n) is too.
            const MMVector<double, 3> u = right;
            right = up;
            up = {-u.x(), -u.y(), -u.z()};
        }
        // Both axes change sign, a half turn about toward; changing up alone would mirror the
        // picture.
        if (up.z() < 0) {
            up = {-up.x(), -up.y(), -up.z()};
            right = {-right.x(), -right.y(), -right.z()};
        }
        // The number is the osteotomy's place in the list from 0, counting those without a plane:
        // if only the second of two has one, its view is "cut 1 normal".
        const QString name =
            osteotomies.size() == 1 ? QStringLiteral("cut normal") : QStringLiteral("cut %1 normal").arg(i);
        views.push_back({name,
                         QStringLiteral("looking along the normal of osteotomy %1's cut").arg(i),
                         {right, up, toward}});
    }
    return views;
}

} // namespace Kol::View
