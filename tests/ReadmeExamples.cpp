// The README as a test: every fenced block with lines "$ osteotomy ..." is a session. Its commands
// run in order, through the shell, in one scratch folder (with the built tool first on PATH), and
// what each prints (standard output and error together) must be the lines that follow it, word for
// word; a line "(exit N)" after them gives the exit status (0 when there is none).
//
//   readme_examples README.md path/to/osteotomy
//
// Prints each difference with its README line and exits 1 when there is one.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <vector>

namespace {

struct Example {
    int line = 0; // of the command in the README, from 1
    QString command;
    QStringList output;
    int exitCode = 0;
};

const QString kPrompt = QStringLiteral("$ ");

QString TrimmedRight(QString line) {
    while (!line.isEmpty() && line.back().isSpace()) {
        line.chop(1);
    }
    return line;
}

// The examples in README order.
std::vector<Example> Examples(const QStringList& lines) {
    static const QRegularExpression fence(QStringLiteral("^```"));
    static const QRegularExpression exit(QStringLiteral("^\\(exit (\\d+)\\)$"));
    std::vector<Example> examples;
    for (int i = 0; i < lines.size(); ++i) {
        if (!fence.match(lines[i]).hasMatch()) {
            continue;
        }
        int end = i + 1;
        while (end < lines.size() && !fence.match(lines[end]).hasMatch()) {
            ++end;
        }
        const bool session = end > i + 1 && lines[i + 1].startsWith(kPrompt + QStringLiteral("osteotomy"));
        for (int k = i + 1; session && k < end; ++k) {
            const QString line = TrimmedRight(lines[k]);
            if (line.startsWith(kPrompt)) {
                examples.push_back({k + 1, line.mid(kPrompt.size()), {}, 0});
            } else if (const auto match = exit.match(line); match.hasMatch()) {
                examples.back().exitCode = match.captured(1).toInt();
            } else {
                examples.back().output << line;
            }
        }
        i = end;
    }
    return examples;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        out << "usage: readme_examples README.md path/to/osteotomy\n";
        return 2;
    }
    QFile readme(arguments[1]);
    if (!readme.open(QIODevice::ReadOnly | QIODevice::Text)) {
        out << arguments[1] << ": cannot be read\n";
        return 1;
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    const std::vector<Example> examples = Examples(lines);
    if (examples.empty()) {
        out << arguments[1] << ": holds no \"$ osteotomy\" example\n";
        return 1;
    }

    QTemporaryDir scratch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QFileInfo(arguments[2]).absolutePath() + QLatin1Char(':') +
                                                   environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    int failed = 0;
    for (const Example& example : examples) {
        QProcess shell;
        shell.setWorkingDirectory(scratch.path());
        shell.setProcessEnvironment(environment);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), example.command});
        shell.closeWriteChannel();
        if (!shell.waitForFinished(120000)) {
            shell.kill();
            shell.waitForFinished();
        }
        QStringList printed = QString::fromUtf8(shell.readAll()).split(QLatin1Char('\n'));
        if (!printed.isEmpty() && printed.back().isEmpty()) {
            printed.removeLast();
        }
        for (QString& line : printed) {
            line = TrimmedRight(line);
        }
        const int exitCode = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
        if (printed == example.output && exitCode == example.exitCode) {
            continue;
        }
        ++failed;
        out << arguments[1] << ":" << example.line << ": $ " << example.command << "\n";
        if (exitCode != example.exitCode) {
            out << "  exit " << exitCode << ", the README says " << example.exitCode << "\n";
        }
        if (printed != example.output) {
            out << "  the README says:\n";
            for (const QString& line : example.output) {
                out << "  - " << line << "\n";
            }
            out << "  the tool printed:\n";
            for (const QString& line : printed) {
                out << "  + " << line << "\n";
            }
        }
    }
    out << examples.size() - static_cast<std::size_t>(failed) << " of " << examples.size()
        << " README commands print what the README shows\n";
    return failed == 0 ? 0 : 1;
}
