/*
 * Passes the caller's one table through four registrars in turn; only the window commands also
 * take the platform's desktop opener.
 */
#include "shell/commands.h"

#include "shell/close_policy.h"
#include "shell/config.h"
#include "shell/state.h"
#include "shell/window.h"

namespace velorin::shell {

void register_shell_commands(CommandTable& table) {
  register_state_commands(table);
  register_settings_commands(table);
  register_window_commands(table, platform::desktop_opener());
  register_close_policy_commands(table);
}

}  // namespace velorin::shell
