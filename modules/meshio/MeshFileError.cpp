/*
 * Joins path and message into the one text that what() returns.
 */
#include "MeshFileError.h"

namespace Kol::MeshIO {

MeshFileError::MeshFileError(const QString& path, const QString& message)
    : std::runtime_error((path + QLatin1String(": ") + message).toStdString()) {}

} // namespace Kol::MeshIO
