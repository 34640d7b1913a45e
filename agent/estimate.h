#pragma once
// The sync estimate: how many documents a sync of the configured roots
// would consider, and how many of them it would send for feedback.

#include "shell/command.h"

namespace velorin::agent {

// SyncEstimate: candidate, changed, feedback, new and unchanged counts and
// the roots scanned. Never fails; starts and writes nothing.
Json estimate_sync();

void register_estimate_commands(shell::CommandTable& table);

}  // namespace velorin::agent
