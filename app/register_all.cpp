#include "app/register_all.h"

#include "agent/commands.h"
#include "collab/commands.h"
#include "service/commands.h"
#include "shell/commands.h"
#include "telemetry/commands.h"
#include "workspace/commands.h"

namespace velorin {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_service_commands(table);
  register_agent_commands(table);
  register_workspace_commands(table);
  register_collab_commands(table);
  register_telemetry_commands(table);
  return table;
}

}  // namespace velorin
