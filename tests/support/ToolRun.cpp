/*
 * Runs a program to its end and collects its exit code and output, with two helpers that read and
 * write whole files. The shorter RunProgram passes an empty environment list to the longer one,
 * which does the work and blocks until the process ends or its time is up.
 */
#include "support/ToolRun.h"

#include <QFile>
#include <QProcess>

namespace KolTest {

std::ostream& operator<<(std::ostream& os, const ToolRun& run) {
    return os << "exit " << run.exitCode << "\nstdout:\n"
              << run.out.toStdString() << "stderr:\n"
              << run.err.toStdString();
}

ToolRun RunProgram(const QString& program, const QStringList& arguments) {
    return RunProgram(program, arguments, {});
}

ToolRun RunProgram(const QString& program, const QStringList& arguments, const QStringList& environment,
                   const QString& workingDirectory) {
    QProcess process;
    // The environment set on a process replaces the inherited one, so the additions start from a
    // copy of the system's.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString& variable : environment) {
        // Splitting at the first equals sign keeps later ones in the value: "A=b=c" sets A to
        // "b=c". Each entry needs one.
        const int equals = variable.indexOf(QLatin1Char('='));
        variables.insert(variable.left(equals), variable.mid(equals + 1));
    }
    process.setProcessEnvironment(variables);
    if (!workingDirectory.isEmpty()) {
        process.setWorkingDirectory(workingDirectory);
    }
    process.start(program, arguments);
    // A program that reads its input gets end of file instead of waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        // The second wait lets the kill take effect, so that the exit status below is that of an
        // ended process.
        process.waitForFinished();
    }
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A partial write counts as failure, while writing zero bytes to an opened file succeeds.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace KolTest
