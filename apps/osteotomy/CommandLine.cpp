#include "CommandLine.h"

#include "UsageError.h"

namespace Kol::Tool {

namespace {
// Taken out of the arguments before parsing (main reads it); declared so that help lists it.
const QCommandLineOption kVerbose(QStringLiteral("verbose"),
                                  QStringLiteral("Show the library's log records."));
} // namespace

CommandLine::CommandLine(const Command& command, const QStringList& arguments)
    : command(command) {
    parser.setApplicationDescription(command.summary);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(kVerbose);
    parser.addOption(help);
    if (command.declare) {
        command.declare(parser);
    }
    QStringList full{QStringLiteral("osteotomy ") + command.name};
    full << arguments;
    if (!parser.parse(full)) {
        throw UsageError(QStringLiteral("%1: %2").arg(command.name, parser.errorText()));
    }
}

QString CommandLine::HelpText() const {
    // Qt's usage line names the program by its path; name the command instead.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: osteotomy %1 %2 [options]").arg(command.name, command.synopsis));
    return text;
}

QStringList CommandLine::Positional(int least, int most) const {
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < least) {
        throw UsageError(QStringLiteral("%1: missing arguments; usage: osteotomy %1 %2")
                             .arg(command.name, command.synopsis));
    }
    if (positional.size() > most) {
        throw UsageError(
            QStringLiteral("%1: unexpected argument \"%2\"").arg(command.name, positional[most]));
    }
    return positional;
}

QString CommandLine::Required(const QCommandLineOption& option) const {
    if (!parser.isSet(option)) {
        throw UsageError(QStringLiteral("%1: --%2 is required").arg(command.name, option.names().last()));
    }
    return parser.value(option);
}

std::optional<QString> CommandLine::Optional(const QCommandLineOption& option) const {
    return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
}

} // namespace Kol::Tool
