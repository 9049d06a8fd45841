#include "CommandLine.h"

#include "UsageError.h"

#include <QRegularExpression>

#include <map>

namespace Kol::Tool {

namespace {
// Taken out of the arguments before parsing (main reads it); declared so that help lists it.
const QCommandLineOption kVerbose(QStringLiteral("verbose"),
                                  QStringLiteral("Show the library's log records."));
// Stands for a negative number while Qt parses the line. U+FDD0 is a noncharacter: no argument
// that a person types holds it.
const QChar kStandIn(0xFDD0);

// "-1", "-0.5", "-.5", "-1,5", "-inf": values, not options.
bool LooksNegativeNumber(const QString& argument) {
    static const QRegularExpression number(QStringLiteral("^-(\\d|\\.\\d|inf$|nan$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return number.match(argument).hasMatch();
}

} // namespace

QStringList CommandLine::JoinedValues(const QStringList& arguments) const {
    // Options that take several arguments, by every name they go by.
    std::map<QString, int> counts;
    for (const QCommandLineOption& option : command.severalValued) {
        const int words = option.valueName().simplified().count(QLatin1Char(' ')) + 1;
        if (words > 1) {
            for (const QString& name : option.names()) {
                counts[QStringLiteral("--") + name] = words;
                counts[QStringLiteral("-") + name] = words;
            }
        }
    }
    QStringList joined;
    for (int i = 0; i < arguments.size(); ++i) {
        joined << arguments[i];
        if (arguments[i] == QLatin1String("--")) {
            joined << arguments.mid(i + 1);
            break;
        }
        const auto found = counts.find(arguments[i]);
        if (found != counts.end()) {
            if (i + found->second >= arguments.size()) {
                throw UsageError(QStringLiteral("%1: %2 takes %3 values")
                                     .arg(command.name, arguments[i])
                                     .arg(found->second));
            }
            joined << arguments.mid(i + 1, found->second).join(QLatin1Char(' '));
            i += found->second;
        }
    }
    return joined;
}

CommandLine::CommandLine(const Command& command, const QStringList& arguments)
    : command(command) {
    parser.setApplicationDescription(command.summary);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(kVerbose);
    parser.addOption(help);
    if (command.declare) {
        command.declare(parser);
    }
    // Qt reads every argument that starts with a dash as an option: negative numbers are handed to
    // it as stand-ins and given back as they were typed.
    QStringList full{QStringLiteral("osteotomy ") + command.name};
    bool optionsEnded = false;
    for (const QString& argument : JoinedValues(arguments)) {
        optionsEnded = optionsEnded || argument == QLatin1String("--");
        if (!optionsEnded && LooksNegativeNumber(argument)) {
            full << QString(kStandIn) + QString::number(negativeNumbers.size());
            negativeNumbers << argument;
        } else {
            full << argument;
        }
    }
    if (!parser.parse(full)) {
        throw UsageError(QStringLiteral("%1: %2").arg(command.name, parser.errorText()));
    }
}

QString CommandLine::Restored(const QString& value) const {
    if (value.startsWith(kStandIn)) {
        bool ok = false;
        const int index = value.midRef(1).toInt(&ok);
        if (ok && index >= 0 && index < negativeNumbers.size()) {
            return negativeNumbers[index];
        }
    }
    return value;
}

QStringList CommandLine::Restored(const QStringList& values) const {
    QStringList restored;
    restored.reserve(values.size());
    for (const QString& value : values) {
        restored << Restored(value);
    }
    return restored;
}

QString CommandLine::Value(const QCommandLineOption& option) const {
    return Restored(parser.value(option));
}

QStringList CommandLine::Values(const QCommandLineOption& option) const {
    return Restored(parser.values(option));
}

QString CommandLine::HelpText() const {
    // Qt's usage line names the program by its path; name the command instead.
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: osteotomy %1 %2 [options]").arg(command.name, command.synopsis));
    return text;
}

QStringList CommandLine::Positional(int least, int most) const {
    const QStringList positional = Restored(parser.positionalArguments());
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
    return Value(option);
}

std::optional<QString> CommandLine::Optional(const QCommandLineOption& option) const {
    return parser.isSet(option) ? std::optional<QString>(Value(option)) : std::nullopt;
}

} // namespace Kol::Tool
