#pragma once
#include "shell/command.h"

namespace velorin::shell {
// Adds this subsystem's commands to the table.
void register_shell_commands(CommandTable& table);
}  // namespace velorin::shell
