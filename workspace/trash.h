#pragma once
// Pending remote deletions: the sync agent lists files whose documents were
// deleted on the service; applying moves each into the `.velorin-trash`
// folder of its root (or removes it with the trash turned off).

#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::shell {
struct DesktopConfig;
}

namespace velorin::workspace {

// {"count": N, "pending": stored value or []}; never fails.
Json list_pending(std::string_view key);

// The number of entries applied; fails only when state.json cannot be
// read back or written (then nothing is moved).
Reply apply_pending_remote_deletes(const shell::DesktopConfig& cfg);

// "{stem} ({n}).{ext}", or "{stem} ({n})" for a name without extension.
std::string trash_candidate_name(std::string_view name, unsigned long n);

}  // namespace velorin::workspace
