#pragma once

#include <BoundingBox.h>
#include <MMVector.h>
#include <MStlBase.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Kol::Bone {

using Vector3 = MMVector<double, 3>;
using Box3 = VorSDK::Math::boundingbox<double, 3, Vector3>;

// A pair of triangles that meet where they should not, numbered from 0 in the file's order.
using TrianglePair = std::pair<std::size_t, std::size_t>;

// One shell of a bone file: a connected component of its triangles, joined across shared edges
// (corners welded where they are exactly equal, -0 and 0 alike).
struct Shell {
    std::size_t number = 0;        // from 1: shells are numbered by surface area, largest first
    std::size_t firstTriangle = 0; // the shell's first triangle in the file, from 0
    std::size_t triangles = 0;
    std::size_t vertices = 0;

    // How the surface falls short of a closed, consistently oriented one, edge by edge.
    std::size_t boundaryEdges = 0;      // used by one triangle
    std::size_t overSharedEdges = 0;    // used by more than two
    std::size_t misorientedEdges = 0;   // two triangles that face opposite ways
    std::size_t degenerateTriangles = 0; // two corners at one point (or, once crossings are checked, on one line)
    bool Closed() const { return boundaryEdges == 0 && overSharedEdges == 0; }
    bool Oriented() const { return misorientedEdges == 0; }

    // Pairs of the shell's own triangles that cross or overlap; empty when not checked.
    std::optional<std::size_t> selfIntersections;
    std::optional<TrianglePair> firstSelfIntersection;

    double area = 0.0;   // mm^2
    double volume = 0.0; // mm^3 enclosed, signed: negative when the triangles face inward
    Box3 box;

    // Closed, consistently oriented and enclosing a volume: centroid, axes and moments are those of
    // the solid; otherwise those of the surface (a thin shell of unit thickness).
    bool solid = false;
    Vector3 centroid;
    // Principal axes of inertia, unit vectors, right-handed: the first is the one the shape is most
    // spread along (the long axis of a long bone), each turned so that its largest component is
    // positive (the third then completes the frame). moments: the principal moments of inertia
    // about the axes through the centroid, for unit density (mm^5; mm^4 for a surface).
    std::array<Vector3, 3> axes;
    std::array<double, 3> moments{};
    // The shell's extent along the first axis: its corners project onto the axis between the two
    // ends; length is the distance between them.
    Vector3 axisStart;
    Vector3 axisEnd;
    double length = 0.0;
};

// How two shells lie to each other, when they are not apart.
struct ShellRelation {
    enum class Kind {
        Inside, // shell `first` lies inside shell `second` (an island or a cavity), apart from it
        Meet,   // their triangles cross or touch
    };
    Kind kind;
    std::size_t first;  // shell numbers, from 1
    std::size_t second;
    std::size_t pairs = 0;      // Meet: the number of triangle pairs that meet
    TrianglePair firstPair{0, 0}; // Meet: one of them
};

// What analysing a bone mesh does beyond the plain edge checks and integrals.
class ShellOptions {
public:
    // Test every shell for crossing itself and every pair of shells for meeting (exact, and by far
    // the slowest part); on by default. Without it, selfIntersections stays empty and no Meet
    // relation is found, so nesting is judged without knowing whether the shells meet.
    ShellOptions& Crossings(bool check) {
        crossings = check;
        return *this;
    }
    bool ChecksCrossings() const { return crossings; }

private:
    bool crossings = true;
};

// The shells of a bone mesh (a CT segmentation may hold several bones, islands and cavities) with
// what each one is and how they lie to each other. Describes whatever the file holds: a surface
// that is open, crosses itself or faces inward is described, never refused.
class BoneShells {
public:
    // Throws std::length_error for a mesh of 2^31 corners or more.
    static BoneShells Analyze(const MStlBase& mesh, const ShellOptions& options = {});

    std::size_t triangles = 0;          // in the file
    std::size_t nonFiniteTriangles = 0; // with a corner that is not a finite number: left out
    std::size_t vertices = 0;           // welded corners of the others
    std::vector<Shell> shells;          // by number
    std::vector<ShellRelation> relations;
    bool crossingsChecked = false;

    // The shell number (from 1) of each triangle of the file; 0 for a left-out one.
    std::vector<std::uint32_t> shellOfTriangle;

    // Shell number, from 1; throws std::out_of_range otherwise.
    const Shell& At(std::size_t number) const;
    // The shell with the largest surface (number 1); throws std::out_of_range for a mesh without one.
    const Shell& Main() const { return At(1); }
    // Every shell closed, oriented, enclosing volume and (when checked) crossing nothing.
    bool IsSolid() const;

    // The triangles of some shells of the mesh analysed (numbers from 1), in file order, with the
    // file's number (from 0) of each.
    struct Part {
        std::unique_ptr<MStlBase> mesh;
        std::vector<std::uint32_t> fileTriangles;
    };
    Part Extract(const MStlBase& mesh, const std::vector<std::size_t>& numbers) const;
    // The shells that a closed solid (in the mesh's coordinates) reaches: their surfaces meet
    // (exactly tested, only for shells whose boxes overlap the solid's), or one lies inside the other.
    std::vector<std::size_t> Reached(const MStlBase& mesh, const MStlBase& solid) const;
    // The innermost closed, oriented shell around a point; 0 when no shell holds it.
    std::size_t ShellAt(const MStlBase& mesh, const Vector3& point) const;
};

} // namespace Kol::Bone
