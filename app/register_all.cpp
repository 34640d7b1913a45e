/*
 * Fills one command table by passing it by reference through each subsystem's register function in
 * turn, then returns it by value for main to give to the host builder.
 */
#include "app/register_all.h"

#include "agent/commands.h"
#include "collab/commands.h"
#include "service/commands.h"
#include "shell/commands.h"
#include "telemetry/commands.h"
#include "workspace/commands.h"

namespace velorin {

shell::CommandTable build_command_table() {
  shell::CommandTable table;
  register_shell_commands(table);
  service::register_service_commands(table);
  agent::register_agent_commands(table);
  workspace::register_workspace_commands(table);
  collab::register_collab_commands(table);
  telemetry::register_telemetry_commands(table);
  return table;
}

}  // namespace velorin
