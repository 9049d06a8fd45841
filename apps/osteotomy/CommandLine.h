#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Kol::Tool {

class CommandLine;

// One subcommand: its name, argument synopsis, one-line summary, what it does and the options it
// declares.
struct Command {
    QString name;
    QString synopsis;
    QString summary;
    std::function<void(CommandLine&)> run;
    std::function<void(QCommandLineParser&)> declare;
    // Declared options that take several arguments: as many as their value name has words.
    QList<QCommandLineOption> severalValued{};
};

// The parsed command line of one subcommand. Throws UsageError for unknown options, missing
// required options and a wrong number of arguments. Arguments that read as negative numbers
// ("-1", "-0.5") are values, never options. An option of the command's severalValued takes as
// many arguments as its value name has words ("POINT DIRECTION": two); Values gives each
// occurrence's arguments joined by one space.
class CommandLine {
public:
    CommandLine(const Command& command, const QStringList& arguments);

    bool WantsHelp() const { return parser.isSet(help); }
    QString HelpText() const;

    // The positional arguments, whose count must lie within the bounds.
    QStringList Positional(int least, int most) const;
    QString Required(const QCommandLineOption& option) const;
    std::optional<QString> Optional(const QCommandLineOption& option) const;
    QString Value(const QCommandLineOption& option) const;
    QStringList Values(const QCommandLineOption& option) const;
    bool IsSet(const QCommandLineOption& option) const { return parser.isSet(option); }
    // The names of the options given, in the order given, once per occurrence.
    QStringList OptionOrder() const { return parser.optionNames(); }

private:
    // The arguments with the values of each several-valued option joined into one.
    QStringList JoinedValues(const QStringList& arguments) const;
    QString Restored(const QString& value) const;
    QStringList Restored(const QStringList& values) const;

    const Command& command;
    QCommandLineParser parser;
    QStringList negativeNumbers; // as typed, in the order of their stand-ins
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
};

} // namespace Kol::Tool
