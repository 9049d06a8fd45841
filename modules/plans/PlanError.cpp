/*
 * Formats what() as UTF-8 in the base initialiser, before the path is moved away.
 */
#include "PlanError.h"

#include <utility>

namespace Kol::Plans {

PlanError::PlanError(Reason reason, QString path, const QString& message)
    : std::runtime_error(QStringLiteral("%1: %2").arg(path, message).toStdString())
    , reason(reason)
    , path(std::move(path)) {}

} // namespace Kol::Plans
