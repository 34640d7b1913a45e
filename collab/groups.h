#pragma once
// Binding local folders to service groups: a new private group for a new
// folder (which then takes the group's tag in its name), an existing folder
// bound to one group alone, and the group deletions the sync agent left
// pending.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::collab {

// The new group's id; the folder `parent`/`name` of the primary root is
// renamed to its group folder name and bound in state.json.
Reply create_group_for_folder(const std::string& name, const std::optional<std::string>& parent);

// Writes the marker and makes the folder belong to `group_id` alone.
Reply map_folder_to_group(const std::string& folder_path, const std::string& group_id,
                          const std::optional<std::string>& group_name);

// The number of groups deleted on the service.
Reply apply_pending_group_deletes();

}  // namespace velorin::collab
