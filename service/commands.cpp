#include "service/commands.h"

namespace velorin {

void register_service_commands(CommandTable& table) {}

}  // namespace velorin
