#include "telemetry/commands.h"

namespace velorin {

void register_telemetry_commands(CommandTable& table) {}

}  // namespace velorin
