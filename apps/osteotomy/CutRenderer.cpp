/*
 * Draws osteotomy cuts, with or without solid meshes such as bone pieces, into an image using
 * plain QPainter calls. Render picks a camera, Collect turns the meshes and handlers into
 * world-space faces and markers, and Projection fits them into the space that the caption leaves
 * free. There is no depth buffer: Collect sorts the faces from far to near and DrawFaces paints
 * them in that order, so the order alone decides what hides what. Markers, text, axes and the
 * scale bar are painted afterwards and lie on top. World units are taken as millimetres.
 */
#include "CutRenderer.h"

#include <AtomicFile.h>
#include <UIOsteotomy_AsFriend.h>

#include "UsageError.h"

#include <Eigen/Dense>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Kol::Tool {

namespace {

using DataModel::UIOsteotomy;
using Vec3 = Eigen::Vector3d;

// Screen right, screen up and the direction towards the viewer, orthonormal and right-handed.
struct Camera {
    Vec3 right, up, toward;
    QString looking;
};

// In each view right cross up gives toward. For the coronal view x cross z is -y, so the viewer
// stands on the -y side and looks along +y. A new view must keep this, or the picture is mirrored.
Camera CameraFor(View view) {
    switch (view) {
    case View::Axial:
        return {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ(), QStringLiteral("looking down the z axis")};
    case View::Coronal:
        return {Vec3::UnitX(), Vec3::UnitZ(), -Vec3::UnitY(), QStringLiteral("looking along +y")};
    case View::Sagittal:
        return {Vec3::UnitY(), Vec3::UnitZ(), Vec3::UnitX(), QStringLiteral("looking along -x")};
    case View::Oblique:
        break;
    }
    const Vec3 toward = Vec3(1.0, -1.5, 1.2).normalized();
    // Taking away the part of z that lies along the viewing direction leaves an up vector square
    // to it. Here toward is about (0.46, -0.69, 0.55), up becomes about (-0.31, 0.46, 0.83) and
    // right about (0.83, 0.55, 0), so the horizon stays level.
    const Vec3 up = (Vec3::UnitZ() - toward.z() * toward).normalized();
    return {up.cross(toward), up, toward, QStringLiteral("from the front, right and above")};
}

// Cut meshes and handlers are stored in the osteotomy's own frame, while solids are used as world
// coordinates. With the origin at (10, 0, 0) and a y axis along world z, the local point (0, 2, 0)
// lands at (10, 0, 2). The axes are used as they are, without normalizing.
Vec3 ToWorld(const MCoordinateSystem& frame, double x, double y, double z) {
    const auto axis = [](const MMVector<double, 3>& a) { return Vec3(a.x(), a.y(), a.z()); };
    return axis(frame.origin) + x * axis(frame.xAxis) + y * axis(frame.yAxis) + z * axis(frame.zAxis);
}

// The depth is the mean of the corners along the direction to the viewer, so a larger value is
// nearer.
struct Face {
    std::array<Vec3, 3> corner;
    QColor color;
    double depth;
    bool facesViewer;
};

// The pending position is set just for the handler that has an uncommitted move; the other
// position is the committed one.
struct Marker {
    Vec3 position;
    QString name;
    std::optional<Vec3> pendingPosition;
};

struct Scene {
    std::vector<Face> faces;
    std::vector<std::vector<Marker>> markers; // per osteotomy, in name order
    bool anyPending = false;
};

QColor ToQColor(const VorSDK::Common::Color& c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f));
}

void AddFace(Scene& scene, const std::array<Vec3, 3>& corner, const QColor& color, const Camera& camera) {
    // A corner that is not a number would give a depth that compares false with everything, which
    // breaks the ordering that std::sort relies on. Infinite corners would spoil the fit of the
    // picture.
    if (!corner[0].allFinite() || !corner[1].allFinite() || !corner[2].allFinite()) {
        return;
    }
    Face face;
    face.corner = corner;
    face.color = color;
    const Vec3 normal = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
    // The corner order gives the normal. Faces seen edge-on and faces without area give zero and
    // count as facing the viewer.
    face.facesViewer = normal.dot(camera.toward) >= 0.0;
    face.depth = (corner[0] + corner[1] + corner[2]).dot(camera.toward) / 3.0;
    scene.faces.push_back(face);
}

// A large face drawn among many small ones (a slab through a bone) is sorted in pieces of about
// pieceSize, so that each piece lands at its own depth.
void AddSubdividedFace(Scene& scene, const std::array<Vec3, 3>& corner, const QColor& color,
                       const Camera& camera, double pieceSize) {
    const double longest = std::max(
        {(corner[1] - corner[0]).norm(), (corner[2] - corner[1]).norm(), (corner[0] - corner[2]).norm()});
    // An edge of 10 with pieces of 3 gives ceil(3.33) = 4 steps along each side, so 16 pieces. The
    // cap of 64 limits one face to 4096 pieces, and a small face stays whole with n = 1.
    const int n = std::clamp(static_cast<int>(std::ceil(longest / pieceSize)), 1, 64);
    auto at = [&](int i, int j) {
        return corner[0] + (corner[1] - corner[0]) * (static_cast<double>(i) / n) +
               (corner[2] - corner[0]) * (static_cast<double>(j) / n);
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; i + j < n; ++j) {
            AddFace(scene, {at(i, j), at(i + 1, j), at(i, j + 1)}, color, camera);
            // Each grid cell holds two triangles, except along the slanted side, where the second
            // would lie outside the face. For n = 2 that makes 3 + 1 = 4 pieces. Both kinds keep
            // the corner order of the whole face, so they face the same way.
            if (i + j + 1 < n) {
                AddFace(scene, {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}, color, camera);
            }
        }
    }
}

Scene Collect(const std::vector<const UIOsteotomy*>& osteotomies, const std::vector<ShadedMesh>& solids,
              const Camera& camera) {
    Scene scene;
    Eigen::AlignedBox3d extent;
    for (const ShadedMesh& solid : solids) {
        const MStlHybrid::Soup mesh(*solid.mesh->hybrid);
        for (std::size_t t = 0; t < mesh.GetTriangleCount(); ++t) {
            const MStlHybrid::Triangle triangle = mesh.GetTriangle(t);
            std::array<Vec3, 3> corner;
            for (std::size_t k = 0; k < 3; ++k) {
                corner[k] = Vec3(triangle[k].x(), triangle[k].y(), triangle[k].z());
                extent.extend(corner[k]);
            }
            AddFace(scene, corner, solid.color, camera);
        }
    }
    // A sixtieth of the solids' diagonal: a bone with a diagonal of 120 mm gives pieces of 2 mm.
    // The lower bound avoids a division by zero when all points coincide.
    const double pieceSize = extent.isEmpty() ? 1.0 : std::max(extent.diagonal().norm() / 60.0, 1e-6);
    for (const UIOsteotomy* osteotomy : osteotomies) {
        const MCoordinateSystem& frame = osteotomy->GetCoordinateSystem();
        // The committed mesh, also while an edit is pending (the caption then says it is stale).
        const MStlHybrid::Soup mesh(*UIOsteotomy::AsFriend::GetUIStl(*osteotomy).GetStl()->hybrid);
        const QColor color = ToQColor(osteotomy->GetMColor());
        for (std::size_t t = 0; t < mesh.GetTriangleCount(); ++t) {
            const MStlHybrid::Triangle triangle = mesh.GetTriangle(t);
            std::array<Vec3, 3> corner;
            for (std::size_t k = 0; k < 3; ++k) {
                corner[k] = ToWorld(frame, triangle[k].x(), triangle[k].y(), triangle[k].z());
            }
            // Without solids the cut's faces are not mixed with many small ones, so they go in
            // whole.
            if (solids.empty()) {
                AddFace(scene, corner, color, camera);
            } else {
                AddSubdividedFace(scene, corner, color, camera, pieceSize);
            }
        }
        std::vector<Marker> markers;
        const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(*osteotomy);
        for (const auto& [name, p] : osteotomy->GetHandlerCoordinates()) {
            Marker marker{ToWorld(frame, p.x(), p.y(), p.z()), QString::fromStdWString(name), std::nullopt};
            // At most one handler per osteotomy has a pending move, held with its name; the new
            // place is in the same frame as the committed one.
            if (pending && pending->first == name) {
                const auto& q = pending->second;
                marker.pendingPosition = ToWorld(frame, q.x(), q.y(), q.z());
            }
            if (marker.position.allFinite()) {
                markers.push_back(marker);
            }
        }
        // Added even when empty, so the outer list keeps one entry per osteotomy.
        scene.markers.push_back(std::move(markers));
        scene.anyPending = scene.anyPending || !osteotomy->IsClean();
    }
    // Within each group the smaller depth comes first, so nearer faces are painted over farther
    // ones.
    std::sort(scene.faces.begin(), scene.faces.end(), [](const Face& a, const Face& b) {
        // Faces turned away first: on a closed, outward-oriented mesh they are hidden.
        return a.facesViewer != b.facesViewer ? b.facesViewer : a.depth < b.depth;
    });
    return scene;
}

// Maps world points to pixels: orthographic along the camera, fitted into the drawing area.
class Projection {
public:
    Projection(const Scene& scene, const Camera& camera, const QRectF& area)
        : camera(camera) {
        // The bounds start inside out, at plus and minus infinity, so the first point sets all
        // four.
        double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
        auto grow = [&](const Vec3& p) {
            const double x = p.dot(camera.right), y = p.dot(camera.up);
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
            maxY = std::max(maxY, y);
        };
        for (const Face& face : scene.faces) {
            for (const Vec3& p : face.corner) {
                grow(p);
            }
        }
        for (const auto& markers : scene.markers) {
            for (const Marker& m : markers) {
                // Handlers and their pending places count towards the bounds, since they can lie
                // outside the meshes and would otherwise fall off the drawing area.
                grow(m.position);
                if (m.pendingPosition) {
                    grow(*m.pendingPosition);
                }
            }
        }
        // With nothing to draw the minimum is still above the maximum, and a box from -1 to 1
        // stands in so that the scale stays finite.
        if (!(minX <= maxX)) {
            minX = minY = -1.0, maxX = maxY = 1.0;
        }
        // A span of at least 1 keeps a single point or a flat side from dividing by zero. The
        // smaller of the two scales is used for both directions, which keeps the proportions: an
        // area of 800 by 600 and a span of 100 by 100 give 6 pixels per millimetre.
        const double spanX = std::max(maxX - minX, 1.0), spanY = std::max(maxY - minY, 1.0);
        scale = std::min(area.width() / spanX, area.height() / spanY);
        centerWorld = {(minX + maxX) / 2.0, (minY + maxY) / 2.0};
        centerPixel = area.center();
    }

    QPointF operator()(const Vec3& p) const {
        // Pixel rows count downwards, hence the minus for up.
        return {centerPixel.x() + (p.dot(camera.right) - centerWorld.x()) * scale,
                centerPixel.y() - (p.dot(camera.up) - centerWorld.y()) * scale};
    }
    double PixelsPerMillimetre() const { return scale; }

private:
    Camera camera;
    double scale = 1.0;
    QPointF centerWorld;
    QPointF centerPixel;
};

void DrawOutlinedText(QPainter& painter, const QPointF& at, const QString& text, const QColor& color) {
    QPainterPath path;
    path.addText(at, painter.font(), text);
    // The dark outline is stroked first and the fill painted over it. The other way round, the
    // stroke would eat into the letters. It keeps the text readable on bright faces.
    painter.setPen(QPen(QColor(0, 0, 0, 220), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
}

// A label beside a marker: to its right, or to its left where the right runs off the picture.
void DrawLabel(QPainter& painter, const QPointF& marker, double radius, double dy, const QString& text,
               const QColor& color) {
    const double width = painter.fontMetrics().horizontalAdvance(text);
    double x = marker.x() + radius + 3;
    // In a picture 800 wide, a marker at 780 with radius 5 and a text of 60 would end at 788 + 60
    // = 848, past 796, so the text starts at 780 - 8 - 60 = 712 instead.
    if (x + width > painter.device()->width() - 4) {
        x = marker.x() - radius - 3 - width;
    }
    DrawOutlinedText(painter, QPointF(x, marker.y() + dy), text, color);
}

void DrawFaces(QPainter& painter, const Scene& scene, const Camera& camera, const Projection& project) {
    // The light comes from the viewer's side, from above and a little to the left, and it moves
    // with the camera, so each view is lit alike.
    const Vec3 light = (camera.toward + 0.5 * camera.up - 0.3 * camera.right).normalized();
    for (const Face& face : scene.faces) {
        const Vec3 normal = (face.corner[1] - face.corner[0]).cross(face.corner[2] - face.corner[0]);
        const double length = normal.norm();
        // The absolute value lights both sides of a face, so the inside of an open mesh is not
        // left dark. A face without area has no normal and gets the base light alone.
        const double lambert = length > 0.0 ? std::abs(normal.dot(light)) / length : 0.0;
        const double intensity = 0.25 + 0.75 * lambert;
        const QColor shaded = QColor::fromRgbF(face.color.redF() * intensity, face.color.greenF() * intensity,
                                               face.color.blueF() * intensity);
        const QPolygonF polygon({project(face.corner[0]), project(face.corner[1]), project(face.corner[2])});
        // A thin pen in the fill's own colour covers the fine seams that antialiasing leaves
        // between neighbouring triangles.
        painter.setPen(QPen(shaded, 0.8));
        painter.setBrush(shaded);
        painter.drawPolygon(polygon);
    }
}

void DrawMarkers(QPainter& painter, const Scene& scene, const Projection& project, double radius) {
    const QColor handlerColor(255, 80, 70), pendingColor(80, 210, 255), outlineColor(255, 214, 90);
    for (const auto& markers : scene.markers) {
        // The handler polygon in name order: the outline that the planner placed.
        QPolygonF outline;
        for (const Marker& m : markers) {
            outline << project(m.position);
        }
        painter.setPen(QPen(outlineColor, 1.2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(outline);
        // The pending ring and its dashed line are drawn before the committed marker, which
        // therefore stays on top. Their label goes below the ring and the committed one above its
        // marker, so that the two stay apart when the move is small.
        for (const Marker& m : markers) {
            const QPointF at = project(m.position);
            if (m.pendingPosition) {
                const QPointF to = project(*m.pendingPosition);
                painter.setPen(QPen(pendingColor, 1.5, Qt::DashLine));
                painter.drawLine(at, to);
                painter.setPen(QPen(pendingColor, 2.0));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(to, radius, radius);
                DrawLabel(painter, to, radius, radius + painter.fontMetrics().ascent(),
                          m.name + QStringLiteral(" (pending)"), pendingColor);
            }
            painter.setPen(QPen(Qt::white, 1.5));
            painter.setBrush(handlerColor);
            painter.drawEllipse(at, radius, radius);
            DrawLabel(painter, at, radius, -radius - 2, m.name, Qt::white);
        }
    }
}

void DrawAxes(QPainter& painter, const Camera& camera, const QPointF& origin, double length) {
    const std::array<std::pair<Vec3, QColor>, 3> axes{{{Vec3::UnitX(), QColor(240, 90, 90)},
                                                       {Vec3::UnitY(), QColor(100, 220, 100)},
                                                       {Vec3::UnitZ(), QColor(110, 150, 255)}}};
    const char* names = "xyz";
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = axes[i].first.dot(camera.right), y = axes[i].first.dot(camera.up);
        // The axes have length one in the world, so a tilted axis comes out shorter on the
        // picture, which shows its tilt.
        const QPointF tip = origin + QPointF(x, -y) * length;
        painter.setPen(QPen(axes[i].second, 2.0));
        // The length on the screen is the sine of the angle to the viewing direction, so 0.15 is
        // about 9 degrees. In the axial view z gives 0 and takes the other branch, where a line
        // would shrink to a point.
        if (std::hypot(x, y) > 0.15) {
            painter.drawLine(origin, tip);
            DrawOutlinedText(painter, tip + QPointF(x * 8 - 4, -y * 8 + 4), QString(QLatin1Char(names[i])),
                             axes[i].second);
        } else {
            // The axis points at or away from the viewer.
            const bool towardViewer = axes[i].first.dot(camera.toward) > 0;
            painter.setBrush(Qt::NoBrush);
            // A ring with a dot means towards the viewer, an empty ring away. One fixed place
            // beside the axes is enough, because no view here has more than one axis end-on.
            painter.drawEllipse(origin + QPointF(length * 0.9, length * 0.5), 5, 5);
            if (towardViewer) {
                painter.setBrush(axes[i].second);
                painter.drawEllipse(origin + QPointF(length * 0.9, length * 0.5), 1.5, 1.5);
            }
            DrawOutlinedText(painter, origin + QPointF(length * 0.9 + 8, length * 0.5 + 4),
                             QString(QLatin1Char(names[i])) +
                                 (towardViewer ? QStringLiteral(" toward you") : QStringLiteral(" away")),
                             axes[i].second);
        }
    }
}

void DrawScaleBar(QPainter& painter, const QPointF& rightEnd, double pixelsPerMillimetre) {
    // The longest 1-2-5 step that fits in about a sixth of the picture.
    const double wanted = 120.0 / pixelsPerMillimetre;
    double step = std::pow(10.0, std::floor(std::log10(wanted)));
    for (const double factor : {5.0, 2.0, 1.0}) {
        if (step * factor <= wanted) {
            step *= factor;
            break;
        }
    }
    const double pixels = step * pixelsPerMillimetre;
    const QPointF leftEnd = rightEnd - QPointF(pixels, 0);
    painter.setPen(QPen(Qt::white, 2.0));
    painter.drawLine(leftEnd, rightEnd);
    painter.drawLine(leftEnd - QPointF(0, 4), leftEnd + QPointF(0, 4));
    painter.drawLine(rightEnd - QPointF(0, 4), rightEnd + QPointF(0, 4));
    const QString label = QString::number(step, 'g', 6) + QStringLiteral(" mm");
    const double width = painter.fontMetrics().horizontalAdvance(label);
    DrawOutlinedText(painter, QPointF((leftEnd.x() + rightEnd.x() - width) / 2.0, rightEnd.y() - 8), label,
                     Qt::white);
}

} // namespace

// Compares with ViewName, so the spelling of each name lives in one place, and "AXIAL" is accepted
// too. A new view must be added to this list as well, or it cannot be chosen by name.
std::optional<View> CutRenderer::ParseView(const QString& name) {
    for (const View view : {View::Axial, View::Coronal, View::Sagittal, View::Oblique}) {
        if (name.compare(ViewName(view), Qt::CaseInsensitive) == 0) {
            return view;
        }
    }
    return std::nullopt;
}

QString CutRenderer::ViewName(View view) {
    switch (view) {
    case View::Axial:
        return QStringLiteral("axial");
    case View::Coronal:
        return QStringLiteral("coronal");
    case View::Sagittal:
        return QStringLiteral("sagittal");
    case View::Oblique:
        break;
    }
    return QStringLiteral("oblique");
}

QImage CutRenderer::Render(const std::vector<const UIOsteotomy*>& osteotomies, View view, QSize size,
                           const QString& title, const std::vector<ShadedMesh>& solids) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(28, 32, 40));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A fortieth of the shorter side: 400 pixels give 10, while 800 would give 20 and is held at
    // 16.
    font.setPixelSize(std::clamp(std::min(size.width(), size.height()) / 40, 9, 16));
    painter.setFont(font);
    const double line = QFontMetrics(font).height();

    const Camera camera = CameraFor(view);
    const Scene scene = Collect(osteotomies, solids, camera);
    const double margin = std::max(24.0, std::min(size.width(), size.height()) * 0.08);
    // The title has one line more than it has line breaks; the other two are the view line and the
    // pending note. Room for the note is kept even when nothing is pending, so that the drawing
    // does not shift when an edit begins.
    const double captionHeight = line * (title.count(QLatin1Char('\n')) + 3);
    // Two more text lines are left free at the bottom, where the axes and the scale bar go.
    const QRectF area(margin, margin + captionHeight, size.width() - 2 * margin,
                      size.height() - 2 * margin - captionHeight - 2 * line);
    const Projection project(scene, camera, area);

    DrawFaces(painter, scene, camera, project);
    // The radius follows the width: 800 pixels give 5, and wider pictures stop at 6.
    DrawMarkers(painter, scene, project, std::clamp(size.width() / 160.0, 2.5, 6.0));

    QStringList lines = title.split(QLatin1Char('\n'));
    lines << ViewName(view) + QStringLiteral(" view, ") + camera.looking;
    if (scene.anyPending) {
        lines << QStringLiteral("pending edit: the cut shown is the last committed one");
    }
    for (int i = 0; i < lines.size(); ++i) {
        DrawOutlinedText(painter, QPointF(10, 10 + line * (0.8 + i)), lines[i],
                         i == 0 ? QColor(Qt::white) : QColor(200, 205, 215));
    }
    const double axisLength = std::clamp(size.height() / 12.0, 12.0, 40.0);
    DrawAxes(painter, camera, QPointF(16 + axisLength * 0.3, size.height() - 20 - axisLength * 0.5),
             axisLength);
    DrawScaleBar(painter, QPointF(size.width() - 20, size.height() - 20), project.PixelsPerMillimetre());
    // The painter has to let go of the image before the image is returned.
    painter.end();
    return image;
}

void CutRenderer::Save(const QImage& image, const QString& path) {
    try {
        // The format is PNG whatever the ending of the path. A failed encoding is passed on as
        // false, and the write error becomes an InputError that names the path.
        Tavmir::IO::WriteFileAtomically(path, [&image](QIODevice& file) { return image.save(&file, "PNG"); });
    } catch (const Tavmir::IO::AtomicWriteError& error) {
        throw InputError(QStringLiteral("%1: %2").arg(path, error.Reason()));
    }
}

} // namespace Kol::Tool
