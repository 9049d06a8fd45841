/*
 * Composes the what() text once at construction and keeps its parts for separate access.
 */
#include "ProjectFileError.h"

namespace Tavmir::SAX {

namespace {
std::string Compose(const QString& file, int line, int column, const QString& message) {
    QString text = file;
    if (line > 0) {
        text += QStringLiteral(":%1:%2").arg(line).arg(column);
    }
    return (text + QStringLiteral(": ") + message).toStdString();
}
} // namespace

// The base is initialised first, so Compose reads the strings before they are moved.
ProjectFileError::ProjectFileError(QString file, int line, int column, QString message)
    : std::runtime_error(Compose(file, line, column, message))
    , file(std::move(file))
    , line(line)
    , column(column)
    , message(std::move(message)) {}

ProjectFileError::~ProjectFileError() = default;

} // namespace Tavmir::SAX
