#pragma once
// The activity feed: the list the sync agent keeps in state.json when it
// holds one, else the service's feed.

#include <cstddef>
#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::collab {

// The feed asks the service for this many entries, and answers no more.
inline constexpr std::size_t kActivityPageSize = 20;
// The agent's own list is answered up to this many entries, its first.
inline constexpr std::size_t kActivityStateLimit = 200;

// {"activities": [...], "source": "state" or "api"}. A service reply that
// holds no list of activities is an unexpected reply.
Reply get_activity(const std::optional<std::string>& api_base);

}  // namespace velorin::collab
