#include "workspace/commands.h"

namespace velorin {

void register_workspace_commands(CommandTable& table) {}

}  // namespace velorin
