#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace Kol::Tool {

// The tour of the library that `osteotomy demo` gives: make an osteotomy with the planar planning
// tool, drag a handler, recompute and commit, take and put back a snapshot, save and reload a plan,
// export the cut and render it, cut a synthetic bone with it, and open a wedge about the hinge of a
// second, bounded cut. Every step is one line with the notifications it caused; files
// go to the directory, which is created when missing. Files the demo would replace are refused
// (InputError naming the file, nothing written) unless force is set.
class Demo {
public:
    static void Run(const QString& directory, QTextStream& out, bool force);
    // The names of the files the demo writes in its directory.
    static QStringList Files();
};

} // namespace Kol::Tool
