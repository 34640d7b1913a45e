#pragma once
// The activity feed: the list the sync agent keeps in state.json when it
// holds one, else the service's feed.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::collab {

// {"activities": [...] or null, "source": "state" or "api"}.
Reply get_activity(const std::optional<std::string>& api_base);

}  // namespace velorin::collab
