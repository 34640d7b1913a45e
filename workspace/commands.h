#pragma once
#include "shell/command.h"

namespace velorin::platform {
class Opener;
}

namespace velorin::workspace {

// Adds this subsystem's commands to the table.
void register_workspace_commands(shell::CommandTable& table);
// The same, with `open_path` handing paths to `opener` (tests use a fake).
void register_workspace_commands(shell::CommandTable& table, platform::Opener& opener);
}  // namespace velorin::workspace
