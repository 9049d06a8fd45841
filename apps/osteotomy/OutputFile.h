#pragma once

#include <QString>
#include <QStringList>

namespace Kol::Tool {

// The checks a command makes before it writes a new file (a mesh, a picture, a plan of its own).
class OutputFile {
public:
    // Throws InputError naming the output when it is one of the command's inputs (compared as
    // canonical paths, so ./plan.xml, plan.xml and a symbolic link to it are all the plan), even
    // with force, and when it exists and force is false.
    static void Check(const QString& output, const QStringList& inputs, bool force);
    // Only the first check: for commands whose output may replace a file of its own kind (a plan
    // edited in place), never one they read.
    static void RefuseInput(const QString& output, const QStringList& inputs);
    // True when both paths name the same file; a path that does not exist yet is resolved through
    // its directory.
    static bool IsSameFile(const QString& a, const QString& b);
};

} // namespace Kol::Tool
