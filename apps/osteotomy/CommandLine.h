#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>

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
    // Options that take several arguments ("--plane POINT NORMAL": {"plane", 2}); read them with
    // CommandLine::Group.
    std::map<QString, int> valueCounts = {};
    // Options of one value that this command takes more than once (cut's --index: several osteotomies).
    std::set<QString> repeatable = {};
};

// The parsed command line of one subcommand. Throws UsageError for unknown options, an option of
// one value given twice, missing required options and a wrong number of arguments. Arguments that
// read as negative numbers ("-1", "-0.5") are values, never options.
class CommandLine {
public:
    CommandLine(const Command& command, const QStringList& arguments);

    // Declares an option that takes a value and may be given more than once (--handler); every other
    // option that takes a value is given at most once. Returns the option, for a definition.
    static QCommandLineOption Repeatable(QCommandLineOption option);

    bool WantsHelp() const { return parser.isSet(help); }
    QString HelpText() const;

    // The positional arguments, whose count must lie within the bounds.
    QStringList Positional(int least, int most) const;
    QString Required(const QCommandLineOption& option) const;
    std::optional<QString> Optional(const QCommandLineOption& option) const;
    QString Value(const QCommandLineOption& option) const;
    QStringList Values(const QCommandLineOption& option) const;
    // The arguments of an option that takes several (Command::valueCounts), as typed.
    QStringList Group(const QCommandLineOption& option) const;
    bool IsSet(const QCommandLineOption& option) const { return parser.isSet(option); }

private:
    QString Restored(const QString& value) const;
    QStringList Restored(const QStringList& values) const;

    const Command& command;
    QCommandLineParser parser;
    QStringList negativeNumbers; // as typed, in the order of their stand-ins
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
};

} // namespace Kol::Tool
