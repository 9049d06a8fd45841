#include "CommandLine.h"

#include "UsageError.h"

#include <QRegularExpression>
#include <QSet>

namespace Kol::Tool {

namespace {
// Taken out of the arguments before parsing (main reads it); declared so that help lists it.
const QCommandLineOption kVerbose(QStringLiteral("verbose"),
                                  QStringLiteral("Show the library's log records."));
// Stands for a negative number while Qt parses the line. U+FDD0 is a noncharacter: no argument
// that a person types holds it.
const QChar kStandIn(0xFDD0);
// Joins the arguments of an option that takes several while Qt parses the line; a noncharacter too.
const QChar kGroupSeparator(0xFDD1);

// "-1", "-0.5", "-.5", "-1,5", "-inf": values, not options.
bool LooksNegativeNumber(const QString& argument) {
    static const QRegularExpression number(QStringLiteral("^-(\\d|\\.\\d|inf$|nan$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return number.match(argument).hasMatch();
}

// The names of the options declared Repeatable. Built on first use: the options are defined
// at namespace scope in several files.
QSet<QString>& RepeatableNames() {
    static QSet<QString> names;
    return names;
}

} // namespace

QCommandLineOption CommandLine::Repeatable(QCommandLineOption option) {
    for (const QString& name : option.names()) {
        RepeatableNames().insert(name);
    }
    return option;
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
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        optionsEnded = optionsEnded || argument == QLatin1String("--");
        const QString name = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument.mid(1);
        const auto group = command.valueCounts.find(name);
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && group != command.valueCounts.end()) {
            if (i + group->second >= arguments.size()) {
                throw UsageError(QStringLiteral("%1: --%2 takes %3 arguments")
                                     .arg(command.name, group->first)
                                     .arg(group->second));
            }
            full << QStringLiteral("--%1=%2").arg(
                group->first, arguments.mid(i + 1, group->second).join(kGroupSeparator));
            i += group->second;
        } else if (!optionsEnded && LooksNegativeNumber(argument)) {
            full << QString(kStandIn) + QString::number(negativeNumbers.size());
            negativeNumbers << argument;
        } else {
            full << argument;
        }
    }
    if (!parser.parse(full)) {
        throw UsageError(QStringLiteral("%1: %2").arg(command.name, parser.errorText()));
    }
    // The last of two values would win silently: which one was meant is the user's to say.
    QSet<QString> checked;
    for (const QString& name : parser.optionNames()) {
        if (checked.contains(name) || RepeatableNames().contains(name) || command.repeatable.count(name) > 0) {
            continue;
        }
        checked.insert(name);
        const QStringList values = parser.values(name);
        if (values.size() > 1) {
            throw UsageError(
                QStringLiteral("%1: %2%3 is given %4 times (%5); give it once")
                    .arg(command.name, name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name)
                    .arg(values.size())
                    .arg(Restored(values).join(QStringLiteral(", "))));
        }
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

QStringList CommandLine::Group(const QCommandLineOption& option) const {
    return parser.value(option).split(kGroupSeparator);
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
