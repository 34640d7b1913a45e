#pragma once
#include "shell/command.h"

namespace velorin::telemetry {
// Adds this subsystem's commands to the table.
void register_telemetry_commands(shell::CommandTable& table);
}  // namespace velorin::telemetry
