#pragma once
#include "shell/command.h"

namespace velorin {
// Adds this subsystem's commands to the table.
void register_workspace_commands(CommandTable& table);
}  // namespace velorin
