#pragma once
#include "shell/command.h"

namespace velorin {
// Every command of every subsystem, in one table.
shell::CommandTable build_command_table();
}  // namespace velorin
