#pragma once
// The Python environment check: can an interpreter import what the agent's
// Python form needs? Starts nothing else and changes nothing.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin {

// "ok" when the interpreter (PATH's "python" when none is given) exits with
// 0; else its error output, or the OS error text when it cannot start.
Reply test_environment(const std::optional<std::string>& python_path);

void register_environment_commands(CommandTable& table);

}  // namespace velorin
