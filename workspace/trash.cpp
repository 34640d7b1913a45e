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

// The trash folder of the root, made when missing; refused when it is a
// link or no folder, so nothing is ever moved out of the root.
std::expected<platform::Folder, std::string> trash_of(const platform::Folder& root) {
  auto made = root.make_folder(kTrashFolderName);
  auto trash = root.open_folder(kTrashFolderName);
  if (!trash) return std::unexpected(made ? trash.error() : made.error());
  return *trash;
}

// The entries left pending, by what stopped them: the first reason of each
// kind is the one told.
struct NotDone {
  std::size_t moves = 0;  // to the trash, or removed with the trash off
  std::string move_reason;
  std::size_t outside = 0;  // in no root, or a root itself
};

std::string not_done_text(const NotDone& left, std::size_t applied, bool to_trash) {
  auto files = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); };
  std::string out;
  if (applied > 0) out = "Applied " + std::to_string(applied) + (applied == 1 ? " deletion" : " deletions") + ". ";
  if (left.moves > 0) {
    out += (to_trash ? "Could not move " + files(left.moves) + " to the trash: " : "Could not remove " + files(left.moves) + ": ") +
           left.move_reason;
  }
  if (left.outside > 0) {
    if (left.moves > 0) out += ". ";
    out += "Left " + files(left.outside) + " pending: not inside a root, or a root itself";
  }
  return out;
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
  auto copy = shell::read_state();
  Json pending = Json::array();
  if (const Json* found = copy->member(key)) pending = *found;
  std::size_t count = pending.is_array() ? pending.size() : 0;
  return Json{{"count", count}, {"pending", std::move(pending)}};
}

Reply apply_pending_remote_deletes(const shell::DesktopConfig& cfg) {
  const std::vector<std::string> roots = roots_of(cfg).list;
  std::size_t applied = 0;
  NotDone left;
  auto note_failure = [&](std::string reason) {
    if (left.moves++ == 0) left.move_reason = std::move(reason);
  };
  auto written = shell::update_state([&](Json& state) -> std::expected<shell::StateEdit, std::string> {
    if (!state.is_object()) return shell::StateEdit::Unchanged;
    applied = 0;
    left = NotDone{};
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
        ++left.outside;
        continue;
      }
      const Place& place = found->second;
      auto spot = entry_spot(place);
      if (spot && takes_a_root(*spot, roots)) {
        kept.push_back(entry);  // a root, or a folder holding one, is never removed
        ++left.outside;
        continue;
      }
      auto trash = trash_of(place.root);
      std::optional<std::string> failed;
      if (cfg.delete_to_trash) {
        if (!trash) {
          kept.push_back(entry);
          note_failure(trash.error());
          continue;
        }
        auto name = path_file_name(place.text);
        if (spot && name && spot->folder.look(spot->name)) {
          // Across file systems a checked copy; a failed one leaves the file, so it stays pending.
          auto free = free_name(*trash, *name);
          if (!free) {
            failed = "no free name in the trash";
          } else if (auto moved = spot->folder.move_file(spot->name, *trash, *free); !moved) {
            failed = moved.error();
          }
        }
      } else if (spot) {
        // A file, or an empty folder: never a tree.
        if (auto removed = spot->folder.remove(spot->name); !removed) failed = removed.error();
      }
      if (spot && spot->folder.look(spot->name)) {
        kept.push_back(entry);
        note_failure(failed ? *failed : "it is still there");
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
    return shell::StateEdit::Changed;
  });
  if (!written) return fail(written.error());
  // What stayed pending is a failure to tell, with its reason; the entries
  // applied meanwhile are recorded all the same.
  if (left.moves > 0 || left.outside > 0) return fail(not_done_text(left, applied, cfg.delete_to_trash));
  return Json(applied);
}

}  // namespace velorin::workspace
