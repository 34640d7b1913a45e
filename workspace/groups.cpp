#include "workspace/groups.h"

#include <algorithm>
#include <chrono>
#include <filesystem>


#include "platform/files.h"
#include "platform/folder.h"
#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/state.h"
#include "shell/trace.h"
#include "workspace/filters.h"
#include "workspace/path_text.h"

namespace velorin::workspace {
namespace {

// The stored form of a folder list: one path a text, more a list.
Json stored_form(const std::vector<std::string>& folders) {
  if (folders.size() == 1) return folders.front();
  return Json(folders);
}

bool is_name_char(char32_t c) {
  return c == U' ' || c == U'-' || c == U'_' || c == U'[' || c == U']' || platform::is_letter_or_digit(c);
}

}  // namespace

bool add_group_folder(Json& groups, const std::string& group_id, const std::string& path) {
  std::vector<std::string> folders;
  if (auto it = groups.find(group_id); it != groups.end()) folders = shell::group_folder_list(*it);
  if (std::find(folders.begin(), folders.end(), path) != folders.end()) return false;
  folders.push_back(path);
  groups[group_id] = stored_form(folders);
  return true;
}

std::vector<std::string> remove_path_from_list(const std::vector<std::string>& list, const std::string& path) {
  std::vector<std::string> kept;
  for (const auto& entry : list) {
    if (entry != path) kept.push_back(entry);
  }
  return kept;
}

bool remove_group_folder(Json& groups, const std::string& path) {
  bool changed = false;
  for (auto it = groups.begin(); it != groups.end();) {
    std::vector<std::string> kept;
    for (auto& entry : shell::group_folder_list(*it)) {
      if (!path_text_at_or_below(entry, path)) kept.push_back(std::move(entry));
    }
    if (kept.empty()) {
      it = groups.erase(it);
      changed = true;
      continue;
    }
    Json value = stored_form(kept);
    if (value != *it) {
      *it = std::move(value);
      changed = true;
    }
    ++it;
  }
  return changed;
}

bool replace_group_folder(Json& groups, const std::string& old_path, const std::string& new_path) {
  bool changed = false;
  for (auto& value : groups) {
    auto folders = shell::group_folder_list(value);
    bool replaced = false;
    for (auto& entry : folders) {
      if (entry == old_path) {
        entry = new_path;
        replaced = true;
      }
    }
    if (replaced) {
      value = stored_form(folders);
      changed = true;
    }
  }
  return changed;
}

std::string group_folder_name(std::string_view name, std::string_view group_id) {
  std::string cleaned;
  for (char32_t c : platform::utf8_decode(name)) platform::utf8_append(cleaned, is_name_char(c) ? c : U'_');
  std::string base(platform::trim_unicode(cleaned));
  if (base.empty()) base = "Group";
  return base + " [" + std::string(group_id) + "]";
}

std::optional<std::string> parse_group_tag(std::string_view name) {
  std::size_t close = name.rfind(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  for (std::size_t i = close; i-- > 0;) {
    char c = name[i];
    if (c == '/' || c == '\\') return std::nullopt;
    if (c == '[') {
      if (close - i - 1 == 0) return std::nullopt;
      return std::string(name.substr(i + 1, close - i - 1));
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> write_group_marker(const platform::Folder& folder, const std::string& group_id,
                                                    const std::optional<std::string>& name) {
  shell::OrderedJson marker;
  marker["group_id"] = group_id;
  if (name) {
    std::string_view trimmed = platform::trim_unicode(*name);
    if (!trimmed.empty()) marker["name"] = std::string(trimmed);
  }
  const std::string bytes = marker.dump(2, ' ', false, Json::error_handler_t::replace);
  // As write_file_atomic does, but in the folder held open: a private
  // temporary beside the marker, renamed over it.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string temp = "." + std::string(kGroupMarkerName) + "." + std::to_string(platform::process_id()) + "." +
                           std::to_string(std::max<long long>(0, nanos)) + ".tmp";
  if (auto written = folder.write_new(temp, bytes, 0600); !written) return written;
  if (auto replaced = folder.rename(temp, folder, kGroupMarkerName, true); !replaced) {
    (void)folder.remove(temp);
    return replaced;
  }
  if (auto unsynced = folder.sync()) shell::print_line("[write_group_marker] folder not synced: " + *unsynced);
  return {};
}

std::expected<void, std::string> write_group_marker(const std::string& folder, const std::string& group_id,
                                                    const std::optional<std::string>& name) {
  if (auto made = platform::create_dirs(platform::path_from_utf8(folder), 0777); !made) return made;
  auto opened = platform::Folder::open(folder);
  if (!opened) return std::unexpected(opened.error());
  return write_group_marker(*opened, group_id, name);
}

namespace {

// The markers in `folder` (spelt `text` in warnings) and below it, each
// subfolder entered without following a link.
void remove_markers_in(const platform::Folder& folder, const std::string& text, std::size_t& removed,
                       std::vector<std::string>& warnings) {
  if (auto marker = folder.look(kGroupMarkerName, true); marker && marker->kind == platform::EntryKind::file) {
    if (auto gone = folder.remove(kGroupMarkerName); gone) {
      ++removed;
    } else {
      warnings.push_back("Failed to remove " + platform::utf8_sanitize(path_join(text, kGroupMarkerName)) + ": " +
                         gone.error());
    }
  }
  // The entry's own kind as the listing gave it: no stat per file, which is
  // most of the cost over a large tree. Subfolders are entered after the
  // listing, so each level holds one folder open.
  std::vector<std::string> inner;
  auto listed = folder.list([&](const platform::Folder::Listed& entry) {
    if (entry.kind != platform::EntryKind::folder) return true;
    std::string name = platform::utf8_sanitize(entry.name);
    if (!is_ignored_dir(name) && name != kTrashFolderName) inner.emplace_back(entry.name);
    return true;
  });
  if (!listed) {
    warnings.push_back("Failed to read " + platform::utf8_sanitize(text) + ": " + listed.error());
    return;
  }
  for (const auto& name : inner) {
    auto sub = folder.open_folder(name);
    if (!sub) continue;  // changed since it was listed: skipped like an entry that cannot be read
    remove_markers_in(*sub, path_join(text, name), removed, warnings);
  }
}

}  // namespace

void remove_group_markers(const std::string& folder, std::size_t& removed, std::vector<std::string>& warnings) {
  // The folders above it as the root was chosen (links followed); the bound
  // folder itself never through a link, which another program may have put
  // in its place to have some other folder stripped of its markers.
  std::filesystem::path path = platform::path_from_utf8(folder);
  if (!path.has_filename()) path = path.parent_path();
  auto parent = platform::Folder::open(platform::path_to_utf8(path.parent_path()));
  if (!parent) return;
  auto opened = parent->open_folder(platform::path_to_utf8(path.filename()));
  if (!opened) {
    if (parent->look(platform::path_to_utf8(path.filename()))) {
      warnings.push_back("Skipped " + platform::utf8_sanitize(folder) + ": " + opened.error());
    }
    return;
  }
  remove_markers_in(*opened, folder, removed, warnings);
}

}  // namespace velorin::workspace
