#pragma once
#include "shell/command.h"

namespace velorin::collab {
// Adds this subsystem's commands to the table.
void register_collab_commands(shell::CommandTable& table);
}  // namespace velorin::collab
