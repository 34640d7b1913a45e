#include "workspace/groups.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/state.h"
#include "workspace/filters.h"
#include "workspace/path_text.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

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
  if (auto it = groups.find(group_id); it != groups.end()) folders = group_folder_list(*it);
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
    for (auto& entry : group_folder_list(*it)) {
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
    auto folders = group_folder_list(value);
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

std::expected<void, std::string> write_group_marker(const std::string& folder, const std::string& group_id,
                                                    const std::optional<std::string>& name) {
  OrderedJson marker;
  marker["group_id"] = group_id;
  if (name) {
    std::string_view trimmed = platform::trim_unicode(*name);
    if (!trimmed.empty()) marker["name"] = std::string(trimmed);
  }
  return write_file_atomic(platform::path_from_utf8(path_join(folder, kGroupMarkerName)),
                           marker.dump(2, ' ', false, Json::error_handler_t::replace));
}

void remove_group_markers(const std::string& folder, std::size_t& removed, std::vector<std::string>& warnings) {
  std::error_code ec;
  const fs::path folder_path = platform::path_from_utf8(folder);
  if (!fs::is_directory(fs::status(folder_path, ec))) return;
  std::string marker = path_join(folder, kGroupMarkerName);
  const fs::path marker_path = platform::path_from_utf8(marker);
  if (fs::is_regular_file(fs::status(marker_path, ec))) {
    if (fs::remove(marker_path, ec) && !ec) {
      ++removed;
    } else {
      warnings.push_back("Failed to remove " + platform::utf8_sanitize(marker) + ": " + io_error_text(ec));
    }
  }
  fs::directory_iterator it(folder_path, ec);
  if (ec) {
    warnings.push_back("Failed to read " + platform::utf8_sanitize(folder) + ": " + io_error_text(ec));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing cannot go on
    // The entry's own type as the listing gave it: no lstat per file, which
    // is most of the cost over a large tree.
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || entry_ec || !it->is_directory(entry_ec) || entry_ec) continue;
    std::string name = platform::utf8_sanitize(platform::path_to_utf8(it->path().filename()));
    if (is_ignored_dir(name) || name == kTrashFolderName) continue;
    remove_group_markers(platform::path_to_utf8(it->path()), removed, warnings);
  }
}

}  // namespace velorin::workspace
