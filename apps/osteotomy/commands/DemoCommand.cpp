/*
 * Runs the demo tour with at most one positional argument, the output directory, which falls back
 * to osteotomy-demo in the current directory; --force is passed on as the permission to replace
 * it.
 */
#include "CommandList.h"
#include "CommandSupport.h"

#include "Console.h"
#include "Demo.h"

namespace Kol::Tool {

namespace {

void RunDemo(CommandLine& line) {
    const QStringList positional = line.Positional(0, 1);
    Demo::Run(positional.isEmpty() ? QStringLiteral("osteotomy-demo") : positional[0], Console::Out(),
              line.IsSet(Options::ForceOutput));
}

} // namespace

Command DemoCommand() {
    return {QStringLiteral("demo"), QStringLiteral("[DIR]"),
            QStringLiteral("A tour of the library on an embedded example; files go to DIR (default "
                           "./osteotomy-demo), which --force lets it replace."),
            RunDemo, [](QCommandLineParser& p) { p.addOption(Options::ForceOutput); }};
}

} // namespace Kol::Tool
