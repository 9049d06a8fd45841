// Includes the geometry library (CGAL): its exact predicates decide which triangles of a bone meet.

#include "ShellCrossings.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>

namespace Kol::Bone::Detail {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::uint32_t,
                                                       CGAL::Box_intersection_d::ID_FROM_BOX_ADDRESS>;

// Tells whether two triangles cross, choosing the test by how many corner indices they share. It
// refers to the input's triangles, so the input must outlive it, but owns its points. Flat
// triangles must be kept out, as FindCrossings does: the predicates need triangles with a plane of
// their own.
class PairTest {
public:
    explicit PairTest(const CrossingInput& input, std::vector<Point> points)
        : triangles(*input.triangles)
        , points(std::move(points)) {}

    // Whether two triangles meet beyond what they share: nothing, a corner or an edge.
    bool Meet(std::uint32_t a, std::uint32_t b) const {
        const auto& s = triangles[a];
        const auto& t = triangles[b];
        // Corners are matched by index, not position, so two corners at one place under different
        // indices count as a meeting. si and ti are read only when exactly one corner is shared.
        int shared = 0;
        int si = -1, ti = -1;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                if (s[i] == t[j]) {
                    ++shared;
                    si = i;
                    ti = j;
                }
            }
        }
        const auto p = [this](std::uint32_t v) -> const Point& { return points[v]; };
        if (shared == 3) {
            return true; // the same triangle twice
        }
        if (shared == 2) {
            // The corners that are not shared: the triangles overlap when they lie in one plane on
            // the same side of the shared edge.
            std::uint32_t r = 0, q = 0, e0 = 0, e1 = 0;
            // For (0, 1, 2) and (1, 0, 3) this gives the shared edge e0 = 0, e1 = 1 and the free
            // corners r = 2, q = 3.
            int found = 0;
            for (int i = 0; i < 3; ++i) {
                if (s[i] != t[0] && s[i] != t[1] && s[i] != t[2]) {
                    r = s[i];
                } else {
                    (found++ == 0 ? e0 : e1) = s[i];
                }
                if (t[i] != s[0] && t[i] != s[1] && t[i] != s[2]) {
                    q = t[i];
                }
            }
            // coplanar has to come first, as coplanar_orientation is defined only for points in
            // one plane. POSITIVE means that r and q lie on the same side of the edge; a flat
            // continuation across it is not a crossing.
            return CGAL::coplanar(p(e0), p(e1), p(r), p(q)) &&
                   CGAL::coplanar_orientation(p(e0), p(e1), p(r), p(q)) == CGAL::POSITIVE;
        }
        const Kernel::Triangle_3 ts(p(s[0]), p(s[1]), p(s[2]));
        const Kernel::Triangle_3 tt(p(t[0]), p(t[1]), p(t[2]));
        if (shared == 1) {
            // They meet beyond the shared corner when the edge opposite it in one reaches the other.
            const Kernel::Segment_3 os(p(s[(si + 1) % 3]), p(s[(si + 2) % 3]));
            const Kernel::Segment_3 ot(p(t[(ti + 1) % 3]), p(t[(ti + 2) % 3]));
            // Both directions are needed: when a small triangle lies inside a large one and shares
            // its corner, the small one's opposite edge reaches the large one, but not the other
            // way round.
            return CGAL::do_intersect(ts, ot) || CGAL::do_intersect(tt, os);
        }
        return CGAL::do_intersect(ts, tt);
    }

    const std::vector<std::array<std::uint32_t, 3>>& triangles;
    std::vector<Point> points;
};

} // namespace

Crossings FindCrossings(const CrossingInput& input) {
    std::vector<Point> points;
    points.reserve(input.points->size());
    for (const auto& c : *input.points) {
        points.emplace_back(c[0], c[1], c[2]);
    }
    Crossings result;
    std::vector<Box> boxes;
    boxes.reserve(input.triangles->size());
    for (std::uint32_t t = 0; t < input.triangles->size(); ++t) {
        const auto& corner = (*input.triangles)[t];
        const Point &a = points[corner[0]], &b = points[corner[1]], &c = points[corner[2]];
        // An exact test, which also catches a triangle that names one corner twice. Flat triangles
        // are reported in flat and take no part in the pairs.
        if (CGAL::collinear(a, b, c)) {
            result.flat.push_back(t);
            continue;
        }
        boxes.emplace_back(a.bbox() + b.bbox() + c.bbox(), t);
    }
    // Taken once boxes has stopped growing, as growth would move the boxes. The search reorders
    // its input, and a box is identified by its address, so pointers are sorted while the boxes
    // stay in place.
    std::vector<const Box*> pointers;
    pointers.reserve(boxes.size());
    for (const Box& box : boxes) {
        pointers.push_back(&box);
    }
    const PairTest test(input, std::move(points));
    CGAL::box_self_intersection_d<CGAL::Sequential_tag>(
        pointers.begin(), pointers.end(),
        [&](const Box* a, const Box* b) {
            // Overlapping boxes only make a pair a candidate; neighbours in the surface overlap as
            // well, and Meet sorts them out.
            if (test.Meet(a->info(), b->info())) {
                result.pairs.push_back({std::min(a->info(), b->info()), std::max(a->info(), b->info())});
            }
        },
        std::ptrdiff_t(2000));
    // The search reports pairs in no useful order; with the lower index first in each pair,
    // sorting makes the list the same for the same input.
    std::sort(result.pairs.begin(), result.pairs.end());
    return result;
}

} // namespace Kol::Bone::Detail
