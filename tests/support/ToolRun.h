#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

namespace KolTest {

// What a run of a command-line program gave: its exit code (-1 when it crashed or was killed after
// two minutes) and everything it printed.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Prints as text, so that a failing expectation shows what the program said.
std::ostream& operator<<(std::ostream& os, const ToolRun& run);

// Runs the program with the arguments, its standard input closed, and waits for it.
ToolRun RunProgram(const QString& program, const QStringList& arguments);
// The same with variables ("NAME=value") added to its environment and, when one is given, in a
// working folder of its own.
ToolRun RunProgram(const QString& program, const QStringList& arguments, const QStringList& environment,
                   const QString& workingDirectory = {});

// A file's bytes; empty when it cannot be read.
QByteArray FileBytes(const QString& path);
// Writes the bytes to the file, replacing it; false when it cannot be written.
bool WriteFileBytes(const QString& path, const QByteArray& bytes);

} // namespace KolTest
