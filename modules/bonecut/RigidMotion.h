#pragma once

#include <MMVector.h>
#include <MStlBase.h>

#include <array>
#include <memory>

namespace Kol::Bone {

// A rigid motion of space in double precision: p -> R p + t, with R a rotation (orthonormal,
// determinant +1). The default is the identity.
class RigidMotion {
public:
    using Point = MMVector<double, 3>;

    // Right-handed rotation by `degrees` about the line through `point` along `direction`; quarter
    // turns are exact. Throws std::invalid_argument for a zero or non-finite direction, point or
    // angle.
    static RigidMotion Rotation(const Point& point, const Point& direction, double degrees);
    // Throws std::invalid_argument for an offset that is not finite.
    static RigidMotion Translation(const Point& offset);
    // A 4x4 matrix row by row, acting on columns (x, y, z, 1). Throws std::invalid_argument,
    // saying why in plain words, for a matrix that is no rigid motion: a number that is not finite,
    // a last row other than 0 0 0 1, or an upper left 3x3 part that is not a rotation to within
    // 1e-9 (a scaling, shear or reflection).
    static RigidMotion FromMatrix(const std::array<double, 16>& rows);

    // This motion, then `next`.
    RigidMotion Then(const RigidMotion& next) const;
    Point Apply(const Point& p) const;
    // The motion's 4x4 matrix row by row.
    std::array<double, 16> Matrix() const;
    // Every corner moved in double precision, then stored in single precision as mesh files hold it.
    // Throws std::out_of_range for a corner moved beyond what single precision holds.
    std::unique_ptr<MStlBase> Apply(const MStlBase& mesh) const;

private:
    std::array<std::array<double, 3>, 3> r{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    std::array<double, 3> t{0.0, 0.0, 0.0};
};

} // namespace Kol::Bone
