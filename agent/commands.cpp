/*
 * Fills the shell's command table by handing it to each of the agent's command groups in turn; it
 * adds no command itself.
 */
#include "agent/commands.h"

#include "agent/environment.h"
#include "agent/estimate.h"
#include "agent/once.h"
#include "agent/status.h"
#include "agent/watch.h"

namespace velorin::agent {

void register_agent_commands(shell::CommandTable& table) {
  register_status_commands(table);
  register_watch_commands(table);
  register_once_commands(table);
  register_estimate_commands(table);
  register_environment_commands(table);
}

}  // namespace velorin::agent
