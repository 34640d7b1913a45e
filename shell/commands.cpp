#include "shell/commands.h"

#include "shell/config.h"
#include "shell/state.h"

namespace velorin {

void register_shell_commands(CommandTable& table) {
  register_state_commands(table);
  register_settings_commands(table);
}

}  // namespace velorin
