#pragma once

#include "CommandLine.h"

#include <vector>

namespace Kol::Tool {

// The tool's subcommands, in the order its help lists them: one row each in Commands.cpp.
class Commands {
public:
    static const std::vector<Command>& All();
};

// Each command's name, synopsis, help, option table and work, from its own file in commands/.
Command DemoCommand();
Command CreateCommand();
Command ImportCommand();
Command ShowCommand();
Command MoveCommand();
Command ThicknessCommand();
Command CommitCommand();
Command DiscardCommand();
Command HandlerCommand();
Command ExportCommand();
Command RenderCommand();
Command CutCommand();
Command GuideCommand();
Command BoneCommand();
Command SectionCommand();
Command ViewCommand();
Command CorrectCommand();
Command TransformCommand();

} // namespace Kol::Tool
