#pragma once

#include "CommandLine.h"

#include <vector>

namespace Kol::Tool {

// The tool's subcommands, in the order its help lists them.
class Commands {
public:
    static const std::vector<Command>& All();
};

} // namespace Kol::Tool
