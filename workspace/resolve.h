#pragma once
// The boundary that keeps every path the page names inside the configured
// roots. A resolved path is not canonical: an existing path comes back as
// joined, a missing one as the root joined with the walked relative path.
// Beside its text a resolution holds the folders it checked open (a
// Place): the commands act there, by names relative to those folders, so
// that nothing swapped in after the check is ever followed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folder.h"

namespace velorin::workspace {

using Resolved = std::expected<std::string, std::string>;

// The roots of the settings: `primary` is the first entry of `list`.
struct Roots {
  std::string primary;
  std::vector<std::string> list;
};

// A resolved path and where it lies, its folders held open inside the root.
struct Place {
  std::string text;  // as resolve_in_root answers it
  platform::Folder root;
  bool exists = false;
  // exists: the last name as written, its own link not followed (the
  // folder itself, name empty, for a path ending in ".." or in no name).
  platform::Spot entry;
  // exists: where the entry leads, links followed; missing: the nearest
  // existing folder and the first name below it that is missing (or no
  // folder), which `missing` starts with.
  platform::Spot target;
  std::optional<platform::EntryInfo> info;  // the target's, when it exists
  std::vector<std::string> missing;
};
using Placed = std::expected<Place, std::string>;

// What resolve_in_root does, with the place. With platform::Links::refuse
// any link on the way fails it with ELOOP's text.
Placed resolve_place(const std::string& root, const std::string& candidate,
                     platform::Links links = platform::Links::follow);
Placed resolve_place_in_primary(const Roots& roots, const std::string& rel,
                                platform::Links links = platform::Links::follow);

// The entry a place names, for the commands that rename or remove it: its
// folder and name; ENOENT's text when even its folder is missing.
std::expected<platform::Spot, std::string> entry_spot(const Place& place);
// The folder of the place's last name, the missing ones made first (each
// made and entered without following a link), and that name.
std::expected<platform::Spot, std::string> make_parents(const Place& place);
// The place as a folder: made with its missing parents, or entered when it
// exists (a file there fails with ENOTDIR's text).
std::expected<platform::Folder, std::string> make_folders(const Place& place);
// The existing folder a spot names (itself for an empty name).
std::expected<platform::Folder, std::string> folder_at(const platform::Spot& spot);
// Where a spot really is: its folder's real place joined with its name.
std::expected<std::string, std::string> real_text(const platform::Spot& spot);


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
// The same for the entry at `spot`, told by the real place of its folder.
bool takes_a_root(const platform::Spot& spot, const std::vector<std::string>& roots);

// Trimmed, trailing separators dropped while more than one character is left.
std::optional<std::string> normalize_root_arg(std::string_view text);

// The root `list_dir` works in: the primary one for a blank or absent
// choice, else the registered root equal byte for byte, else "Root not registered".
std::expected<std::string, std::string> choose_root(const Roots& roots, const std::optional<std::string>& choice);

// First root, in list order, inside which `path` resolves.
std::optional<std::pair<std::string, std::string>> find_root_for_path(const std::string& path,
                                                                      const std::vector<std::string>& roots);
std::optional<std::pair<std::string, Place>> find_place_for_path(const std::string& path,
                                                                 const std::vector<std::string>& roots);

// The check of a new file or folder name (trimmed for the check only).
std::expected<void, std::string> validate_entry_name(std::string_view name);

}  // namespace velorin::workspace
