/*
 * Builds the what() text as "path: message", encoded as UTF-8 by toStdString.
 */
#include "MeshFileError.h"

namespace Kol::Tool {

MeshFileError::MeshFileError(const QString& path, const QString& message)
    : std::runtime_error((path + QLatin1String(": ") + message).toStdString()) {}

} // namespace Kol::Tool
