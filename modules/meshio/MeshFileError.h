#pragma once

#include <QString>

#include <stdexcept>

namespace Kol::MeshIO {

// A mesh file that cannot be read or written; what() names the file and what is wrong, with the
// line for text formats.
class MeshFileError : public std::runtime_error {
public:
    MeshFileError(const QString& path, const QString& message);
};

} // namespace Kol::MeshIO
