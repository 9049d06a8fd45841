/*
 * Builds the table of subcommands from the commands' own functions on the first call to All and
 * returns that same table, in this row order, on later calls.
 */
#include "CommandList.h"

namespace Kol::Tool {

const std::vector<Command>& Commands::All() {
    static const std::vector<Command> commands{
        DemoCommand(),    CreateCommand(),    ImportCommand(), ShowCommand(),
        MoveCommand(),    ThicknessCommand(), CommitCommand(), DiscardCommand(),
        HandlerCommand(), ExportCommand(),    RenderCommand(), CutCommand(),
        BoneCommand(),    SectionCommand(),   ViewCommand(),   CorrectCommand(),
        TransformCommand(), GuideCommand(),
    };
    return commands;
}

} // namespace Kol::Tool
