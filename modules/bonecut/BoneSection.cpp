#include "BoneSection.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace Kol::Bone {

namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

Vector3d ToEigen(const Vector3& v) {
    return {v.x(), v.y(), v.z()};
}

Vector3 FromEigen(const Vector3d& v) {
    return {v.x(), v.y(), v.z()};
}

// A corner by its bytes, the sign of zero dropped: corners equal in position have one key.
using CornerBits = std::array<std::uint32_t, 3>;

CornerBits BitsOf(const float* p) {
    CornerBits bits;
    for (int k = 0; k < 3; ++k) {
        const float value = p[k] + 0.0f;
        std::memcpy(&bits[static_cast<std::size_t>(k)], &value, sizeof value);
    }
    return bits;
}

// An edge of the mesh by its two corners, the lower key first, so both triangles at the edge
// name it alike.
struct EdgeKey {
    CornerBits low;
    CornerBits high;
    bool operator<(const EdgeKey& other) const {
        return std::tie(low, high) < std::tie(other.low, other.high);
    }
    bool operator==(const EdgeKey& other) const { return low == other.low && high == other.high; }
};

// Which side of the plane a corner lies on: the same corner always gets the same answer, because
// it is computed from the same floats in the same way.
class Sides {
public:
    explicit Sides(const Plane& plane)
        : point(ToEigen(plane.point))
        , normal(ToEigen(plane.normal)) {}

    double Distance(const float* p) const {
        return (static_cast<double>(p[0]) - point.x()) * normal.x() +
               (static_cast<double>(p[1]) - point.y()) * normal.y() +
               (static_cast<double>(p[2]) - point.z()) * normal.z();
    }

private:
    Vector3d point;
    Vector3d normal;
};

Vector3d Corner(const float* p) {
    return {p[0], p[1], p[2]};
}

// Where the plane crosses an edge, computed from the edge's lower corner so that both of its
// triangles get the same point; a corner on the plane is the point itself.
Vector3d Crossing(const float* a, double da, const float* b, double db) {
    if (BitsOf(b) < BitsOf(a)) {
        std::swap(a, b);
        std::swap(da, db);
    }
    if (da == 0.0) {
        return Corner(a);
    }
    if (db == 0.0) {
        return Corner(b);
    }
    const double t = da / (da - db);
    return Corner(a) + t * (Corner(b) - Corner(a));
}

EdgeKey KeyOf(const float* a, const float* b) {
    const CornerBits ka = BitsOf(a), kb = BitsOf(b);
    return kb < ka ? EdgeKey{kb, ka} : EdgeKey{ka, kb};
}

struct Segment {
    EdgeKey from, to;
    Vector3d start, end;
    std::uint32_t shell;
};

Vector3d Canonical(Vector3d axis) {
    Eigen::Index largest = 0;
    axis.cwiseAbs().maxCoeff(&largest);
    return axis[largest] < 0.0 ? Vector3d(-axis) : axis;
}

double Cross(const Vector2d& a, const Vector2d& b) {
    return a.x() * b.y() - a.y() * b.x();
}

// Area, centroid, principal axes and widths of one outline.
void Measure(SectionOutline& outline, const BoneSection& section) {
    const Vector3d origin = ToEigen(section.plane.point), u = ToEigen(section.u), v = ToEigen(section.v);
    const std::size_t n = outline.corners.size();
    outline.inPlane.resize(n);
    std::vector<Vector2d> q(n);
    outline.low = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    outline.high = {-outline.low[0], -outline.low[1]};
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3d d = ToEigen(outline.corners[i]) - origin;
        q[i] = {d.dot(u), d.dot(v)};
        outline.inPlane[i] = {q[i].x(), q[i].y()};
        for (std::size_t k = 0; k < 2; ++k) {
            outline.low[k] = std::min(outline.low[k], q[i][static_cast<Eigen::Index>(k)]);
            outline.high[k] = std::max(outline.high[k], q[i][static_cast<Eigen::Index>(k)]);
        }
    }
    const std::size_t edges = outline.closed ? n : n - 1;
    // About the first corner, which keeps the terms small.
    const Vector2d base = q.front();
    double twiceArea = 0.0, perimeter = 0.0;
    Vector2d first = Vector2d::Zero(), lineFirst = Vector2d::Zero();
    double xx = 0.0, yy = 0.0, xy = 0.0;
    for (std::size_t i = 0; i < edges; ++i) {
        const Vector2d a = q[i] - base, b = q[(i + 1) % n] - base;
        const double c = Cross(a, b);
        twiceArea += c;
        first += (a + b) * c;
        xx += (a.x() * a.x() + a.x() * b.x() + b.x() * b.x()) * c;
        yy += (a.y() * a.y() + a.y() * b.y() + b.y() * b.y()) * c;
        xy += (a.x() * b.y() + 2 * a.x() * a.y() + 2 * b.x() * b.y() + b.x() * a.y()) * c;
        const double length = (b - a).norm();
        perimeter += length;
        lineFirst += length * (a + b) / 2.0;
    }
    outline.perimeter = perimeter;
    Eigen::Matrix2d spread;
    Vector2d centroid;
    if (outline.closed) {
        const double area = twiceArea / 2.0;
        outline.area = area;
        centroid = first / (6.0 * area);
        spread << xx / (12.0 * area) - centroid.x() * centroid.x(), xy / (24.0 * area) - centroid.x() * centroid.y(),
            xy / (24.0 * area) - centroid.x() * centroid.y(), yy / (12.0 * area) - centroid.y() * centroid.y();
    } else {
        outline.area = 0.0;
        centroid = perimeter > 0.0 ? Vector2d(lineFirst / perimeter) : Vector2d::Zero();
        Vector2d mean = Vector2d::Zero();
        for (const Vector2d& p : q) {
            mean += p - base;
        }
        mean /= static_cast<double>(n);
        spread.setZero();
        for (const Vector2d& p : q) {
            spread += (p - base - mean) * (p - base - mean).transpose();
        }
    }
    centroid += base;
    outline.centroid = FromEigen(origin + centroid.x() * u + centroid.y() * v);
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(spread);
    const Vector2d variance = solver.eigenvalues(); // ascending
    Vector2d major(1.0, 0.0);
    // A round outline has no axes of its own: the plane's serve, so that the answer is the same on
    // every machine.
    if (!(std::abs(variance[1] - variance[0]) <= 1e-6 * std::abs(variance[1])) && variance.allFinite()) {
        major = solver.eigenvectors().col(1).normalized();
        const Vector3d world = Canonical(major.x() * u + major.y() * v);
        major = {world.dot(u), world.dot(v)};
    }
    const Vector2d minor(-major.y(), major.x());
    for (std::size_t k = 0; k < 2; ++k) {
        const Vector2d axis = k == 0 ? major : minor;
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const Vector2d& p : q) {
            low = std::min(low, p.dot(axis));
            high = std::max(high, p.dot(axis));
        }
        outline.widthAxes[k] = FromEigen(axis.x() * u + axis.y() * v);
        outline.widths[k] = high - low;
    }
}

// Drops corners equal to the one before (a corner on the plane ends two pieces at one point).
void DropRepeats(SectionOutline& outline) {
    std::vector<Vector3>& c = outline.corners;
    c.erase(std::unique(c.begin(), c.end()), c.end());
    if (outline.closed) {
        while (c.size() > 1 && c.front() == c.back()) {
            c.pop_back();
        }
    }
}

} // namespace

std::size_t BoneSection::ClosedCount() const {
    return static_cast<std::size_t>(
        std::count_if(outlines.begin(), outlines.end(), [](const SectionOutline& o) { return o.closed; }));
}

std::vector<PlanePoint> BoneSection::ClosedCorners() const {
    std::vector<PlanePoint> corners;
    for (const SectionOutline& outline : outlines) {
        if (outline.closed) {
            corners.insert(corners.end(), outline.inPlane.begin(), outline.inPlane.end());
        }
    }
    return corners;
}

Vector3 BoneSection::ToWorld(const PlanePoint& p) const {
    return FromEigen(ToEigen(plane.point) + p[0] * ToEigen(u) + p[1] * ToEigen(v));
}

BoneSection BoneSection::Cut(const MStlBase& mesh, const Plane& plane,
                             const std::vector<std::uint32_t>* shellOfTriangle, std::size_t onlyShell) {
    BoneSection section;
    section.plane = plane;
    std::tie(section.u, section.v) = plane.InPlaneAxes();
    const MStlHybrid::Soup soup(*mesh.hybrid);
    const std::vector<float>& data = soup.Data();
    const std::size_t triangles = soup.GetTriangleCount();
    const Sides sides(plane);

    // One piece per triangle that the plane crosses: from the edge where the triangle's corners go
    // from the normal's side to the other, to the edge where they come back. For an outward
    // surface that runs counter-clockwise around the bone, seen from the normal's tip.
    std::vector<Segment> segments;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t shell = shellOfTriangle != nullptr ? (*shellOfTriangle)[t] : 0;
        if (onlyShell != 0 && shell != onlyShell) {
            continue;
        }
        const float* p[3] = {&data[9 * t], &data[9 * t + 3], &data[9 * t + 6]};
        double d[3];
        bool above[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = sides.Distance(p[k]);
            above[k] = d[k] >= 0.0;
        }
        if (above[0] == above[1] && above[1] == above[2]) {
            continue;
        }
        if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) {
            continue; // a corner that is not a number: no place in any outline
        }
        int leaving = -1, entering = -1;
        for (int k = 0; k < 3; ++k) {
            const int next = (k + 1) % 3;
            if (above[k] && !above[next]) {
                leaving = k;
            } else if (!above[k] && above[next]) {
                entering = k;
            }
        }
        const int ln = (leaving + 1) % 3, en = (entering + 1) % 3;
        segments.push_back({KeyOf(p[leaving], p[ln]), KeyOf(p[entering], p[en]),
                            Crossing(p[leaving], d[leaving], p[ln], d[ln]),
                            Crossing(p[entering], d[entering], p[en], d[en]), shell});
    }

    // Pieces join where one ends at the edge where another starts: each crossed edge of a closed
    // surface is where exactly one piece ends and one starts.
    struct End {
        const EdgeKey* key;
        std::uint32_t segment;
        bool starts;
    };
    std::vector<End> ends;
    ends.reserve(2 * segments.size());
    for (std::uint32_t s = 0; s < segments.size(); ++s) {
        ends.push_back({&segments[s].to, s, false});
        ends.push_back({&segments[s].from, s, true});
    }
    std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
        if (!(*a.key == *b.key)) {
            return *a.key < *b.key;
        }
        return std::tie(a.starts, a.segment) < std::tie(b.starts, b.segment);
    });
    std::vector<std::uint32_t> next(segments.size(), kNone), previous(segments.size(), kNone);
    for (std::size_t i = 0; i < ends.size();) {
        std::size_t j = i;
        while (j < ends.size() && *ends[j].key == *ends[i].key) {
            ++j;
        }
        std::size_t firstStart = i;
        while (firstStart < j && !ends[firstStart].starts) {
            ++firstStart;
        }
        for (std::size_t a = i, b = firstStart; a < firstStart && b < j; ++a, ++b) {
            next[ends[a].segment] = ends[b].segment;
            previous[ends[b].segment] = ends[a].segment;
        }
        i = j;
    }

    std::vector<bool> used(segments.size(), false);
    const auto walk = [&](std::uint32_t s, bool closed) {
        SectionOutline outline;
        outline.closed = closed;
        outline.shell = segments[s].shell;
        std::uint32_t last = s;
        for (std::uint32_t at = s; at != kNone && !used[at]; at = next[at]) {
            used[at] = true;
            outline.corners.push_back(FromEigen(segments[at].start));
            last = at;
        }
        if (!closed) {
            outline.corners.push_back(FromEigen(segments[last].end));
        }
        DropRepeats(outline);
        return outline;
    };
    std::vector<SectionOutline> found;
    for (std::uint32_t s = 0; s < segments.size(); ++s) {
        if (previous[s] == kNone) {
            found.push_back(walk(s, false));
        }
    }
    for (std::uint32_t s = 0; s < segments.size(); ++s) {
        if (!used[s]) {
            found.push_back(walk(s, true));
        }
    }
    for (SectionOutline& outline : found) {
        if (outline.corners.size() < (outline.closed ? 3u : 2u)) {
            continue;
        }
        Measure(outline, section);
        if (outline.closed && !(outline.area != 0.0)) {
            continue; // the plane only touches the surface there
        }
        section.area += outline.area;
        section.outlines.push_back(std::move(outline));
    }
    std::stable_sort(section.outlines.begin(), section.outlines.end(),
                     [](const SectionOutline& a, const SectionOutline& b) {
                         if (a.closed != b.closed) {
                             return a.closed;
                         }
                         return std::abs(a.area) > std::abs(b.area) ||
                                (std::abs(a.area) == std::abs(b.area) && a.perimeter > b.perimeter);
                     });
    return section;
}

} // namespace Kol::Bone
