#pragma once

#include <QString>
#include <QTextStream>

namespace Kol::Tool {

// The tour of the library that `osteotomy demo` gives: make an osteotomy with the planar planning
// tool, drag a handler, recompute and commit, take and put back a snapshot, save and reload a plan,
// export the cut and render it. Every step is one line with the notifications it caused; files
// go to the directory, which is created when missing.
class Demo {
public:
    static void Run(const QString& directory, QTextStream& out);
};

} // namespace Kol::Tool
