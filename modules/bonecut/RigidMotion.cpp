/*
 * Builds rigid motions, chains them, and moves points and whole meshes by them. Rotation and
 * Translation make R a rotation by construction, while FromMatrix takes it as given and has to
 * test it; all three refuse numbers that are not finite. Motions and moved points stay in double
 * precision, and rounding to single precision happens at the end of the mesh's Apply. Chaining
 * motions with Then before moving a mesh therefore rounds its corners once instead of once per
 * motion.
 */
#include "RigidMotion.h"

#include <QString>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Kol::Bone {

namespace {

constexpr double kPi = 3.14159265358979323846;

bool Finite(const MMVector<double, 3>& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// cos and sin of an angle in degrees; exact at multiples of 90 degrees, where a plan rotates by
// quarter turns and expects whole numbers back.
std::pair<double, double> CosSin(double degrees) {
    const double turns = degrees / 90.0;
    if (turns == std::round(turns) && std::abs(turns) < 1e15) {
        // 450 degrees is 5 quarter turns and 5 % 4 = 1, so (0, 1). The remainder keeps its sign in
        // C++: -90 degrees gives -1, which adding 4 takes to index 3, so (0, -1). The limit of
        // 1e15 above keeps this cast in range.
        const long long quarter = static_cast<long long>(std::round(turns)) % 4;
        static const double cosines[4] = {1.0, 0.0, -1.0, 0.0};
        static const double sines[4] = {0.0, 1.0, 0.0, -1.0};
        const auto k = static_cast<std::size_t>((quarter + 4) % 4);
        return {cosines[k], sines[k]};
    }
    const double radians = degrees * kPi / 180.0;
    return {std::cos(radians), std::sin(radians)};
}

} // namespace

RigidMotion RigidMotion::Rotation(const Point& point, const Point& direction, double degrees) {
    if (!Finite(point) || !Finite(direction) || !std::isfinite(degrees)) {
        throw std::invalid_argument("a rotation needs a finite point, direction and angle");
    }
    const double length =
        std::sqrt(direction.x() * direction.x() + direction.y() * direction.y() + direction.z() * direction.z());
    // A direction so short that its squares underflow to 0 is refused here as well.
    if (!(length > 0.0)) {
        throw std::invalid_argument("the axis direction is zero");
    }
    const double ux = direction.x() / length, uy = direction.y() / length, uz = direction.z() / length;
    const auto [c, s] = CosSin(degrees);
    const double k = 1.0 - c;
    RigidMotion motion;
    // Rodrigues' formula, which needs the axis at unit length. A quarter turn about +z has c = 0,
    // s = 1 and k = 1, which gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1) and takes +x to +y.
    motion.r = {{{c + ux * ux * k, ux * uy * k - uz * s, ux * uz * k + uy * s},
                 {uy * ux * k + uz * s, c + uy * uy * k, uy * uz * k - ux * s},
                 {uz * ux * k - uy * s, uz * uy * k + ux * s, c + uz * uz * k}}};
    // About the point: p -> R (p - point) + point.
    for (std::size_t i = 0; i < 3; ++i) {
        // Chosen so that the point stays put: for that quarter turn about (2, 0, 0), R takes the
        // point to (0, 2, 0), so t is (2, -2, 0).
        motion.t[i] = point[i] - (motion.r[i][0] * point.x() + motion.r[i][1] * point.y() +
                                  motion.r[i][2] * point.z());
    }
    return motion;
}

RigidMotion RigidMotion::Translation(const Point& offset) {
    if (!Finite(offset)) {
        throw std::invalid_argument("the offset is not finite");
    }
    RigidMotion motion;
    motion.t = {offset.x(), offset.y(), offset.z()};
    return motion;
}

RigidMotion RigidMotion::FromMatrix(const std::array<double, 16>& rows) {
    for (const double value : rows) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument("the matrix holds a number that is not finite");
        }
    }
    // Compared exactly: a matrix laid out for row vectors, with its offset in the last row, is
    // refused instead of losing the offset.
    if (rows[12] != 0.0 || rows[13] != 0.0 || rows[14] != 0.0 || rows[15] != 1.0) {
        throw std::invalid_argument("the last row of the matrix must be 0 0 0 1");
    }
    RigidMotion motion;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            motion.r[i][j] = rows[4 * i + j];
        }
        motion.t[i] = rows[4 * i + 3];
    }
    // R R^T = I and det R = +1: no scaling, shear or reflection.
    double worst = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            double dot = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                dot += motion.r[i][k] * motion.r[j][k];
            }
            // The largest deviation of an entry of R R^T from the identity: scaling by 1.001 puts
            // 1.002001 on the diagonal, so worst is 0.002001. A matrix that passes is kept as
            // given, not made orthonormal again.
            worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
        }
    }
    const auto& m = motion.r;
    const double determinant = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (worst > 1e-9) {
        throw std::invalid_argument(QStringLiteral("the upper left 3x3 part of the matrix is not a rotation "
                                                   "(its rows are off orthonormal by %1); a rigid move "
                                                   "neither scales nor shears")
                                        .arg(worst, 0, 'g', 3)
                                        .toStdString());
    }
    // The rows are orthonormal to 1e-9 by now, so the determinant is close to +1 or -1 and its
    // sign is enough to tell a mirror such as diag(1, 1, -1).
    if (determinant < 0.0) {
        throw std::invalid_argument("the matrix mirrors: its determinant is -1; a rigid move keeps handedness");
    }
    return motion;
}

// The later motion multiplies from the left: R = next.R R and t = next.R t + next.t. Order
// matters: an offset of (1, 0, 0), then a quarter turn about the z axis, has t = (0, 1, 0); the
// other way round, t stays (1, 0, 0).
RigidMotion RigidMotion::Then(const RigidMotion& next) const {
    RigidMotion combined;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            combined.r[i][j] = next.r[i][0] * r[0][j] + next.r[i][1] * r[1][j] + next.r[i][2] * r[2][j];
        }
        combined.t[i] = next.r[i][0] * t[0] + next.r[i][1] * t[1] + next.r[i][2] * t[2] + next.t[i];
    }
    return combined;
}

RigidMotion::Point RigidMotion::Apply(const Point& p) const {
    Point moved;
    for (std::size_t i = 0; i < 3; ++i) {
        moved[i] = r[i][0] * p.x() + r[i][1] * p.y() + r[i][2] * p.z() + t[i];
    }
    return moved;
}

// The same layout that FromMatrix reads, with the offset in the last column.
std::array<double, 16> RigidMotion::Matrix() const {
    return {r[0][0], r[0][1], r[0][2], t[0], r[1][0], r[1][1], r[1][2], t[1],
            r[2][0], r[2][1], r[2][2], t[2], 0.0,     0.0,     0.0,     1.0};
}

std::unique_ptr<MStlBase> RigidMotion::Apply(const MStlBase& mesh) const {
    // Works on a copy of the corners. Equal corners go through the same arithmetic and stay equal,
    // so triangles that shared a corner still do.
    std::vector<float> soup = MStlHybrid::Soup(*mesh.hybrid).Data();
    for (std::size_t i = 0; i + 2 < soup.size(); i += 3) {
        const Point moved = Apply(Point(soup[i], soup[i + 1], soup[i + 2]));
        constexpr double most = std::numeric_limits<float>::max();
        // Tested before the casts below, and negated so that a NaN coordinate throws too.
        if (!(std::abs(moved.x()) <= most && std::abs(moved.y()) <= most && std::abs(moved.z()) <= most)) {
            // The message counts from 1: i = 12 is corner 12 % 9 / 3 + 1 = 2 of triangle 12 / 9 +
            // 1 = 2.
            throw std::out_of_range(QStringLiteral("corner %1 of triangle %2 moves to (%3, %4, %5), beyond what "
                                                   "single precision holds (at most %6 in magnitude)")
                                        .arg(i % 9 / 3 + 1)
                                        .arg(i / 9 + 1)
                                        .arg(moved.x(), 0, 'g', 9)
                                        .arg(moved.y(), 0, 'g', 9)
                                        .arg(moved.z(), 0, 'g', 9)
                                        .arg(most, 0, 'g', 9)
                                        .toStdString());
        }
        soup[i] = static_cast<float>(moved.x());
        soup[i + 1] = static_cast<float>(moved.y());
        soup[i + 2] = static_cast<float>(moved.z());
    }
    auto result = std::make_unique<MStlBase>();
    result->hybrid->SetStandardData(std::move(soup));
    return result;
}

} // namespace Kol::Bone
