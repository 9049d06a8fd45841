/*
 * Splits a triangle mesh into shells connected across edges, measures each one and works out which
 * shells cross or contain one another. Analyze does this in one pass of dependent steps: weld
 * equal corners, join triangles into components, integrate, find axes and lengths, look for
 * crossings if asked, then number the shells by area. Inside Analyze a shell is a component
 * counted from 0 in file order; in the result it is a number from 1, and 0 marks a triangle that
 * belongs to none. Extract, Reached and ShellAt read the mesh again through shellOfTriangle, so
 * they must be given the analyzed mesh with its triangles in the same order.
 */
#include "BoneShells.h"

#include "CompensatedSum.h"
#include "ShellCrossings.h"

#include <MExactWeld.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <tuple>

namespace Kol::Bone {

namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using Corner = std::array<double, 3>;
using Triangle = std::array<std::uint32_t, 3>;

constexpr double kPi = 3.14159265358979323846;

using Detail::CompensatedSum;

// The readable triangles of the file with their corners welded where exactly equal.
struct Welded {
    // Widened from float, which is exact, so points that differ in the file still differ here.
    std::vector<Corner> points;
    std::vector<Triangle> triangles;
    std::vector<std::uint32_t> fileIndex; // of each triangle; empty when every triangle is kept
    std::size_t nonFinite = 0;
    std::uint32_t FileIndex(std::uint32_t t) const { return fileIndex.empty() ? t : fileIndex[t]; }
};

// Gives equal corners one number, so that the rest of the code compares positions by comparing
// numbers. The triangles keep their file order; when some are left out, fileIndex leads back to
// their places in the file.
Welded Weld(const std::vector<float>& soup) {
    const std::size_t fileTriangles = soup.size() / 9;
    // Fewer than 2^31 corners keeps each triangle number within 31 bits. FindComponents needs the
    // 32nd bit for an edge's direction, and its edge offsets, one edge per corner, must fit 32
    // bits as well.
    if (soup.size() / 3 >= (std::size_t{1} << 31)) {
        throw std::length_error("the mesh is too large: " + std::to_string(fileTriangles) + " triangles");
    }
    Welded welded;
    // Triangles with a corner that is not a number are left out; the rest are welded as they are.
    std::vector<float> kept;
    // A soup of finite numbers is welded in place, without a copy, and fileIndex stays empty. Only
    // when something is left out do the two lists of triangles differ and the index gets filled.
    const std::vector<float>* corners = &soup;
    if (!std::all_of(soup.begin(), soup.end(), [](float v) { return std::isfinite(v); })) {
        kept.reserve(soup.size());
        for (std::size_t t = 0; t < fileTriangles; ++t) {
            const auto begin = soup.begin() + static_cast<std::ptrdiff_t>(9 * t);
            if (std::all_of(begin, begin + 9, [](float v) { return std::isfinite(v); })) {
                kept.insert(kept.end(), begin, begin + 9);
                welded.fileIndex.push_back(static_cast<std::uint32_t>(t));
            } else {
                ++welded.nonFinite;
            }
        }
        corners = &kept;
    }
    const std::size_t cornerCount = corners->size() / 3;
    // Corner numbers go straight into the triangles (three packed numbers each).
    static_assert(sizeof(Triangle) == 3 * sizeof(std::uint32_t), "a triangle is three corner numbers");
    welded.triangles.resize(cornerCount / 3);
    // The weld writes one number per corner through this pointer, straight into the triangles'
    // storage, so the triangles must have their full size before and must not be resized while it
    // is in use.
    std::uint32_t* remap = welded.triangles.empty() ? nullptr : welded.triangles.front().data();
    MExactWeld weld(cornerCount);
    weld.Add(corners->data(), cornerCount, remap);
    const float* vertices = weld.GetVertices();
    const std::size_t count = weld.GetVertexCount();
    bool negativeZero = false;
    for (std::size_t i = 0; i < 3 * count && !negativeZero; ++i) {
        negativeZero = vertices[i] == 0.0f && std::signbit(vertices[i]);
    }
    std::vector<std::uint32_t> merge;
    if (negativeZero) {
        // -0 and 0 are one position: weld the vertices once more with the sign of zero dropped.
        std::vector<float> normalized(vertices, vertices + 3 * count);
        for (float& v : normalized) {
            // In the usual rounding -0 + 0 is +0, and any other value stays as it is.
            v += 0.0f;
        }
        merge.resize(count);
        MExactWeld again(count);
        again.Add(normalized.data(), count, merge.data());
        welded.points.reserve(again.GetVertexCount());
        for (std::size_t v = 0; v < again.GetVertexCount(); ++v) {
            const float* p = again.GetVertices() + 3 * v;
            welded.points.push_back({p[0], p[1], p[2]});
        }
    } else {
        welded.points.reserve(count);
        for (std::size_t v = 0; v < count; ++v) {
            welded.points.push_back({vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]});
        }
    }
    if (!merge.empty()) {
        for (std::size_t c = 0; c < cornerCount; ++c) {
            // Two steps from a corner to its point: corner to vertex of the first weld, then
            // vertex to vertex of the second. If vertices 4 and 9 differ only in the sign of a
            // zero, merge holds the same number for both, and corners that had 4 or 9 now agree.
            remap[c] = merge[remap[c]];
        }
    }
    return welded;
}

// Compares numbers, which after Weld means positions. A triangle with three different corners on
// one line passes as proper here; Analyze adds such flat ones later, from the crossings search.
bool HasCoincidentCorners(const Triangle& t) {
    return t[0] == t[1] || t[1] == t[2] || t[2] == t[0];
}

// Disjoint sets of triangles. The lower root wins every join, so the root of a set is its lowest
// triangle number.
class UnionFind {
public:
    explicit UnionFind(std::size_t n)
        : parent(n) {
        std::iota(parent.begin(), parent.end(), 0u);
    }
    std::uint32_t Root(std::uint32_t i) {
        while (parent[i] != i) {
            // Halves the path on the way up, to keep later searches short. With 3 -> 2 -> 1 -> 0,
            // Root(3) hangs 3 under 1, steps to 1 and arrives at 0.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void Join(std::uint32_t a, std::uint32_t b) {
        a = Root(a);
        b = Root(b);
        if (a != b) {
            parent[std::max(a, b)] = std::min(a, b);
        }
    }

private:
    std::vector<std::uint32_t> parent;
};

// An edge is counted under one heading at most: used once, used more than twice, or used twice in
// the same direction. An edge with three uses is over-shared whatever their directions.
struct EdgeDefects {
    std::size_t boundary = 0, overShared = 0, misoriented = 0;
};

// Components of the triangles across shared edges, and per component how its edges fall short.
struct Components {
    std::vector<std::uint32_t> of; // component of each triangle, from 0
    std::vector<EdgeDefects> defects;
    std::size_t count = 0;
};

// Lists each proper triangle's three edges under their lower corner, sorts each list by the higher
// corner so that uses of one edge lie side by side, and joins the triangles in each such run.
// Touching at a single corner does not join two proper triangles. Edges that are not shared by
// exactly two opposite uses are remembered and charged to their component at the end, because
// components are final only after the last join.
Components FindComponents(const Welded& mesh) {
    const std::size_t n = mesh.triangles.size();
    const std::size_t vertexCount = mesh.points.size();
    // Edges bucketed by their lower corner (a counting sort): each bucket holds a handful.
    struct HalfEdge {
        std::uint32_t high;
        std::uint32_t triangle; // with the direction in the top bit: set when it runs low to high
    };
    // Counts go one place to the right, so that the running sum turns them into the start of each
    // bucket. Counts of 2, 0 and 3 are stored as 0,2,0,3 and become 0,2,2,5: bucket 2 covers edges
    // 2 to 4, and the last entry is the total.
    std::vector<std::uint32_t> start(vertexCount + 1, 0);
    for (const Triangle& t : mesh.triangles) {
        if (HasCoincidentCorners(t)) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            ++start[std::min(t[k], t[(k + 1) % 3]) + 1];
        }
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<HalfEdge> edges(start.back());
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Triangle& t = mesh.triangles[i];
        if (HasCoincidentCorners(t)) {
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t from = t[k], to = t[(k + 1) % 3];
            const bool forward = from < to;
            // If triangle 5 runs from corner 7 to corner 3, bucket 3 receives {7, 5} with the top
            // bit clear. A neighbour that is oriented alike runs from 3 to 7 and has the bit set.
            edges[fill[std::min(from, to)]++] = {std::max(from, to), i | (forward ? 0x80000000u : 0u)};
        }
    }
    fill = {};
    UnionFind sets(n);
    // Only the edges that fall short are kept, to be counted per component once those are known.
    struct Group {
        std::uint32_t triangle;
        std::size_t uses, forward;
    };
    std::vector<Group> groups;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        auto* begin = edges.data() + start[v];
        auto* end = edges.data() + start[v + 1];
        std::sort(begin, end, [](const HalfEdge& a, const HalfEdge& b) { return a.high < b.high; });
        for (auto* e = begin; e != end;) {
            auto* f = e;
            std::size_t forward = 0;
            while (f != end && f->high == e->high) {
                forward += (f->triangle >> 31);
                // The first round joins a triangle to itself, which does nothing. All users of an
                // over-shared edge end up in one component too.
                sets.Join(e->triangle & 0x7fffffffu, f->triangle & 0x7fffffffu);
                ++f;
            }
            const auto uses = static_cast<std::size_t>(f - e);
            // In a consistently oriented surface the two triangles at an edge pass it in opposite
            // directions, so exactly one of the two uses is forward. Zero or two forward uses mean
            // that one triangle is turned over.
            if (uses != 2 || forward != 1) {
                groups.push_back({e->triangle & 0x7fffffffu, uses, forward});
            }
            e = f;
        }
    }
    // A triangle with coinciding corners joins a triangle at one of its corners, if any.
    const bool anyDegenerate = std::any_of(mesh.triangles.begin(), mesh.triangles.end(), HasCoincidentCorners);
    // Triangles with coinciding corners were given no edges above and would each become a shell of
    // their own. Only proper triangles are entered here, so a degenerate one cannot be attached by
    // way of another degenerate one.
    std::vector<std::uint32_t> someTriangleAt(anyDegenerate ? vertexCount : 0, std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t i = 0; i < n && anyDegenerate; ++i) {
        if (!HasCoincidentCorners(mesh.triangles[i])) {
            for (const std::uint32_t v : mesh.triangles[i]) {
                someTriangleAt[v] = i;
            }
        }
    }
    for (std::uint32_t i = 0; i < n && anyDegenerate; ++i) {
        if (HasCoincidentCorners(mesh.triangles[i])) {
            for (const std::uint32_t v : mesh.triangles[i]) {
                if (someTriangleAt[v] != std::numeric_limits<std::uint32_t>::max()) {
                    sets.Join(i, someTriangleAt[v]);
                    // One join is enough. Going on to the other corners could tie together two
                    // shells that have only this triangle between them.
                    break;
                }
            }
        }
    }
    Components components;
    components.of.resize(n);
    // Numbers the components in the order in which their first triangles appear: roots 0,0,2,0,2
    // become components 0,0,1,0,1. The stable sort by area in Analyze relies on this order for
    // shells of equal area.
    std::vector<std::uint32_t> id(n, std::numeric_limits<std::uint32_t>::max());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t root = sets.Root(i);
        if (id[root] == std::numeric_limits<std::uint32_t>::max()) {
            id[root] = static_cast<std::uint32_t>(components.count++);
        }
        components.of[i] = id[root];
    }
    components.defects.resize(components.count);
    for (const Group& group : groups) {
        EdgeDefects& d = components.defects[components.of[group.triangle]];
        if (group.uses == 1) {
            ++d.boundary;
        } else if (group.uses > 2) {
            ++d.overShared;
        } else if (group.forward != 1) {
            ++d.misoriented;
        }
    }
    return components;
}

// The triangles of each component, in file order: a counting sort by component (none needed for
// a file of one shell).
class Members {
public:
    explicit Members(const Components& components)
        : count(components.of.size()) {
        // With a single component the offsets stay empty, which ForEach and First take as the sign
        // that all triangles belong to it. They then ignore the component number they are given.
        if (components.count <= 1) {
            return;
        }
        offsets.assign(components.count + 1, 0);
        for (const std::uint32_t c : components.of) {
            ++offsets[c + 1];
        }
        std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
        std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
        order.resize(count);
        for (std::uint32_t t = 0; t < count; ++t) {
            // Triangles are placed in rising order, so each component's list is in file order and
            // its first entry is its lowest triangle.
            order[fill[components.of[t]]++] = t;
        }
    }
    template <typename Visit> void ForEach(std::size_t component, Visit visit) const {
        if (offsets.empty()) {
            for (std::uint32_t t = 0; t < count; ++t) {
                visit(t);
            }
            return;
        }
        for (std::uint32_t i = offsets[component]; i < offsets[component + 1]; ++i) {
            visit(order[i]);
        }
    }
    // Needs a component with at least one triangle, which holds for each one that FindComponents
    // numbers.
    std::uint32_t First(std::size_t component) const { return offsets.empty() ? 0u : order[offsets[component]]; }

private:
    std::size_t count;
    std::vector<std::uint32_t> offsets, order;
};

// Volume and surface integrals of one shell about a reference point near it.
struct Integrals {
    // Volume is signed. Each triangle adds the tetrahedron between it and the reference, negative
    // where the triangle faces the reference, and over a closed surface the parts outside the
    // shape cancel.
    CompensatedSum volume;
    Vector3d volumeFirst = Vector3d::Zero();
    Matrix3d volumeSecond = Matrix3d::Zero();
    CompensatedSum area;
    Vector3d areaFirst = Vector3d::Zero();
    Matrix3d areaSecond = Matrix3d::Zero();
    // Must be set before the first Accumulate and left alone after it, since all moments are
    // relative to it. SetAxes adds it back to the centroid.
    Vector3d reference = Vector3d::Zero();
};

Vector3d PointOf(const Welded& mesh, std::uint32_t v) {
    const Corner& c = mesh.points[v];
    return {c[0], c[1], c[2]};
}

// For a simplex with one corner at the reference and the others at a, b, c (or a triangle a, b, c),
// the integral of x x^T is measure / ((d+1)(d+2)) (sum of v v^T + s s^T) over its corners.
Matrix3d SecondMoment(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
    // The corner at the reference is the zero vector and adds nothing, so one sum serves the
    // tetrahedron and the triangle. The caller supplies the factor: 1/20 for a volume (d = 3) and
    // 1/12 for an area (d = 2).
    const Vector3d s = a + b + c;
    return a * a.transpose() + b * b.transpose() + c * c.transpose() + s * s.transpose();
}

void Accumulate(Integrals& in, const Vector3d& pa, const Vector3d& pb, const Vector3d& pc) {
    const Vector3d a = pa - in.reference, b = pb - in.reference, c = pc - in.reference;
    const Matrix3d second = SecondMoment(a, b, c);
    // Corners at 1,0,0, 0,1,0 and 0,0,1 from the reference give 1/6. Swapping two of them gives
    // -1/6, which is how the orientation of the surface reaches the sign of the shell's volume.
    const double volume = a.dot(b.cross(c)) / 6.0;
    in.volume.Add(volume);
    // The tetrahedron's centroid is the mean of four corners, the fourth being the reference at
    // zero; the triangle's below is the mean of three.
    in.volumeFirst += volume * (a + b + c) / 4.0;
    in.volumeSecond += volume / 20.0 * second;
    const double area = (b - a).cross(c - a).norm() / 2.0;
    in.area.Add(area);
    in.areaFirst += area * (a + b + c) / 3.0;
    in.areaSecond += area / 12.0 * second;
}

Vector3 ToVector(const Vector3d& v) {
    return {v.x(), v.y(), v.z()};
}

// Turns an axis so that its largest component is positive.
Vector3d Canonical(Vector3d axis) {
    // An eigenvector is as valid with its sign reversed, and the solver may return either. Fixing
    // the sign makes results comparable: 0.1,-0.9,0.4 becomes -0.1,0.9,-0.4.
    Eigen::Index largest = 0;
    axis.cwiseAbs().maxCoeff(&largest);
    return axis[largest] < 0.0 ? Vector3d(-axis) : axis;
}

// The world axis least aligned with the axis, made perpendicular to it.
Vector3d Perpendicular(const Vector3d& axis) {
    // The first of the least aligned, with rounding noise in the components disregarded.
    const double least = axis.cwiseAbs().minCoeff();
    // The search ends at the smallest component at the latest. For a unit axis that component is
    // at most about 0.58, so the part of the world axis across it is well away from zero and can
    // be normalized.
    Eigen::Index k = 0;
    while (std::abs(axis[k]) > least + 1e-9) {
        ++k;
    }
    const Vector3d world = Vector3d::Unit(k);
    return Canonical((world - world.dot(axis) * axis).normalized());
}

// Centroid, principal axes and moments from the integrals of a measure (volume or area).
void SetAxes(Shell& shell, double measure, const Vector3d& first, const Matrix3d& second,
             const Vector3d& reference) {
    // A shell without a usable measure keeps the centroid, axes and moments it had. Analyze
    // recognizes it by its zero first axis and sets no length either.
    if (!(measure != 0.0) || !std::isfinite(measure)) {
        return;
    }
    // An inward-facing shell has a negative volume, but its first and second moments carry the
    // same sign, so the quotients describe the same shape as for an outward one.
    const Vector3d centroid = first / measure;
    // Second moment about the centroid, per unit of measure: the spread of the shape.
    const Matrix3d spread = second / measure - centroid * centroid.transpose();
    const Eigen::SelfAdjointEigenSolver<Matrix3d> solver(spread);
    const Vector3d variance = solver.eigenvalues(); // ascending
    const auto same = [&](Eigen::Index a, Eigen::Index b) {
        // The tolerance is relative to the largest variance, hence independent of the size of the
        // bone. With a largest variance of 100, two values count as equal up to a difference of
        // 0.0001.
        return std::abs(variance[a] - variance[b]) <= 1e-6 * std::abs(variance[2]);
    };
    // Axes of equal spread (the two across a round shaft) are any in their plane: they are chosen
    // from the world axes then, so that the answer is the same on every machine.
    Vector3d axis0, axis1;
    // The variances ascend, so equality of the largest and the smallest means all three are equal,
    // as for a ball or a cube. This case has to be tested first, since same(2, 1) would hold for
    // it as well.
    if (same(2, 0)) {
        axis0 = Vector3d::UnitX();
        axis1 = Vector3d::UnitY();
    } else if (same(2, 1)) {
        // A flat round shape fixes only its thin direction. The two long axes are then laid across
        // that one.
        const Vector3d axis2 = Canonical(solver.eigenvectors().col(0).normalized());
        axis0 = Perpendicular(axis2);
        axis1 = axis2.cross(axis0);
    } else {
        axis0 = Canonical(solver.eigenvectors().col(2).normalized());
        // For a round shaft only the long axis is fixed and the second comes from the world axes.
        // If all three variances differ, the solver's own vectors are used.
        axis1 = same(1, 0) ? Perpendicular(axis0) : Canonical(solver.eigenvectors().col(1).normalized());
    }
    // Taking the third axis from the other two makes the set right-handed. Its largest component
    // may therefore be negative, unlike that of the first axis.
    const Vector3d axis2 = axis0.cross(axis1).normalized();
    shell.centroid = ToVector(centroid + reference);
    shell.axes = {ToVector(axis0), ToVector(axis1), ToVector(axis2)};
    const double trace = variance.sum();
    const double mass = std::abs(measure);
    // The moment about an axis is the mass times the spread along the two others, at unit density.
    // Variances 1, 2 and 9 with mass 1 give 3, 10 and 11, so the long axis comes first and has the
    // smallest moment.
    shell.moments = {mass * (trace - variance[2]), mass * (trace - variance[1]), mass * (trace - variance[0])};
}

// The winding number of the shell's surface around a point off it, from the solid angles of its
// triangles (Van Oosterom and Strackee).
double WindingNumber(const Welded& mesh, const Members& members, std::size_t shell, const Vector3d& p) {
    // For a closed, oriented shell the result is near 0 outside and near 1 or -1 inside, the sign
    // following the orientation. Callers round it and take its absolute value, so inward-facing
    // shells count as containing their inside too.
    CompensatedSum angle;
    members.ForEach(shell, [&](std::uint32_t t) {
        const Triangle& tri = mesh.triangles[t];
        const Vector3d a = PointOf(mesh, tri[0]) - p, b = PointOf(mesh, tri[1]) - p, c = PointOf(mesh, tri[2]) - p;
        const double la = a.norm(), lb = b.norm(), lc = c.norm();
        const double numerator = a.dot(b.cross(c));
        const double denominator = la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb;
        // Twice the arc tangent is the signed solid angle of the triangle as seen from p. From the
        // centre of a cube each of the twelve triangles gives pi/3, together 4 pi, and the
        // division below makes that 1.
        angle.Add(2.0 * std::atan2(numerator, denominator));
    });
    return angle.Value() / (4.0 * kPi);
}

// A cheap necessary condition only: a shell can lie in another's box and still be outside the
// shell. Touching faces count as inside, so borderline cases go on to the winding number.
bool BoxInside(const Box3& inner, const Box3& outer) {
    for (std::size_t k = 0; k < 3; ++k) {
        if (!(outer.min[k] <= inner.min[k] && inner.max[k] <= outer.max[k])) {
            return false;
        }
    }
    return true;
}

// The winding number of a triangle soup's surface around a point (from the solid angles).
double SoupWindingNumber(const std::vector<float>& soup, const Vector3d& p) {
    // The same sum as WindingNumber, but over raw corners, for surfaces that have not been welded,
    // such as an extracted shell or the solid in Reached.
    CompensatedSum angle;
    for (std::size_t i = 0; i + 9 <= soup.size(); i += 9) {
        const Vector3d a = Vector3d(soup[i], soup[i + 1], soup[i + 2]) - p;
        const Vector3d b = Vector3d(soup[i + 3], soup[i + 4], soup[i + 5]) - p;
        const Vector3d c = Vector3d(soup[i + 6], soup[i + 7], soup[i + 8]) - p;
        const double la = a.norm(), lb = b.norm(), lc = c.norm();
        angle.Add(2.0 * std::atan2(a.dot(b.cross(c)), la * lb * lc + a.dot(b) * lc + b.dot(c) * la + c.dot(a) * lb));
    }
    return angle.Value() / (4.0 * kPi);
}

Box3 SoupBox(const std::vector<float>& soup) {
    Box3 box;
    for (std::size_t i = 0; i < soup.size(); ++i) {
        // The order of the arguments matters: with the box's value first, a NaN coordinate loses
        // the comparison and leaves the box as it was.
        box.min[i % 3] = std::min(box.min[i % 3], static_cast<double>(soup[i]));
        box.max[i % 3] = std::max(box.max[i % 3], static_cast<double>(soup[i]));
    }
    return box;
}

bool BoxesOverlap(const Box3& a, const Box3& b) {
    for (std::size_t k = 0; k < 3; ++k) {
        // Boxes that merely touch overlap, so that contact is left to the exact test.
        if (a.max[k] < b.min[k] || b.max[k] < a.min[k]) {
            return false;
        }
    }
    return true;
}

} // namespace

BoneShells::Part BoneShells::Extract(const MStlBase& mesh, const std::vector<std::size_t>& numbers) const {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    const std::vector<float>& data = soup.Data();
    std::vector<bool> wanted(shells.size() + 1, false);
    for (const std::size_t number : numbers) {
        // Called only for its exception on a number that does not exist. It also refuses 0, so
        // wanted[0] stays false and triangles that belong to no shell are not copied.
        At(number);
        wanted[number] = true;
    }
    Part part;
    std::vector<float> kept;
    for (std::uint32_t t = 0; t < shellOfTriangle.size(); ++t) {
        if (wanted[shellOfTriangle[t]]) {
            kept.insert(kept.end(), data.begin() + 9 * static_cast<std::ptrdiff_t>(t),
                        data.begin() + 9 * static_cast<std::ptrdiff_t>(t) + 9);
            // Triangle i of the part is triangle fileTriangles[i] of the file. Extracting a shell
            // made of file triangles 2, 5 and 6 gives a part whose triangle 1 leads back to 5.
            part.fileTriangles.push_back(t);
        }
    }
    part.mesh = std::make_unique<MStlBase>();
    part.mesh->hybrid->SetStandardData(std::move(kept));
    return part;
}

// A shell is reached if its surface crosses the solid's, if the solid's first corner lies inside
// it, or if its own first corner lies inside the solid. The corner tests catch containment, where
// no triangles cross. One corner can stand for a connected surface there, because without a
// crossing the whole of it is on one side of the other surface.
std::vector<std::size_t> BoneShells::Reached(const MStlBase& mesh, const MStlBase& solid) const {
    const std::vector<float> solidSoup = MStlHybrid::Soup(*solid.hybrid).Data();
    const Box3 solidBox = SoupBox(solidSoup);
    std::vector<std::size_t> reached;
    if (solidSoup.empty()) {
        return reached;
    }
    const Vector3d solidCorner(solidSoup[0], solidSoup[1], solidSoup[2]);
    for (const Shell& shell : shells) {
        if (!BoxesOverlap(shell.box, solidBox)) {
            continue;
        }
        const Part part = Extract(mesh, {shell.number});
        std::vector<float> both = MStlHybrid::Soup(*part.mesh->hybrid).Data();
        const std::size_t shellTriangles = both.size() / 9;
        const Vector3d shellCorner(both[0], both[1], both[2]);
        both.insert(both.end(), solidSoup.begin(), solidSoup.end());
        // The crossings search takes one list of points, so both surfaces are welded together, the
        // shell's triangles first. A triangle's place in this joint soup then tells which surface
        // it came from.
        const Welded welded = Weld(both);
        std::vector<Triangle> proper;
        std::vector<std::uint32_t> index;
        for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
            if (!HasCoincidentCorners(welded.triangles[t])) {
                proper.push_back(welded.triangles[t]);
                // Leads from a triangle handed to the search back to its place in the joint soup,
                // past the ones dropped as degenerate or not finite.
                index.push_back(welded.FileIndex(t));
            }
        }
        const Detail::Crossings crossings = Detail::FindCrossings({&welded.points, &proper});
        const bool meet = std::any_of(crossings.pairs.begin(), crossings.pairs.end(), [&](const auto& pair) {
            // Only a pair with one triangle from each side counts. With 100 shell triangles, 40
            // and 130 meet across the surfaces, while 40 and 70 are the shell crossing itself.
            return (index[pair[0]] < shellTriangles) != (index[pair[1]] < shellTriangles);
        });
        const MStlHybrid::Soup shellSoup(*part.mesh->hybrid);
        if (meet || std::abs(std::lround(SoupWindingNumber(shellSoup.Data(), solidCorner))) >= 1 ||
            std::abs(std::lround(SoupWindingNumber(solidSoup, shellCorner))) >= 1) {
            reached.push_back(shell.number);
        }
    }
    return reached;
}

// Answers with the smallest solid shell that holds the point, or 0 if none does. Where a point
// lies in shells of volume 900 and 50, the result is the one of 50.
std::size_t BoneShells::ShellAt(const MStlBase& mesh, const Vector3& point) const {
    const Vector3d p(point.x(), point.y(), point.z());
    std::size_t innermost = 0;
    double smallest = std::numeric_limits<double>::infinity();
    for (const Shell& shell : shells) {
        bool inBox = true;
        for (std::size_t k = 0; k < 3; ++k) {
            inBox = inBox && shell.box.min[k] <= point[k] && point[k] <= shell.box.max[k];
        }
        // Shells of negative volume face inward, as the wall of a cavity does, and are passed
        // over: a point in the cavity is answered with the shell around it. The volume comparison
        // also spares extracting a shell that could not improve the answer.
        if (!inBox || !shell.solid || shell.volume < 0.0 || !(std::abs(shell.volume) < smallest)) {
            continue;
        }
        const Part part = Extract(mesh, {shell.number});
        if (std::abs(std::lround(SoupWindingNumber(MStlHybrid::Soup(*part.mesh->hybrid).Data(), p))) >= 1) {
            innermost = shell.number;
            smallest = std::abs(shell.volume);
        }
    }
    return innermost;
}

const Shell& BoneShells::At(std::size_t number) const {
    if (number < 1 || number > shells.size()) {
        throw std::out_of_range("no shell " + std::to_string(number));
    }
    return shells[number - 1];
}

// Crossings that were not looked for count as none: without that check selfIntersections is empty
// and no Meet relation exists. A true answer then speaks only of edges, degenerate triangles and
// volume.
bool BoneShells::IsSolid() const {
    if (shells.empty()) {
        return false;
    }
    for (const Shell& shell : shells) {
        if (!shell.Closed() || !shell.Oriented() || shell.degenerateTriangles > 0 || !(shell.volume != 0.0) ||
            shell.selfIntersections.value_or(0) > 0) {
            return false;
        }
    }
    return std::none_of(relations.begin(), relations.end(),
                        [](const ShellRelation& r) { return r.kind == ShellRelation::Kind::Meet; });
}

BoneShells BoneShells::Analyze(const MStlBase& mesh, const ShellOptions& options) {
    const MStlHybrid::Soup soup(*mesh.hybrid);
    BoneShells result;
    result.triangles = soup.GetTriangleCount();
    const Welded welded = Weld(soup.Data());
    result.nonFiniteTriangles = welded.nonFinite;
    result.vertices = welded.points.size();
    const Components components = FindComponents(welded);
    const std::size_t count = components.count;

    // Boxes first: each shell's integrals are taken about its own box's centre, which keeps the
    // terms small.
    std::vector<Shell> shells(count);
    const Members members(components);
    for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
        const std::uint32_t c = components.of[t];
        Shell& shell = shells[c];
        if (shell.triangles++ == 0) {
            // Welded triangles are in file order, so the first one seen is the shell's first in
            // the file.
            shell.firstTriangle = welded.FileIndex(t);
        }
        if (HasCoincidentCorners(welded.triangles[t])) {
            ++shell.degenerateTriangles;
        }
        for (const std::uint32_t v : welded.triangles[t]) {
            for (std::size_t k = 0; k < 3; ++k) {
                shell.box.min[k] = std::min(shell.box.min[k], welded.points[v][k]);
                shell.box.max[k] = std::max(shell.box.max[k], welded.points[v][k]);
            }
        }
    }
    std::vector<Integrals> integrals(count);
    for (std::size_t c = 0; c < count; ++c) {
        const Box3& box = shells[c].box;
        // A shell that spans x from 1000 to 1010 enters the sums with values from -5 to 5. The box
        // must be complete before this is taken, hence the separate pass over the triangles below.
        integrals[c].reference = Vector3d((box.min[0] + box.max[0]) / 2, (box.min[1] + box.max[1]) / 2,
                                          (box.min[2] + box.max[2]) / 2);
        shells[c].boundaryEdges = components.defects[c].boundary;
        shells[c].overSharedEdges = components.defects[c].overShared;
        shells[c].misorientedEdges = components.defects[c].misoriented;
    }
    for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
        const Triangle& tri = welded.triangles[t];
        Accumulate(integrals[components.of[t]], PointOf(welded, tri[0]), PointOf(welded, tri[1]), PointOf(welded, tri[2]));
    }
    for (std::size_t c = 0; c < count; ++c) {
        Shell& shell = shells[c];
        const Integrals& in = integrals[c];
        shell.area = in.area.Value();
        shell.volume = in.volume.Value();
        // The volume of an open surface depends on the reference point, so it cannot give a
        // centroid or axes. Such a shell is measured as a thin skin instead, from its area
        // integrals.
        shell.solid = shell.Closed() && shell.Oriented() && shell.volume != 0.0;
        if (shell.solid) {
            SetAxes(shell, shell.volume, in.volumeFirst, in.volumeSecond, in.reference);
        } else {
            SetAxes(shell, shell.area, in.areaFirst, in.areaSecond, in.reference);
        }
    }
    // Corners per shell, their extent along the first axis.
    std::vector<std::uint32_t> seen(welded.points.size(), std::numeric_limits<std::uint32_t>::max());
    std::vector<double> low(count, std::numeric_limits<double>::infinity()), high(count, -low[0]);
    for (std::uint32_t c = 0; c < count; ++c) {
        const Vector3d axis(shells[c].axes[0].x(), shells[c].axes[0].y(), shells[c].axes[0].z());
        const Vector3d centroid(shells[c].centroid.x(), shells[c].centroid.y(), shells[c].centroid.z());
        members.ForEach(c, [&](std::uint32_t t) {
            for (const std::uint32_t v : welded.triangles[t]) {
                // Holds the last shell that counted the corner. Shells are handled one after
                // another, so a corner is counted once in each shell that uses it, even where two
                // shells touch there.
                if (seen[v] != c) {
                    seen[v] = c;
                    ++shells[c].vertices;
                    const double along = (PointOf(welded, v) - centroid).dot(axis);
                    low[c] = std::min(low[c], along);
                    high[c] = std::max(high[c], along);
                }
            }
        });
    }
    for (std::size_t c = 0; c < count; ++c) {
        Shell& shell = shells[c];
        // Without an axis there is nothing to measure along: the ends and the length keep their
        // defaults, and Plane::AtLength refuses the shell.
        if (shell.axes[0] == Vector3{} || !(low[c] <= high[c])) {
            continue;
        }
        const Vector3d axis(shell.axes[0].x(), shell.axes[0].y(), shell.axes[0].z());
        const Vector3d centroid(shell.centroid.x(), shell.centroid.y(), shell.centroid.z());
        shell.axisStart = ToVector(centroid + low[c] * axis);
        shell.axisEnd = ToVector(centroid + high[c] * axis);
        // The extents are measured from the centroid, which need not be halfway: corners from -40
        // to 60 along the axis give a length of 100.
        shell.length = high[c] - low[c];
    }

    // Exact crossings: within a shell they cross itself, across shells the two meet.
    std::map<std::pair<std::uint32_t, std::uint32_t>, ShellRelation> meetings;
    if (options.ChecksCrossings()) {
        result.crossingsChecked = true;
        std::vector<Triangle> proper;
        std::vector<std::uint32_t> properIndex;
        proper.reserve(welded.triangles.size());
        properIndex.reserve(welded.triangles.size());
        for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
            if (!HasCoincidentCorners(welded.triangles[t])) {
                proper.push_back(welded.triangles[t]);
                // Crossings come back as places in proper. They lead through properIndex to the
                // welded triangle, which selects the component, and from there through FileIndex
                // to the triangle in the file.
                properIndex.push_back(t);
            }
        }
        for (Shell& shell : shells) {
            // Zero means looked for and not found; a shell that was not checked keeps an empty
            // value.
            shell.selfIntersections = 0;
        }
        const Detail::Crossings crossings = Detail::FindCrossings({&welded.points, &proper});
        for (const std::uint32_t flat : crossings.flat) {
            // Triangles with coinciding corners were counted before and are not in proper, so none
            // is counted twice.
            ++shells[components.of[properIndex[flat]]].degenerateTriangles;
        }
        for (const auto& pair : crossings.pairs) {
            const std::uint32_t a = properIndex[pair[0]], b = properIndex[pair[1]];
            const std::uint32_t ca = components.of[a], cb = components.of[b];
            const TrianglePair inFile{welded.FileIndex(a), welded.FileIndex(b)};
            if (ca == cb) {
                if ((*shells[ca].selfIntersections)++ == 0) {
                    shells[ca].firstSelfIntersection = inFile;
                }
                continue;
            }
            // The key has the lower component first, so both orders of a pair reach the same
            // entry, which is created empty at the first meeting.
            ShellRelation& meeting = meetings[{std::min(ca, cb), std::max(ca, cb)}];
            if (meeting.pairs++ == 0) {
                // The triangle of the lower component goes first, in step with the key. The later
                // swap by shell number depends on this.
                meeting.firstPair = ca < cb ? inFile : TrianglePair{inFile.second, inFile.first};
            }
        }
    }

    // Number the shells by area, largest first (the file's order among equals).
    std::vector<std::uint32_t> order(count);
    // order lists the components by rank, and numberOf is its inverse. Areas 5, 20 and 10 give the
    // order 1, 2, 0, so components 0, 1 and 2 become shells 3, 1 and 2.
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return shells[a].area > shells[b].area; });
    std::vector<std::uint32_t> numberOf(count);
    for (std::size_t k = 0; k < count; ++k) {
        numberOf[order[k]] = static_cast<std::uint32_t>(k + 1);
    }
    for (const auto& [key, meeting] : meetings) {
        ShellRelation relation = meeting;
        relation.kind = ShellRelation::Kind::Meet;
        relation.first = numberOf[key.first];
        relation.second = numberOf[key.second];
        // Ranking by area can reverse the order of the components. The triangles are swapped along
        // with the numbers, so that firstPair.first still belongs to relation.first.
        if (relation.first > relation.second) {
            std::swap(relation.first, relation.second);
            std::swap(relation.firstPair.first, relation.firstPair.second);
        }
        result.relations.push_back(relation);
    }
    // A shell apart from another lies inside it when one of its corners does.
    for (std::size_t inner = 0; inner < count; ++inner) {
        for (std::size_t outer = 0; outer < count; ++outer) {
            const auto key = std::make_pair(static_cast<std::uint32_t>(std::min(inner, outer)),
                                            static_cast<std::uint32_t>(std::max(inner, outer)));
            // The outer shell must be closed and oriented, or its winding number would not
            // separate inside from outside. Pairs known to meet are skipped, as one corner cannot
            // speak for a shell that is partly in and partly out.
            if (inner == outer || !shells[outer].Closed() || !shells[outer].Oriented() || meetings.count(key) > 0 ||
                !BoxInside(shells[inner].box, shells[outer].box)) {
                continue;
            }
            const Vector3d probe = PointOf(welded, welded.triangles[members.First(inner)][0]);
            if (std::abs(std::lround(WindingNumber(welded, members, outer, probe))) >= 1) {
                // The inner shell is named first whatever its number, whereas a Meet relation has
                // the lower number first. A shell inside two nested ones gets a relation to each.
                result.relations.push_back(
                    {ShellRelation::Kind::Inside, numberOf[inner], numberOf[outer], 0, {0, 0}});
            }
        }
    }
    // The two kinds were collected separately and in component order; sorting puts all relations
    // in the order of the shell numbers.
    std::sort(result.relations.begin(), result.relations.end(), [](const ShellRelation& a, const ShellRelation& b) {
        return std::tie(a.first, a.second, a.kind) < std::tie(b.first, b.second, b.kind);
    });

    result.shells.resize(count);
    for (std::size_t c = 0; c < count; ++c) {
        shells[c].number = numberOf[c];
        // Shell n is stored at place n - 1, which At relies on.
        result.shells[numberOf[c] - 1] = std::move(shells[c]);
    }
    // Sized for the file's triangles, not the welded ones. Those left out as not finite keep 0.
    result.shellOfTriangle.assign(result.triangles, 0);
    for (std::uint32_t t = 0; t < welded.triangles.size(); ++t) {
        result.shellOfTriangle[welded.FileIndex(t)] = numberOf[components.of[t]];
    }
    return result;
}

} // namespace Kol::Bone
