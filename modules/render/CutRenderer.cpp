/*
 * Paints osteotomy cuts, their handlers and further meshes into one image, with a panel for each
 * requested view. For each panel a Camera is derived from the view, Collect gathers world-space
 * faces and markers sorted for that camera, and Projection maps them to pixels. There is no depth
 * buffer: the order of the faces alone decides what hides what. Caption and legend are measured
 * before the panels are laid out, because they take their height from the same image. With several
 * views the scenes are collected twice, first to find a common scale and then to draw.
 */
#include "CutRenderer.h"

#include "Drawing.h"
#include "LabelPlacer.h"

#include <NaturalNameOrder.h>
#include <NumberText.h>
#include <UIOsteotomy_AsFriend.h>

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

namespace Kol::Render {

namespace {

using DataModel::UIOsteotomy;
using Vec3 = Eigen::Vector3d;

// Screen right, screen up and the direction towards the viewer, orthonormal and right-handed.
struct Camera {
    // Projection and the depth sort use plain dot products with these vectors, so they give
    // millimetres only while the vectors have unit length.
    Vec3 right, up, toward;
    QString looking;
};

Vec3 ToEigen(const MMVector<double, 3>& v) {
    return {v.x(), v.y(), v.z()};
}

Camera CameraFor(View view, const ViewSubject& subject) {
    const ViewDefinition& definition = Views::Of(view);
    const ViewDirection direction = definition.direction(subject);
    return {ToEigen(direction.right), ToEigen(direction.up), ToEigen(direction.toward),
            QString::fromLatin1(definition.looking)};
}

Vec3 ToWorld(const MCoordinateSystem& frame, double x, double y, double z) {
    const auto axis = [](const MMVector<double, 3>& a) { return Vec3(a.x(), a.y(), a.z()); };
    return axis(frame.origin) + x * axis(frame.xAxis) + y * axis(frame.yAxis) + z * axis(frame.zAxis);
}

// One triangle in world coordinates. depth is its centre's coordinate along camera.toward, larger
// when nearer to the viewer. depth and facesViewer hold only for the camera given to AddFace, so a
// scene cannot be reused for another view.
struct Face {
    std::array<Vec3, 3> corner;
    QColor color;
    double depth;
    bool facesViewer;
};

struct Marker {
    Vec3 position;
    QString name;
    // Where an uncommitted edit would move this handler, in world coordinates; empty when the edit
    // concerns another handler or there is none.
    std::optional<Vec3> pendingPosition;
};

// The handlers of one osteotomy, in the order its outline joins them.
struct MarkerSet {
    std::vector<Marker> markers;
    QColor outline;
};

struct Scene {
    std::vector<Face> faces;
    std::vector<MarkerSet> markerSets;
    // The total over all marker sets; DrawMarkers compares it with kMostNamedMarkers to decide
    // whether names are drawn.
    std::size_t markerCount = 0;
};

// A mesh to draw, its frame (null: world coordinates) and its colour.
struct Layer {
    // Both pointers are borrowed and need to live only as long as the AddFaces call.
    const MStlBase* mesh;
    const MCoordinateSystem* frame;
    QColor color;
};

QColor ToQColor(const VorSDK::Common::Color& c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f));
}

// Distinct hues for telling several osteotomies apart, bright enough on the dark background.
const std::array<QColor, 10> kPalette{{{230, 159, 0},
                                       {86, 180, 233},
                                       {0, 158, 115},
                                       {240, 228, 66},
                                       {213, 94, 0},
                                       {204, 121, 167},
                                       {160, 200, 255},
                                       {255, 140, 140},
                                       {170, 230, 120},
                                       {200, 170, 255}}};

// The palette's colours first, then hues a golden angle apart, which stay apart for any count.
QColor Distinct(std::size_t i) {
    if (i < kPalette.size()) {
        return kPalette[i];
    }
    // Only the fraction of the sum counts, as hue is a circle. Index 10 gives 0.13 + 6.180 =
    // 6.310, so hue 0.310; index 11 gives 6.928, so hue 0.928. Saturation alternates between 0.45
    // and 0.65 to separate neighbours further.
    const double hue = std::fmod(0.13 + 0.618033988749895 * static_cast<double>(i), 1.0);
    return QColor::fromHsvF(hue, 0.45 + 0.2 * static_cast<double>(i % 2), 0.95);
}

// One colour per osteotomy: its own when it is drawn alone, distinct ones when several are.
std::vector<QColor> ColoursFor(const std::vector<CutRenderer::Item>& items, bool several) {
    std::vector<QColor> colours;
    colours.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        colours.push_back(several ? Distinct(i) : ToQColor(items[i].osteotomy->GetMColor()));
    }
    return colours;
}

Vec3 WorldPoint(const MCoordinateSystem* frame, double x, double y, double z) {
    return frame != nullptr ? ToWorld(*frame, x, y, z) : Vec3(x, y, z);
}

void AddFace(Scene& scene, const std::array<Vec3, 3>& corner, const QColor& color, const Camera& camera) {
    // A NaN corner would give a NaN depth, which breaks the ordering that std::sort relies on, and
    // an infinite one would ruin the fitted scale. Such faces are left out.
    if (!corner[0].allFinite() || !corner[1].allFinite() || !corner[2].allFinite()) {
        return;
    }
    Face face;
    face.corner = corner;
    face.color = color;
    const Vec3 normal = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
    // Relies on counter-clockwise corners seen from outside. Faces seen edge-on and faces without
    // area give 0 and count as turned to the viewer.
    face.facesViewer = normal.dot(camera.toward) >= 0.0;
    face.depth = (corner[0] + corner[1] + corner[2]).dot(camera.toward) / 3.0;
    scene.faces.push_back(face);
}

// pieceSize > 0 sorts a large face in pieces of about that size, so that a face drawn among many
// small ones (a slab through a bone) lands at the right depth piece by piece.
void AddFaces(Scene& scene, const Layer& layer, const Camera& camera, double pieceSize = 0.0) {
    const MStlHybrid::Soup mesh(*layer.mesh->hybrid);
    for (std::size_t t = 0; t < mesh.GetTriangleCount(); ++t) {
        const MStlHybrid::Triangle triangle = mesh.GetTriangle(t);
        std::array<Vec3, 3> corner;
        for (std::size_t k = 0; k < 3; ++k) {
            corner[k] = WorldPoint(layer.frame, triangle[k].x(), triangle[k].y(), triangle[k].z());
        }
        const double longest = std::max(
            {(corner[1] - corner[0]).norm(), (corner[2] - corner[1]).norm(), (corner[0] - corner[2]).norm()});
        // The number of pieces along each side. A longest side of 10 with a piece size of 3 gives
        // 4, hence 16 pieces; the limit of 64 holds one triangle to 4096. The isfinite test keeps
        // an infinite length out of the conversion to int.
        const int n = pieceSize > 0.0 && std::isfinite(longest)
                          ? std::clamp(static_cast<int>(std::ceil(longest / pieceSize)), 1, 64)
                          : 1;
        // Grid points over the triangle: at(0, 0), at(n, 0) and at(0, n) are its three corners,
        // and i + j = n runs along the side opposite the first.
        auto at = [&](int i, int j) {
            return corner[0] + (corner[1] - corner[0]) * (static_cast<double>(i) / n) +
                   (corner[2] - corner[0]) * (static_cast<double>(j) / n);
        };
        // Each grid cell yields a piece shaped like the whole triangle and, except along the
        // slanted side, an inverted one. For n = 4 that is 10 + 6 = 16. Both kinds list their
        // corners in the triangle's own turning direction, so facesViewer comes out the same for
        // every piece.
        for (int i = 0; i < n; ++i) {
            for (int j = 0; i + j < n; ++j) {
                AddFace(scene, {at(i, j), at(i + 1, j), at(i, j + 1)}, layer.color, camera);
                if (i + j + 1 < n) {
                    AddFace(scene, {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)}, layer.color, camera);
                }
            }
        }
    }
}

constexpr double kCutOpacityOverBone = 0.45;

// Gathers everything to be drawn for one camera. Further meshes go in first because their extent
// sets the piece size for the cuts, then each osteotomy adds its cut and its markers, and finally
// all faces are sorted together.
Scene Collect(const std::vector<CutRenderer::Item>& items, const std::vector<QColor>& colours,
              const std::vector<CutRenderer::Mesh>& meshes, const Camera& camera) {
    Scene scene;
    // Room for every face at once: growing per mesh by its own size would copy quadratically.
    std::size_t faces = 0;
    for (const CutRenderer::Mesh& mesh : meshes) {
        faces += mesh.mesh->hybrid->GetTriangleCount();
    }
    for (const CutRenderer::Item& item : items) {
        faces += UIOsteotomy::AsFriend::GetUIStl(*item.osteotomy).GetStl()->hybrid->GetTriangleCount();
    }
    // Counts whole triangles; cuts that are split into pieces may still make the vector grow.
    scene.faces.reserve(faces);
    scene.markerSets.reserve(items.size());
    Eigen::AlignedBox3d extent;
    for (const CutRenderer::Mesh& mesh : meshes) {
        AddFaces(scene, {mesh.mesh, nullptr, mesh.color}, camera);
    }
    // At this point the scene holds the meshes alone. Run after the cuts were added, this would
    // measure them too and change the piece size.
    for (const Face& face : scene.faces) {
        for (const Vec3& corner : face.corner) {
            extent.extend(corner);
        }
    }
    // Cuts drawn with other meshes are sorted in pieces a sixtieth of the meshes' size.
    const double pieceSize = extent.isEmpty() ? 0.0 : extent.diagonal().norm() / 60.0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const UIOsteotomy& osteotomy = *items[i].osteotomy;
        const MCoordinateSystem& frame = osteotomy.GetCoordinateSystem();
        // The committed mesh, also while an edit is pending (the caption then says it is stale).
        // Over a bone the cut is see-through, so that what lies behind it shows.
        QColor colour = colours[i];
        // Only this copy becomes see-through; the marker outline below is derived from the opaque
        // colour.
        if (!meshes.empty()) {
            colour.setAlphaF(kCutOpacityOverBone);
        }
        AddFaces(scene, {UIOsteotomy::AsFriend::GetUIStl(osteotomy).GetStl(), &frame, colour}, camera, pieceSize);
        MarkerSet set;
        set.outline = colours[i].lighter(130);
        const auto& pending = UIOsteotomy::AsFriend::GetPendingHandler(osteotomy);
        for (const auto* entry : Planning::NaturalNameOrder::Sorted(osteotomy.GetHandlerCoordinates())) {
            const auto& [name, p] = *entry;
            Marker marker{ToWorld(frame, p.x(), p.y(), p.z()), QString::fromStdWString(name), std::nullopt};
            // An osteotomy has at most one pending handler edit, held as a name and a new
            // position, so at most one marker of the set gets a second position.
            if (pending && pending->first == name) {
                const auto& q = pending->second;
                marker.pendingPosition = ToWorld(frame, q.x(), q.y(), q.z());
            }
            // A handler without a finite position is dropped before the count is taken, so
            // markerCount matches what is drawn.
            if (marker.position.allFinite()) {
                set.markers.push_back(marker);
            }
        }
        scene.markerCount += set.markers.size();
        scene.markerSets.push_back(std::move(set));
    }
    // Within each group the smaller depth, which is further from the viewer, comes first, so that
    // nearer faces are painted over it. Sorting by centres is approximate, which is why large cuts
    // are split beforehand.
    std::sort(scene.faces.begin(), scene.faces.end(), [](const Face& a, const Face& b) {
        // Faces turned away first: on a closed, outward-oriented mesh they are hidden.
        return a.facesViewer != b.facesViewer ? b.facesViewer : a.depth < b.depth;
    });
    return scene;
}

// Maps world points to pixels: orthographic along the camera, fitted into the drawing area.
class Projection {
public:
    // scale: pixels per millimetre, or 0 to fit the scene into the area.
    Projection(const Scene& scene, const Camera& camera, const QRectF& area, double fixedScale = 0.0)
        : camera(camera) {
        // Starts as an inverted box, so that the first point sets all four bounds.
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
        for (const MarkerSet& set : scene.markerSets) {
            for (const Marker& m : set.markers) {
                grow(m.position);
                // Pending positions count too; otherwise a handler moved far out could fall
                // outside the picture.
                if (m.pendingPosition) {
                    grow(*m.pendingPosition);
                }
            }
        }
        // With no points at all the bounds are still inverted; a square of 2 mm around the origin
        // stands in, so that scale and centre stay finite.
        if (!(minX <= maxX)) {
            minX = minY = -1.0, maxX = maxY = 1.0;
        }
        // A span of at least 1 mm avoids dividing by zero for a scene that is a single point or is
        // flat in one direction.
        const double spanX = std::max(maxX - minX, 1.0), spanY = std::max(maxY - minY, 1.0);
        // The smaller ratio fits both ways: an area of 600 by 400 pixels and spans of 100 by 50 mm
        // give min(6, 8) = 6 pixels per millimetre.
        scale = fixedScale > 0.0 ? fixedScale : std::min(area.width() / spanX, area.height() / spanY);
        centerWorld = {(minX + maxX) / 2.0, (minY + maxY) / 2.0};
        centerPixel = area.center();
    }

    // The vertical term is subtracted because pixel rows grow downward while camera.up points up.
    // RowOf and UpAt must keep the same sign, or the ticks would no longer match the picture.
    QPointF operator()(const Vec3& p) const {
        return {centerPixel.x() + (p.dot(camera.right) - centerWorld.x()) * scale,
                centerPixel.y() - (p.dot(camera.up) - centerWorld.y()) * scale};
    }
    double PixelsPerMillimetre() const { return scale; }
    // The coordinates along screen right and up at a pixel column or row, and back.
    double RightAt(double x) const { return centerWorld.x() + (x - centerPixel.x()) / scale; }
    double UpAt(double y) const { return centerWorld.y() - (y - centerPixel.y()) / scale; }
    // Undoes RightAt. With 4 pixels per millimetre and world 10 at pixel 300, 15 mm lands at
    // column 320, and RightAt(320) gives 15 again.
    double ColumnOf(double right) const { return centerPixel.x() + (right - centerWorld.x()) * scale; }
    double RowOf(double up) const { return centerPixel.y() - (up - centerWorld.y()) * scale; }

private:
    Camera camera;
    double scale = 1.0;
    QPointF centerWorld;
    QPointF centerPixel;
};

void DrawOutlinedText(QPainter& painter, const QPointF& at, const QString& text, const QColor& color) {
    Drawing::OutlinedText(painter, at, text, color);
}

void DrawFaces(QPainter& painter, const Scene& scene, const Camera& camera, const Projection& project) {
    // The light is tied to the camera, from the viewer's side, a little above and to the left, so
    // every view is lit alike.
    const Vec3 light = (camera.toward + 0.5 * camera.up - 0.3 * camera.right).normalized();
    for (const Face& face : scene.faces) {
        const Vec3 normal = (face.corner[1] - face.corner[0]).cross(face.corner[2] - face.corner[0]);
        const double length = normal.norm();
        // The absolute value shades both sides of a face alike, so a mesh with reversed triangles
        // does not turn dark. A face without area has no normal and gets 0 instead of a division
        // by zero.
        const double lambert = length > 0.0 ? std::abs(normal.dot(light)) / length : 0.0;
        // Ranges from 0.25 to 1, so that a face edge-on to the light keeps its hue. A channel of
        // 200 at lambert 0.5 is scaled by 0.625 to 125.
        const double intensity = 0.25 + 0.75 * lambert;
        const QColor shaded = QColor::fromRgbF(face.color.redF() * intensity, face.color.greenF() * intensity,
                                               face.color.blueF() * intensity, face.color.alphaF());
        const QPolygonF polygon({project(face.corner[0]), project(face.corner[1]), project(face.corner[2])});
        // Opaque faces get a hairline of their colour against seams; see-through ones none, which
        // would draw the seams darker.
        painter.setPen(shaded.alpha() == 255 ? QPen(shaded, 0.8) : QPen(Qt::NoPen));
        painter.setBrush(shaded);
        painter.drawPolygon(polygon);
    }
}

// More names than this make a picture unreadable; the markers are still drawn.
constexpr std::size_t kMostNamedMarkers = 300;

// Works in two passes: every marker of every set is drawn and its place reserved, and only then
// are the collected names placed. Naming while drawing would let a later marker land on an earlier
// name.
void DrawMarkers(QPainter& painter, const Scene& scene, const Projection& project, double radius,
                 const QRectF& panel) {
    const QColor handlerColor(255, 80, 70), pendingColor(80, 210, 255);
    struct Label {
        QPointF at;
        double dy;
        QString text;
        QColor color;
    };
    std::vector<Label> labels;
    const bool named = scene.markerCount <= kMostNamedMarkers;
    LabelPlacer placer(panel);
    // Draws the circle with the painter's current pen and brush, so these must be set before each
    // call, and keeps names off the square around it.
    const auto marker = [&](const QPointF& at) {
        painter.drawEllipse(at, radius, radius);
        placer.Reserve(QRectF(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius));
    };
    const QFontMetricsF metrics(painter.font());
    for (const MarkerSet& set : scene.markerSets) {
        // The handler polygon in natural name order: the outline that the planner placed.
        QPolygonF outline;
        for (const Marker& m : set.markers) {
            outline << project(m.position);
        }
        painter.setPen(QPen(set.outline, 1.2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(outline);
        for (const Marker& m : set.markers) {
            const QPointF at = project(m.position);
            // The pending position and the dashed line to it are drawn first, so that the
            // committed marker covers the line's end.
            if (m.pendingPosition) {
                const QPointF to = project(*m.pendingPosition);
                painter.setPen(QPen(pendingColor, 1.5, Qt::DashLine));
                painter.drawLine(at, to);
                painter.setPen(QPen(pendingColor, 2.0));
                painter.setBrush(Qt::NoBrush);
                marker(to);
                if (named) {
                    // The vertical offset is positive here and negative for the committed name, so
                    // the two names start out on opposite sides of their markers.
                    labels.push_back(
                        {to, radius + metrics.ascent(), m.name + QStringLiteral(" (pending)"), pendingColor});
                }
            }
            painter.setPen(QPen(Qt::white, 1.5));
            painter.setBrush(handlerColor);
            marker(at);
            if (named) {
                labels.push_back({at, -radius - 2, m.name, Qt::white});
            }
        }
    }
    // Names last, where they cover neither a marker nor another name.
    for (const Label& label : labels) {
        const QPointF origin = placer.Place(label.at, radius, label.dy, metrics.horizontalAdvance(label.text),
                                            metrics.ascent(), metrics.descent());
        DrawOutlinedText(painter, origin, label.text, label.color);
    }
}

void DrawAxes(QPainter& painter, const Camera& camera, const QPointF& origin, double length) {
    const std::array<std::pair<Vec3, QColor>, 3> axes{{{Vec3::UnitX(), QColor(240, 90, 90)},
                                                       {Vec3::UnitY(), QColor(100, 220, 100)},
                                                       {Vec3::UnitZ(), QColor(110, 150, 255)}}};
    const char* names = "xyz";
    for (std::size_t i = 0; i < 3; ++i) {
        // The axis as seen on screen: foreshortened by the camera, so an axis leaning toward the
        // viewer is drawn shorter.
        const double x = axes[i].first.dot(camera.right), y = axes[i].first.dot(camera.up);
        const QPointF tip = origin + QPointF(x, -y) * length;
        painter.setPen(QPen(axes[i].second, 2.0));
        // Below 0.15 the axis lies within about 9 degrees of the line of sight and would be a stub
        // too short to read, so a ring stands for it. The axes are at right angles to each other,
        // so at most one of them takes that branch and the ring's fixed place is never used twice.
        if (std::hypot(x, y) > 0.15) {
            painter.drawLine(origin, tip);
            DrawOutlinedText(painter, tip + QPointF(x * 8 - 4, -y * 8 + 4), QString(QLatin1Char(names[i])),
                             axes[i].second);
        } else {
            // The axis points at or away from the viewer.
            const bool towardViewer = axes[i].first.dot(camera.toward) > 0;
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(origin + QPointF(length * 0.9, length * 0.5), 5, 5);
            // A dot in the ring means toward the viewer, an empty ring away.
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
    // At 4 pixels per millimetre wanted is 30, so step starts as 10. Then 50 is too long and 20
    // fits, which gives a bar of 20 mm, 80 pixels wide. Trying the largest factor first is what
    // finds the longest bar.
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

// Where a panel's scene is drawn, inside its margins and below the view's name.
QRectF DrawingArea(const QRectF& panel, bool nameTheView, double line) {
    // Six percent of the shorter side, but at least 16 pixels: a panel of 800 by 600 gets 36.
    const double margin = std::max(16.0, std::min(panel.width(), panel.height()) * 0.06);
    const double top = nameTheView ? line * 1.4 : 0.0;
    // The two extra lines come off the bottom only, where the tick labels are.
    return {panel.left() + margin, panel.top() + margin + top, panel.width() - 2 * margin,
            panel.height() - 2 * margin - top - 2 * line};
}

// "mm: x right, -y up": what the ticks measure, a world axis by its name.
QString TickNote(const Camera& camera) {
    const auto direction = [](const Vec3& v) {
        for (int k = 0; k < 3; ++k) {
            // Matches a unit vector along a world axis, in either direction. The tolerance lets
            // rounding through, but a slightly tilted view is written out by its components and
            // not passed off as an axis.
            if (std::abs(std::abs(v[k]) - 1.0) < 1e-12) {
                return (v[k] < 0 ? QStringLiteral("-") : QString()) + QLatin1Char("xyz"[k]);
            }
        }
        return QStringLiteral("(%1, %2, %3)")
            .arg(Common::NumberText::Fixed(v.x(), 2), Common::NumberText::Fixed(v.y(), 2),
                 Common::NumberText::Fixed(v.z(), 2));
    };
    return QStringLiteral("mm: %1 right, %2 up").arg(direction(camera.right), direction(camera.up));
}

// One view of the scene in the panel: the cut, the markers, millimetre ticks along the bottom and
// left edges, axes and scale bar; the view's name on top when the picture holds several views.
// scale: pixels per millimetre shared by every panel (0: fitted to this one).
void DrawPanel(QPainter& painter, const QRectF& panel, const Scene& scene, const Camera& camera, View view,
               bool nameTheView, double line, double scale) {
    // Render finds the common scale with this same area, so both must be computed with the same
    // arguments or a scene may not fit its panel.
    const QRectF area = DrawingArea(panel, nameTheView, line);
    const Projection project(scene, camera, area, scale);
    painter.save();
    // Keeps one panel's drawing out of its neighbours; the restore at the end lifts the clip
    // again.
    painter.setClipRect(panel);
    DrawFaces(painter, scene, camera, project);
    // Markers are painted after all faces and so stay visible even where a handler lies inside or
    // behind a mesh. Their radius follows the panel's width, for example 5 pixels at 800.
    DrawMarkers(painter, scene, project, std::clamp(panel.width() / 160.0, 2.5, 6.0), panel);
    const QColor tickColour(200, 205, 215);
    Drawing::Ticks(
        painter, panel, Drawing::Edge::Bottom, project.PixelsPerMillimetre(), [&](double x) { return project.RightAt(x); },
        [&](double mm) { return project.ColumnOf(mm); }, tickColour);
    Drawing::Ticks(
        painter, panel, Drawing::Edge::Left, project.PixelsPerMillimetre(), [&](double y) { return project.UpAt(y); },
        [&](double mm) { return project.RowOf(mm); }, tickColour);
    if (nameTheView) {
        DrawOutlinedText(painter, QPointF(panel.left() + 8, panel.top() + line),
                         Views::Name(view) + QStringLiteral(": ") + camera.looking + QStringLiteral("; ") +
                             TickNote(camera),
                         tickColour);
    }
    const double axisLength = std::clamp(panel.height() / 12.0, 12.0, 40.0);
    // Above the ticks' labels along the bottom edge.
    const double aboveTicks = 20 + line;
    DrawAxes(painter, camera,
             QPointF(panel.left() + 30 + axisLength * 0.3, panel.bottom() - aboveTicks - axisLength * 0.5),
             axisLength);
    DrawScaleBar(painter, QPointF(panel.right() - 20, panel.bottom() - aboveTicks), project.PixelsPerMillimetre());
    painter.restore();
}

// A swatch and a name per osteotomy (and per further mesh), in the top right corner.
void DrawLegend(QPainter& painter, const std::vector<std::pair<QColor, QString>>& entries, std::size_t more,
                QSize size, double line) {
    const QFontMetricsF metrics(painter.font());
    double width = 0.0;
    for (const auto& entry : entries) {
        width = std::max(width, metrics.horizontalAdvance(entry.second));
    }
    const QString rest = QStringLiteral("and %1 more").arg(more);
    if (more > 0) {
        width = std::max(width, metrics.horizontalAdvance(rest));
    }
    // Leaves 10 pixels to the image's right edge. The swatch and its gap take 1.3 lines of the 1.6
    // set aside.
    const double left = size.width() - width - line * 1.6 - 10;
    double y = 10 + line * 0.8;
    for (const auto& [colour, text] : entries) {
        painter.setPen(QPen(Qt::white, 1.0));
        painter.setBrush(colour);
        painter.drawRect(QRectF(left, y - metrics.ascent() + 1, line * 0.9, metrics.ascent() - 1));
        DrawOutlinedText(painter, QPointF(left + line * 1.3, y), text, Qt::white);
        y += line;
    }
    if (more > 0) {
        DrawOutlinedText(painter, QPointF(left + line * 1.3, y), rest, QColor(200, 205, 215));
    }
}

// Has to measure the same texts as DrawLegend does, because the caption is broken to the room this
// leaves. The 20 pixels are the legend's right margin of 10 and a gap of 10 before it.
double LegendWidth(const std::vector<std::pair<QColor, QString>>& entries, std::size_t more, const QFont& font,
                   double line) {
    const QFontMetricsF metrics(font);
    double width = more > 0 ? metrics.horizontalAdvance(QStringLiteral("and %1 more").arg(more)) : 0.0;
    for (const auto& entry : entries) {
        width = std::max(width, metrics.horizontalAdvance(entry.second));
    }
    return width + line * 1.6 + 20;
}

// Caption lines too long for the room beside the legend are broken after a "; " or ", ".
QStringList FitBesideLegend(const QStringList& lines, const QFont& font, double room) {
    const QFontMetricsF metrics(font);
    QStringList fitted;
    for (QString rest : lines) {
        // Each round splits off one fitted line and goes on with the remainder. A cut lies past
        // the first character and only two spaces are put back for the separator, so the remainder
        // shrinks every time and the loop ends.
        while (metrics.horizontalAdvance(rest) > room) {
            int cut = -1;
            for (const QString& separator : {QStringLiteral("; "), QStringLiteral(", ")}) {
                // Searches from the right, so the first head that fits is the longest for this
                // separator. Stopping at 0 also matters because lastIndexOf takes a start of -1 as
                // the end of the string.
                for (int at = rest.lastIndexOf(separator); at > 0; at = rest.lastIndexOf(separator, at - 1)) {
                    if (metrics.horizontalAdvance(rest.left(at + 1)) <= room) {
                        // The later of the two separators wins. In "ab; cd, ef" with room for
                        // seven equally wide characters, the semicolon at 2 and the comma at 6
                        // both fit; the cut is at 6 and "ab; cd," stays on the line.
                        cut = std::max(cut, at);
                        break;
                    }
                }
            }
            // No separator leaves a head that fits, so the text stays too long for the room
            // instead of being broken within a phrase.
            if (cut <= 0) {
                break;
            }
            fitted << rest.left(cut + 1);
            rest = QStringLiteral("  ") + rest.mid(cut + 2);
        }
        fitted << rest;
    }
    return fitted;
}

// Caption lines about edits not yet committed: the cut drawn is the committed one.
QStringList PendingNotes(const std::vector<CutRenderer::Item>& items) {
    QStringList notes;
    std::size_t pending = 0;
    for (const CutRenderer::Item& item : items) {
        if (item.osteotomy->IsClean()) {
            continue;
        }
        // Counting goes on after the third note, so that five pending osteotomies give three notes
        // and "and 2 more".
        if (++pending > 3) {
            continue;
        }
        QStringList what;
        // Handler and thickness can be pending at the same time; both then go into one note,
        // joined by a comma.
        if (const auto& handler = UIOsteotomy::AsFriend::GetPendingHandler(*item.osteotomy)) {
            what << QStringLiteral("handler %1").arg(QString::fromStdWString(handler->first));
        }
        if (const auto& thickness = UIOsteotomy::AsFriend::GetPendingThickness(*item.osteotomy)) {
            what << QStringLiteral("thickness %1 mm (cut shown %2 mm)")
                        .arg(Common::NumberText::Number(*thickness),
                             Common::NumberText::Number(item.osteotomy->GetThickness()));
        }
        // The index is left out when there is a single osteotomy, as there is nothing to tell it
        // apart from.
        notes << (items.size() == 1 ? QString() : QStringLiteral("osteotomy %1: ").arg(item.index)) +
                     QStringLiteral("pending ") + what.join(QStringLiteral(", "));
    }
    if (pending > 3) {
        notes << QStringLiteral("and %1 more osteotomies with pending edits").arg(pending - 3);
    }
    if (pending > 0) {
        notes << QStringLiteral("the cut shown is the last committed one");
    }
    return notes;
}

} // namespace

std::vector<QColor> CutRenderer::Colours(const std::vector<Item>& items, std::size_t otherMeshes) {
    // The same condition as several in Render, which takes its colours from here, so a caller that
    // asks for them gets those of the picture.
    return ColoursFor(items, items.size() + otherMeshes > 1);
}

QImage CutRenderer::Render(const std::vector<Item>& items, const std::vector<View>& views, QSize size,
                           const QString& title, const std::vector<Mesh>& meshes,
                           const std::optional<MMVector<double, 3>>& lookAlong) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(28, 32, 40));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    // An image of 800 by 600 gets 600 / 40 = 15 pixels; the limits keep text legible in small
    // images and modest in large ones.
    font.setPixelSize(std::clamp(std::min(size.width(), size.height()) / 40, 9, 16));
    painter.setFont(font);
    const double line = QFontMetrics(font).height();

    ViewSubject subject;
    subject.lookAlong = lookAlong;
    for (const Item& item : items) {
        subject.osteotomies.push_back(item.osteotomy);
    }
    const bool several = items.size() + meshes.size() > 1;
    const std::vector<QColor> colours = Colours(items, meshes.size());
    QStringList lines = title.split(QLatin1Char('\n'));
    // A single view is described in the caption; with several, each panel carries its own name and
    // tick note.
    if (views.size() == 1) {
        const Camera camera = CameraFor(views.front(), subject);
        lines << Views::Name(views.front()) + QStringLiteral(" view, ") + camera.looking + QStringLiteral("; ") +
                     TickNote(camera);
    }
    lines << PendingNotes(items);

    // The legend names at most a dozen entries, the rest by count.
    constexpr std::size_t kLegendEntries = 12;
    std::vector<std::pair<QColor, QString>> legend;
    std::size_t more = 0;
    if (several) {
        // Further meshes are entered first and are not counted against the limit, so osteotomies
        // get what is left of the twelve: with three meshes, nine are named and the others go into
        // more.
        for (const Mesh& mesh : meshes) {
            legend.emplace_back(mesh.color, mesh.label);
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (legend.size() < kLegendEntries) {
                legend.emplace_back(colours[i],
                                    QStringLiteral("osteotomy %1: %2")
                                        .arg(items[i].index)
                                        .arg(QString::fromStdWString(items[i].osteotomy->GetType())));
            } else {
                ++more;
            }
        }
    }
    const double legendHeight =
        several ? line * (static_cast<double>(legend.size()) + (more > 0 ? 1 : 0)) : 0.0;
    // The legend must be complete by now, because its width decides where the caption lines break.
    lines = FitBesideLegend(lines, painter.font(), size.width() - 20.0 - (several ? LegendWidth(legend, more, painter.font(), line) : 0.0));
    // Taken after the breaking, which can add lines. The larger of the two heights keeps the
    // panels clear of both caption and legend.
    const double captionHeight = std::max(line * (lines.size() + 0.5), legendHeight) + 10;

    const QRectF body(0, captionHeight, size.width(), size.height() - captionHeight);
    const int columns = views.size() > 1 ? 2 : 1;
    // Rounds up, so three views in two columns take two rows and the last cell stays empty. View 2
    // then lands in column 0 of row 1.
    const int rows = static_cast<int>((views.size() + columns - 1) / columns);
    const auto panelAt = [&](std::size_t v) {
        const double w = body.width() / columns, h = body.height() / rows;
        return QRectF(body.left() + w * static_cast<double>(v % columns), body.top() + h * static_cast<double>(v / columns),
                      w, h);
    };
    // One scale for every panel: the largest at which each view's scene fits its panel, so that a
    // millimetre is as long in each.
    double scale = 0.0;
    // For a single view the scale stays 0, which tells Projection to fit the scene by itself.
    if (views.size() > 1) {
        scale = std::numeric_limits<double>::infinity();
        for (std::size_t v = 0; v < views.size(); ++v) {
            const Camera camera = CameraFor(views[v], subject);
            const Scene scene = Collect(items, colours, meshes, camera);
            // The true reserves the line for the view's name, as DrawPanel does whenever there are
            // several views.
            scale = std::min(scale, Projection(scene, camera, DrawingArea(panelAt(v), true, line)).PixelsPerMillimetre());
        }
    }
    for (std::size_t v = 0; v < views.size(); ++v) {
        const QRectF panel = panelAt(v);
        const Camera camera = CameraFor(views[v], subject);
        // Collected anew, since depths and order belong to one camera; the faces of only one scene
        // are held at a time.
        const Scene scene = Collect(items, colours, meshes, camera);
        DrawPanel(painter, panel, scene, camera, views[v], views.size() > 1, line, scale);
        if (views.size() > 1) {
            painter.setPen(QPen(QColor(70, 76, 90), 1.0));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(panel.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    // Drawn after the panels; the baseline sits 0.8 of a line below each row's top, and the first
    // line of the title is brighter than the rest.
    for (int i = 0; i < lines.size(); ++i) {
        DrawOutlinedText(painter, QPointF(10, 10 + line * (0.8 + i)), lines[i],
                         i == 0 ? QColor(Qt::white) : QColor(200, 205, 215));
    }
    if (several) {
        DrawLegend(painter, legend, more, size, line);
    }
    // The painter has to let go of the image before it is handed out.
    painter.end();
    return image;
}

} // namespace Kol::Render
