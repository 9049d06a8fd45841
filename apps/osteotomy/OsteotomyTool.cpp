/*
 * Turns one command line into output and an exit status. The overload with raw bytes first makes
 * sure that the arguments survived their conversion to text, then calls the other one. That one
 * answers help and version requests itself, and otherwise finds the command by name, parses the
 * rest with CommandLine and runs it. Failures travel as exceptions to the handlers at the end,
 * where Fail prints the message and returns the status.
 */
#include "OsteotomyTool.h"

#include "CommandList.h"
#include "Console.h"
#include "PlainErrors.h"
#include "UsageError.h"
#include <Exceptions.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>

#include <algorithm>

namespace Kol::Tool {

namespace {

QString OverallHelp() {
    QString text = QStringLiteral("Usage: osteotomy <command> [options]\n"
                                  "Make, inspect, edit and convert osteotomy plan files.\n\nCommands:\n");
    for (const Command& command : Commands::All()) {
        text += QStringLiteral("  %1 %2\n      %3\n").arg(command.name, command.synopsis, command.summary);
    }
    text += QStringLiteral(
        "\nWithout a command, osteotomy prints this help. 'osteotomy <command> --help' lists a "
        "command's options.\n"
        "Options: -h, --help; -v, --version; --verbose (the library's log records).\n"
        "Exit status: 0 success, 1 bad input or a file error, 2 wrong usage.\n");
    return text;
}

// command: the subcommand whose help a usage error points at; empty before one is known.
int Fail(int code, const QString& message, const QString& command = {}) {
    // Flushed first so that output already produced appears before the error when both streams go
    // to the same terminal.
    Console::Out().flush();
    Console::Err() << "osteotomy: " << message << "\n";
    if (code == OsteotomyTool::WrongUsage) {
        // With the command "show" this reads "Try 'osteotomy show --help'."; with none it reads
        // "Try 'osteotomy --help'."
        Console::Err() << "Try 'osteotomy " << (command.isEmpty() ? QString() : command + QLatin1Char(' '))
                       << "--help'.\n";
    }
    Console::Err().flush();
    return code;
}

// Bytes for a message: printable ASCII as it is, everything else as \xHH (the shell's $'...' form).
QString Escaped(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes) {
        // Plain char may be signed; the cast keeps byte E9 at 233, so it prints as \xE9 and not as
        // a sign-extended number.
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7f ? QString(QLatin1Char(c)) : QString::asprintf("\\x%02X", byte);
    }
    return text;
}

} // namespace

int OsteotomyTool::Run(const QStringList& arguments, const QList<QByteArray>& bytes) {
    for (int i = 0; i < arguments.size() && i < bytes.size(); ++i) {
        // Encoding the text again has to give back the original bytes. A byte that could not be
        // decoded was replaced on the way in, so the result differs, and a file name built from it
        // would point elsewhere.
        if (QFile::encodeName(arguments[i]) != bytes[i]) {
            return Fail(
                BadInput,
                QStringLiteral("\"%1\": not text in this system's encoding (%2): no file or handler can "
                               "be named by it exactly; rename the file, or give the handler a name in "
                               "that encoding")
                    .arg(Escaped(bytes[i]), QString::fromLatin1(QTextCodec::codecForLocale()->name())));
        }
    }
    return Run(arguments);
}

int OsteotomyTool::Run(const QStringList& arguments) {
    // Declared outside the try block so that the handlers can read it. It stays empty until the
    // lookup succeeds, so an unknown command points to the general help.
    QString command;
    try {
        QStringList rest = arguments;
        // Removed wherever it stands, before or after the command, so that it is neither taken for
        // the command nor passed on to it.
        rest.removeAll(QStringLiteral("--verbose"));
        // A bare `osteotomy` explains itself and writes nothing.
        const QString first = rest.isEmpty() ? QStringLiteral("--help") : rest.takeFirst();
        if (first == QLatin1String("-h") || first == QLatin1String("--help") ||
            first == QLatin1String("help")) {
            Console::Out() << OverallHelp();
            return Success;
        }
        if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
            Console::Out() << "osteotomy " << QCoreApplication::applicationVersion() << "\n";
            return Success;
        }
        const auto& commands = Commands::All();
        const auto found = std::find_if(commands.begin(), commands.end(),
                                        [&](const Command& command) { return command.name == first; });
        if (found == commands.end()) {
            // A leading dash changes only the wording; both cases end as wrong usage.
            throw UsageError(first.startsWith(QLatin1Char('-'))
                                 ? QStringLiteral("unknown option \"%1\"").arg(first)
                                 : QStringLiteral("unknown command \"%1\"").arg(first));
        }
        command = found->name;
        CommandLine line(*found, rest);
        if (line.WantsHelp()) {
            Console::Out() << line.HelpText();
            return Success;
        }
        found->run(line);
        Console::Out().flush();
        return Success;
    } catch (const UsageError& error) {
        // The first matching handler wins, so this one stands ahead of the broad std::exception
        // handler, which would report BadInput and give no hint about the help.
        return Fail(WrongUsage, QString::fromStdString(error.what()), command);
    } catch (const Orba::Exceptions::IException& error) {
        return Fail(BadInput, error.What());
    } catch (const std::exception& error) {
        return Fail(BadInput, PlainErrors::Describe(error));
    }
}

} // namespace Kol::Tool
