#pragma once
// The boundary that keeps every path the page names inside the configured
// roots. A resolved path is not canonical: an existing path comes back as
// joined, a missing one as the root joined with the walked relative path.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorin::workspace {

using Resolved = std::expected<std::string, std::string>;

// The roots of the settings: `primary` is the first entry of `list`.
struct Roots {
  std::string primary;
  std::vector<std::string> list;
};

// Confines `candidate` (the root joined with the page's relative path, so an
// absolute page path stands alone) to `root`, creating a missing root first.
// Refuses NUL bytes, paths that leave the root (links followed), paths
// that run into a dangling link or a link loop inside the root, and on
// Windows missing paths longer than the system takes ("File name too long").
Resolved resolve_in_root(const std::string& root, const std::string& candidate);

// The primary root joined with `rel`, resolved in the primary root. Each
// root stands on its own: a root that lies inside another one, through a
// link or not, is judged by its own place only.
Resolved resolve_in_primary(const Roots& roots, const std::string& rel);

// Whether renaming, moving or removing the entry that `path` names (its last
// part not followed, as those calls do) would take one of `roots` with it:
// the entry is a root under any spelling ("", ".", trailing separators, a
// climb out and back in), a link that points at one, or a folder that holds
// one. Compared part by part on the real locations, never as texts.
bool takes_a_root(const std::string& path, const std::vector<std::string>& roots);

// Trimmed, trailing separators dropped while more than one character is left.
std::optional<std::string> normalize_root_arg(std::string_view text);

// The root `list_dir` works in: the primary one for a blank or absent
// choice, else the registered root equal byte for byte, else "Root not registered".
std::expected<std::string, std::string> choose_root(const Roots& roots, const std::optional<std::string>& choice);

// First root, in list order, inside which `path` resolves.
std::optional<std::pair<std::string, std::string>> find_root_for_path(const std::string& path,
                                                                      const std::vector<std::string>& roots);

// The check of a new file or folder name (trimmed for the check only).
std::expected<void, std::string> validate_entry_name(std::string_view name);

}  // namespace velorin::workspace
