/*
 * Turns single-precision triangle soups into triangles over shared corner indices in double
 * precision and back, and measures, checks, joins and cuts such surfaces. Connections live in the
 * indices alone, so FromMesh welds equal positions, and ToMesh looks at what rounding does to them
 * before it hands out a soup again. EdgeDefects is the one test of closedness and orientation:
 * Defects runs it on the triangles as they stand, ToMesh on the rounded ones once corners have
 * met. SplitAtZ works in coordinates whose z = 0 is the cut and relies on a closed surface, as it
 * finds the section from unpaired edges.
 */
#include "IndexedSurface.h"

#include <MExactWeld.h>

#include <QStringList>

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace Kol::Bone {

namespace {

using Triangle = IndexedSurface::Triangle;

bool Collapsed(const Triangle& t) {
    return t[0] == t[1] || t[1] == t[2] || t[2] == t[0];
}

QString Count(std::size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// Every edge used by exactly two triangles, once in each direction.
QString EdgeDefects(const std::vector<Triangle>& triangles) {
    std::size_t collapsed = 0;
    // (low corner, high corner) in one word and the direction in the lowest bit.
    std::vector<std::uint64_t> edges;
    edges.reserve(3 * triangles.size());
    for (const Triangle& t : triangles) {
        // A triangle such as (4, 4, 7) is counted apart: its edges 4-7 and 7-4 would add two uses
        // to edge 4-7 and make it look crowded.
        if (Collapsed(t)) {
            ++collapsed;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t a = t[k], b = t[(k + 1) % 3];
            // Edge 2 to 5 gives (2 << 33) | (5 << 1) | 1, and 5 to 2 the same word with a 0 as its
            // lowest bit, so sorting puts the two side by side. The low corner has the top 31
            // bits, so its index must be below 2^31.
            edges.push_back(a < b ? (a << 33) | (b << 1) | 1u : (b << 33) | (a << 1));
        }
    }
    std::sort(edges.begin(), edges.end());
    std::size_t open = 0, crowded = 0, flipped = 0;
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i, forward = 0;
        while (j < edges.size() && (edges[j] >> 1) == (edges[i] >> 1)) {
            forward += edges[j] & 1u;
            ++j;
        }
        if (j - i == 1) {
            ++open;
        } else if (j - i > 2) {
            ++crowded;
        } else if (forward != 1) {
            // With exactly two uses, forward is 1 when they run opposite ways; 0 or 2 means that
            // both triangles run the edge the same way and so face opposite ways.
            ++flipped;
        }
        i = j;
    }
    QStringList parts;
    if (open > 0) {
        parts << QStringLiteral("is not closed: ") + Count(open, "boundary edge", "boundary edges");
    }
    if (crowded > 0) {
        parts << QStringLiteral("has ") + Count(crowded, "edge shared by more than two triangles",
                                                "edges shared by more than two triangles");
    }
    if (flipped > 0) {
        parts << QStringLiteral("is not consistently oriented: ") +
                     Count(flipped, "edge between triangles that face opposite ways",
                           "edges between triangles that face opposite ways");
    }
    if (collapsed > 0) {
        parts << QStringLiteral("has ") + Count(collapsed, "triangle with two corners at one point",
                                                "triangles with two corners at one point");
    }
    // The text needs a subject in front, as in "is not closed: 3 boundary edges; it has 1 edge
    // shared by more than two triangles".
    return parts.join(QStringLiteral("; it "));
}

// The corners' bounding box; the points must not be empty.
std::pair<Vec3, Vec3> Bounds(const std::vector<Vec3>& points) {
    Vec3 low = points.front(), high = points.front();
    for (const Vec3& p : points) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    return {low, high};
}

} // namespace

// The weld numbers the distinct positions, and remap holds that number for each soup corner, three
// in a row per triangle. Triangles with two equal corners are kept, so that Defects can report
// them.
IndexedSurface IndexedSurface::FromMesh(const MStlBase& mesh) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    std::vector<float> corners(soup.Data());
    for (float& value : corners) {
        value += 0.0f; // -0.0 becomes 0.0: the weld compares bytes
    }
    const std::size_t count = corners.size() / 3;
    std::vector<std::uint32_t> remap(count);
    MExactWeld weld(count);
    weld.Add(corners.data(), count, remap.data());
    IndexedSurface surface;
    surface.points.reserve(weld.GetVertexCount());
    const float* vertices = weld.GetVertices();
    for (std::size_t v = 0; v < weld.GetVertexCount(); ++v) {
        surface.points.push_back({vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]});
    }
    surface.triangles.resize(count / 3);
    for (std::size_t t = 0; t < surface.triangles.size(); ++t) {
        surface.triangles[t] = {remap[3 * t], remap[3 * t + 1], remap[3 * t + 2]};
    }
    return surface;
}

std::unique_ptr<MStlBase> IndexedSurface::ToMesh() const {
    std::vector<float> soup;
    soup.reserve(9 * triangles.size());
    for (const Triangle& t : triangles) {
        for (const std::uint32_t corner : t) {
            const Vec3& p = points[corner];
            // A tiny negative double such as -1e-60 rounds to -0.0; adding 0.0f makes it 0.0,
            // which the weld would otherwise hold apart.
            soup.insert(soup.end(), {static_cast<float>(p.x) + 0.0f, static_cast<float>(p.y) + 0.0f,
                                     static_cast<float>(p.z) + 0.0f});
        }
    }
    const std::size_t count = soup.size() / 3;
    std::vector<std::uint32_t> remap(count);
    MExactWeld weld(count);
    weld.Add(soup.data(), count, remap.data());
    std::vector<bool> used(points.size(), false);
    // Counts the corners that triangles use: a point that no triangle names is not in the soup and
    // would upset the comparison with the weld's count.
    std::size_t corners = 0;
    for (const Triangle& t : triangles) {
        for (const std::uint32_t corner : t) {
            corners += used[corner] ? 0 : 1;
            used[corner] = true;
        }
    }
    if (weld.GetVertexCount() == corners) {
        // No two corners meet in single precision: the surface keeps its own connections.
        auto mesh = std::make_unique<MStlBase>();
        mesh->hybrid->SetStandardData(std::move(soup));
        return mesh;
    }
    // Corners have merged, so the connections are taken anew from remap. When a and b merge, the
    // triangles (a, b, c) and (b, a, d) collapse and their neighbours pair up along the merged
    // edges, which keeps the surface closed. Other merges can bring four triangles to one edge,
    // hence the test on what is kept.
    std::vector<Triangle> kept;
    kept.reserve(triangles.size());
    std::vector<float> out;
    out.reserve(soup.size());
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Triangle rounded{remap[3 * t], remap[3 * t + 1], remap[3 * t + 2]};
        if (!Collapsed(rounded)) {
            kept.push_back(rounded);
            out.insert(out.end(), soup.begin() + static_cast<std::ptrdiff_t>(9 * t),
                       soup.begin() + static_cast<std::ptrdiff_t>(9 * t + 9));
        }
    }
    const QString defects = EdgeDefects(kept);
    if (!defects.isEmpty()) {
        throw std::runtime_error(defects.toStdString());
    }
    auto mesh = std::make_unique<MStlBase>();
    mesh->hybrid->SetStandardData(std::move(out));
    return mesh;
}

// Adds the signed tetrahedra between a reference point and the triangles: corners at (1, 0, 0),
// (0, 1, 0) and (0, 0, 1) from it give 1/6, and the opposite winding gives -1/6. The choice of
// reference cancels out on a closed surface only, so the sum is a volume only when Defects is
// empty.
double IndexedSurface::Volume() const {
    if (points.empty()) {
        return 0.0;
    }
    // Tetrahedra against a point amid the corners keep the terms small.
    const auto [low, high] = Bounds(points);
    const Vec3 reference = 0.5 * (low + high);
    CompensatedSum sum;
    for (const Triangle& t : triangles) {
        const Vec3 a = points[t[0]] - reference, b = points[t[1]] - reference, c = points[t[2]] - reference;
        sum.Add(Dot(a, Cross(b, c)) / 6.0);
    }
    return sum.Value();
}

QString IndexedSurface::Defects() const {
    return EdgeDefects(triangles);
}

void IndexedSurface::Append(const IndexedSurface& other) {
    // Taken before the insert: after 8 points, the other surface's triangle (0, 1, 2) becomes (8,
    // 9, 10). Equal positions in the two surfaces are not welded.
    const auto offset = static_cast<std::uint32_t>(points.size());
    points.insert(points.end(), other.points.begin(), other.points.end());
    triangles.reserve(triangles.size() + other.triangles.size());
    for (const Triangle& t : other.triangles) {
        triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
}

double IndexedSurface::Extent() const {
    if (points.empty()) {
        return 0.0;
    }
    const auto [low, high] = Bounds(points);
    return Norm(high - low);
}

// Gives each corner a side, cuts the triangles that have corners on both sides, then collects the
// section from the lower part. The input's corners keep their indices and the new ones follow
// them.
SplitSurface SplitAtZ(IndexedSurface surface, double snap, std::vector<bool> marked) {
    marked.resize(surface.points.size(), false);
    std::vector<int> sign(surface.points.size());
    for (std::size_t v = 0; v < surface.points.size(); ++v) {
        double& z = surface.points[v].z;
        // The corner itself moves, so that an edge does not cross the plane within snap of a
        // corner and leave a sliver there.
        if (std::abs(z) <= snap) {
            z = 0.0;
        }
        sign[v] = (z > 0.0) - (z < 0.0);
    }
    SplitSurface split;
    split.surface.points = std::move(surface.points);
    std::vector<Vec3>& points = split.surface.points;
    // One new corner per crossing edge, made from the edge in one order whichever triangle asks.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> crossings;
    auto crossing = [&](std::uint32_t a, std::uint32_t b) {
        const auto key = std::minmax(a, b);
        const auto found = crossings.find(key);
        if (found != crossings.end()) {
            return found->second;
        }
        const Vec3 p = points[key.first], q = points[key.second];
        // The ends lie on opposite sides, so the divisor is not 0 and f is a fraction of the edge:
        // z = 3 and z = -1 give 3 / 4.
        const double f = p.z / (p.z - q.z);
        Vec3 on = p + f * (q - p);
        // Interpolation can leave a rounding error in z, and the section test below compares with
        // exactly 0.
        on.z = 0.0;
        const auto index = static_cast<std::uint32_t>(points.size());
        points.push_back(on);
        sign.push_back(0);
        marked.push_back(marked[key.first] && marked[key.second]);
        crossings.emplace(key, index);
        return index;
    };
    auto& out = split.surface.triangles;
    auto emit = [&](const Triangle& t, int side, std::uint32_t from) {
        out.push_back(t);
        split.side.push_back(side);
        split.origin.push_back(from);
    };
    for (std::uint32_t index = 0; index < surface.triangles.size(); ++index) {
        const Triangle& t = surface.triangles[index];
        const int s[3] = {sign[t[0]], sign[t[1]], sign[t[2]]};
        const bool above = s[0] > 0 || s[1] > 0 || s[2] > 0;
        const bool below = s[0] < 0 || s[1] < 0 || s[2] < 0;
        if (!above && !below) {
            throw std::runtime_error("a triangle of the surface lies in the plane of the cut");
        }
        if (!(above && below)) {
            emit(t, above ? 1 : -1, index);
            continue;
        }
        // Turn the triangle so that corner 0 is the one alone on its side, or the one on the plane.
        int k = 0;
        // Signs (1, 1, -1) give k = 2, the corner alone below; (1, -1, 0) also gives k = 2, the
        // corner on the plane. Turning keeps the winding and so the way the triangle faces.
        for (int i = 0; i < 3; ++i) {
            if (s[i] == 0 || (s[(i + 1) % 3] == s[(i + 2) % 3] && s[(i + 1) % 3] != s[i])) {
                k = i;
                break;
            }
        }
        const std::uint32_t a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
        if (sign[a] == 0) {
            // b and c on opposite sides: two triangles.
            const std::uint32_t m = crossing(b, c);
            emit({a, b, m}, sign[b], index);
            emit({a, m, c}, sign[c], index);
        } else {
            // Corner a is cut off as one triangle, and the four-sided rest mb, b, c, mc is halved
            // from mb to c. Here b and c have the same sign, so sign[b] serves both halves.
            const std::uint32_t mb = crossing(a, b), mc = crossing(a, c);
            emit({a, mb, mc}, sign[a], index);
            emit({mb, b, c}, sign[b], index);
            emit({mb, c, mc}, sign[b], index);
        }
    }
    // The section: below-part edges in the plane that the below part does not use both ways (an
    // edge off the plane always has its twin on its own side).
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> belowEdges;
    for (std::size_t t = 0; t < out.size(); ++t) {
        if (split.side[t] < 0) {
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = out[t][k], b = out[t][(k + 1) % 3];
                if (points[a].z == 0.0 && points[b].z == 0.0) {
                    ++belowEdges[{a, b}];
                }
            }
        }
    }
    // The edges come out sorted by corner index, not as a chain around the outline; to follow a
    // loop, match each edge's end to another's start.
    for (const auto& [edge, uses] : belowEdges) {
        if (belowEdges.count({edge.second, edge.first}) == 0) {
            split.section.push_back({edge.first, edge.second});
        }
    }
    split.marked = std::move(marked);
    return split;
}

} // namespace Kol::Bone
