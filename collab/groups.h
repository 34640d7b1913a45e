#pragma once
// Binding local folders to service groups: a new private group for a new
// folder (which then takes the group's tag in its name), an existing folder
// bound to one group alone, and the group deletions the sync agent left
// pending.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::collab {

// A group id from the service that goes into a folder's name must be one
// plain name segment, in the group tag's own alphabet: 1 to this many
// ASCII letters, digits, "-" and "_". Anything else (a separator, "..",
// a bracket that would end the tag, blanks, a name the file system cannot
// hold) is refused before anything is renamed, with the reason.
inline constexpr std::size_t kGroupIdLimit = 128;
std::expected<void, std::string> check_group_id_for_path(std::string_view id);

// The new group's id; the folder `parent`/`name` of the primary root is
// renamed to its group folder name and bound in state.json. It answers the
// id only when the folder has its new name and the binding is saved: a
// failed rename or save is the command's error (the group then exists on
// the service, unbound).
Reply create_group_for_folder(const std::string& name, const std::optional<std::string>& parent);

// Writes the marker and makes the folder belong to `group_id` alone.
Reply map_folder_to_group(const std::string& folder_path, const std::string& group_id,
                          const std::optional<std::string>& group_name);

// The number of groups deleted on the service. A success that is a web
// page, not the service's answer, fails the command before anything is
// written.
Reply apply_pending_group_deletes();

}  // namespace velorin::collab
