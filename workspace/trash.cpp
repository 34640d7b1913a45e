#include "workspace/trash.h"

#include <optional>
#include <system_error>

#include "platform/folder.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/state.h"
#include "workspace/files.h"
#include "workspace/groups.h"
#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

// Tries candidate names this often at most before the file is left pending.
constexpr unsigned long kMostCandidates = 1000000;

// The trash folder of the root, made when missing; none when it is a link
// or no folder, so nothing is ever moved out of the root.
std::optional<platform::Folder> trash_of(const platform::Folder& root) {
  (void)root.make_folder(kTrashFolderName);  // a failure shows in the opening below
  auto trash = root.open_folder(kTrashFolderName);
  if (!trash) return std::nullopt;
  return *trash;
}

std::optional<std::string> free_name(const platform::Folder& trash, std::string_view name) {
  std::string candidate(name);
  for (unsigned long n = 1; n <= kMostCandidates; ++n) {
    if (!trash.look(candidate)) return candidate;
    candidate = trash_candidate_name(name, n);
  }
  return std::nullopt;
}

}  // namespace

std::string trash_candidate_name(std::string_view name, unsigned long n) {
  std::size_t dot = name.rfind('.');
  bool has_ext = dot != std::string_view::npos && dot != 0;
  std::string_view stem = has_ext ? name.substr(0, dot) : name;
  std::optional<std::string_view> ext;
  if (has_ext) ext = name.substr(dot + 1);
  std::string out = platform::is_valid_utf8(stem) ? std::string(stem) : std::string();
  out += " (" + std::to_string(n) + ")";
  if (ext && platform::is_valid_utf8(*ext)) out += "." + std::string(*ext);
  return out;
}

Json list_pending(std::string_view key) {
  // Polled: only this member of the shared copy is read.
  auto copy = read_state();
  Json pending = Json::array();
  if (const Json* found = copy->member(key)) pending = *found;
  std::size_t count = pending.is_array() ? pending.size() : 0;
  return Json{{"count", count}, {"pending", std::move(pending)}};
}

Reply apply_pending_remote_deletes(const DesktopConfig& cfg) {
  const std::vector<std::string> roots = roots_of(cfg).list;
  std::size_t applied = 0;
  auto written = update_state([&](Json& state) -> std::expected<StateEdit, std::string> {
    if (!state.is_object()) return StateEdit::Unchanged;
    Json entries = Json::array();
    if (auto it = state.find("pending_remote_deletes"); it != state.end() && it->is_array()) entries = *it;
    Json kept = Json::array();
    for (const Json& entry : entries) {
      const Json* path = entry.is_object() && entry.contains("path") ? &entry["path"] : nullptr;
      if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty()) continue;
      const std::string& stored = path->get_ref<const std::string&>();
      auto found = find_place_for_path(stored, roots);
      if (!found) {
        kept.push_back(entry);
        continue;
      }
      const Place& place = found->second;
      auto spot = entry_spot(place);
      if (spot && takes_a_root(*spot, roots)) {
        kept.push_back(entry);  // a root, or a folder holding one, is never removed
        continue;
      }
      auto trash = trash_of(place.root);
      if (cfg.delete_to_trash) {
        if (!trash) {
          kept.push_back(entry);
          continue;
        }
        auto name = path_file_name(place.text);
        if (spot && name && spot->folder.look(spot->name)) {
          // Across file systems a checked copy; a failed one leaves the file, so it stays pending.
          if (auto free = free_name(*trash, *name)) (void)spot->folder.move_file(spot->name, *trash, *free);
        }
      } else if (spot) {
        (void)spot->folder.remove(spot->name);  // a file, or an empty folder: never a tree
      }
      if (spot && spot->folder.look(spot->name)) {
        kept.push_back(entry);
        continue;
      }
      if (auto files = state.find("files"); files != state.end() && files->is_object()) files->erase(stored);
      ++applied;
    }
    if (kept.empty()) {
      state.erase("pending_remote_deletes");
    } else {
      state["pending_remote_deletes"] = std::move(kept);
    }
    return StateEdit::Changed;
  });
  if (!written) return fail(written.error());
  return Json(applied);
}

}  // namespace velorin::workspace
