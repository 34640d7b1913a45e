#include "agent/commands.h"

#include "agent/status.h"
#include "agent/watch.h"

namespace velorin {

void register_agent_commands(CommandTable& table) {
  register_status_commands(table);
  register_watch_commands(table);
}

}  // namespace velorin
