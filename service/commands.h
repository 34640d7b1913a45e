#pragma once
#include "shell/command.h"

namespace velorin::service {
// Adds this subsystem's commands to the table.
void register_service_commands(shell::CommandTable& table);
}  // namespace velorin::service
