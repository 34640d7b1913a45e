#pragma once
// Rename, move and delete inside the primary root, with state.json kept in
// line: `files` records follow their paths, `groups` entries follow or
// leave, and deleting a tagged folder directly in the root first deletes
// its group on the service. Rename and move never replace an existing
// entry: they answer EEXIST's text instead.

#include <string>

#include "shell/command.h"

namespace velorin::shell {
struct DesktopConfig;
}

namespace velorin::workspace {

Reply rename_entry(const shell::DesktopConfig& cfg, const std::string& rel_path, const std::string& new_name);
Reply move_entry(const shell::DesktopConfig& cfg, const std::string& rel_src, const std::string& rel_dst_dir);
Reply delete_entry(const shell::DesktopConfig& cfg, const std::string& rel_path);

}  // namespace velorin::workspace
