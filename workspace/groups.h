#pragma once
// The three places that bind a local folder to a service group: the
// `groups` map of state.json (group id -> one path as a text, two or more
// as a list), the "[id]" tag in the folder's name, and the marker file
// .velorin-group.json inside the folder. Paths compare as exact strings.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "shell/command.h"

namespace velorin::workspace {

inline constexpr std::string_view kGroupMarkerName = ".velorin-group.json";
inline constexpr std::string_view kTrashFolderName = ".velorin-trash";

// The map operations take the `groups` object and answer whether it
// changed. A group left without a folder leaves the map; one folder is
// stored as a text, more as a list, never an empty list.
bool add_group_folder(Json& groups, const std::string& group_id, const std::string& path);
std::vector<std::string> remove_path_from_list(const std::vector<std::string>& list, const std::string& path);
// Unbinds `path` and every path below it after "/" from every group.
bool remove_group_folder(Json& groups, const std::string& path);
// Rewrites entries equal to `old_path`; entries below it stay.
bool replace_group_folder(Json& groups, const std::string& old_path, const std::string& new_path);

// "{cleaned name} [{id}]": every character but letters, digits, " ", "-",
// "_", "[" and "]" becomes "_"; a name left empty becomes "Group".
std::string group_folder_name(std::string_view name, std::string_view group_id);

// The id between the "[" and the last "]" of a folder name; none when
// empty or when a "/" or "\" stands between them.
std::optional<std::string> parse_group_tag(std::string_view name);

// {"group_id": ..., "name": trimmed name when not blank}, two-space JSON,
// written into the folder held open (replacing a marker there).
std::expected<void, std::string> write_group_marker(const platform::Folder& folder, const std::string& group_id,
                                                    const std::optional<std::string>& name);
// The same into the folder at a path, made first when missing.
std::expected<void, std::string> write_group_marker(const std::string& folder, const std::string& group_id,
                                                    const std::optional<std::string>& name);

// Removes every marker in the tree; never follows links (but to the folder
// itself) nor enters ignored folders or the trash; records each failure
// and goes on.
void remove_group_markers(const std::string& folder, std::size_t& removed, std::vector<std::string>& warnings);

}  // namespace velorin::workspace
