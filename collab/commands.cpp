#include "collab/commands.h"

namespace velorin {

void register_collab_commands(CommandTable& table) {}

}  // namespace velorin
