#pragma once
#include "shell/command.h"

namespace velorin::agent {
// Adds this subsystem's commands to the table.
void register_agent_commands(shell::CommandTable& table);
}  // namespace velorin::agent
