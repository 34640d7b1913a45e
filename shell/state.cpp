#include "shell/state.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/json_text.h"

namespace velorin {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kPrivateDirMode = 0700;
constexpr unsigned kPrivateFileMode = 0600;

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::optional<Json> parse_json(const std::string& text) {
  Json value = parse_json_text(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

fs::path state_path() { return data_dir() / "state.json"; }

// Serialises the program's own read-change-write cycles of state.json; the
// sync agent, another process, still writes whenever it likes.
std::mutex& state_file_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

fs::path profile_dir() {
  fs::path home = platform::home_dir();
  return home.empty() ? fs::path(".") : home;
}

fs::path data_dir() { return profile_dir() / ".velorin-desktop"; }

std::string default_root_path() { return platform::utf8_sanitize((profile_dir() / "Velorin").string()); }

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path parent = target.parent_path();
  fs::path name = target.filename();
  if (target.empty() || (parent.empty() && name.empty()) || target == target.root_path()) {
    return std::unexpected("Invalid path");
  }
  if (auto made = platform::create_dirs(parent, kPrivateDirMode); !made) return made;

  std::string final_name = platform::utf8_sanitize(name.string());
  if (final_name.empty() || final_name != name.string()) final_name = "tmp";
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  fs::path temp = parent / ("." + final_name + "." + std::to_string(platform::process_id()) + "." +
                            std::to_string(nanos) + ".tmp");

  if (auto written = platform::write_new_file(temp, bytes, kPrivateFileMode); !written) return written;
  return platform::replace_file(temp, target);
}

Json default_state() {
  return Json{{"files", Json::object()}, {"groups", Json::object()}, {"tasks", Json::object()}};
}

Json load_state() {
  auto text = read_whole_file(state_path());
  if (!text) return default_state();
  auto value = parse_json(*text);
  return value ? std::move(*value) : default_state();
}

std::string state_to_text(const Json& state) { return state.dump(2, ' ', false, Json::error_handler_t::replace); }

std::expected<void, std::string> save_state(const Json& state) {
  return write_file_atomic(state_path(), state_to_text(state));
}

std::expected<void, std::string> update_state(
    const std::function<std::expected<void, std::string>(Json&)>& change) {
  return update_state([&](Json& state) -> std::expected<StateEdit, std::string> {
    if (auto done = change(state); !done) return std::unexpected(done.error());
    return StateEdit::Changed;
  });
}

std::expected<void, std::string> update_state(
    const std::function<std::expected<StateEdit, std::string>(Json&)>& change) {
  std::lock_guard guard(state_file_lock());
  Json state;
  // A file that exists but does not parse may be mid-write by the agent, or
  // damaged: retry briefly, and never replace it with the default document.
  constexpr int kAttempts = 5;
  for (int attempt = 0;; ++attempt) {
    auto text = read_whole_file(state_path());
    if (!text) {
      std::error_code ec;
      if (fs::exists(state_path(), ec)) {
        if (attempt + 1 < kAttempts) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        return std::unexpected("state.json could not be read; it was left unchanged");
      }
      state = default_state();
      break;
    }
    if (auto value = parse_json(*text)) {
      state = std::move(*value);
      break;
    }
    if (attempt + 1 >= kAttempts) {
      return std::unexpected("state.json is not valid JSON; it was left unchanged");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto edit = change(state);
  if (!edit) return std::unexpected(edit.error());
  if (*edit == StateEdit::Unchanged) return {};
  return save_state(state);
}

std::vector<std::string> group_folder_list(const Json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
  }
  return out;
}

std::vector<std::string> collect_group_folders(const DesktopConfig& cfg, const Json& state) {
  std::vector<std::string> candidates;
  candidates.push_back(cfg.root_path);
  candidates.insert(candidates.end(), cfg.root_paths.begin(), cfg.root_paths.end());
  if (state.is_object()) {
    auto groups = state.find("groups");
    if (groups != state.end() && groups->is_object()) {
      // Json objects iterate in byte order of their keys.
      for (const auto& [id, value] : groups->items()) {
        for (auto& folder : group_folder_list(value)) candidates.push_back(std::move(folder));
      }
    }
  }
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    std::string trimmed(platform::trim_unicode(candidate));
    if (trimmed.empty()) continue;
    // Exact comparison: these file systems are case-sensitive.
    if (!seen.insert(trimmed).second) continue;
    result.push_back(std::move(trimmed));
  }
  return result;
}

std::map<std::string, KnownFile> known_files_index() {
  std::map<std::string, KnownFile> index;
  auto text = read_whole_file(state_path());
  if (!text) return index;
  auto state = parse_json(*text);
  if (!state || !state->is_object()) return index;
  auto files = state->find("files");
  if (files == state->end() || !files->is_object()) return index;
  for (const auto& [path, entry] : files->items()) {
    if (!entry.is_object()) continue;
    KnownFile known;
    if (auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned()) {
      known.size = size->get<std::uint64_t>();
    }
    if (auto mtime = entry.find("mtime"); mtime != entry.end() && mtime->is_number()) {
      known.mtime = mtime->get<double>();
    }
    index.emplace(path, known);
  }
  return index;
}

void register_state_commands(CommandTable& table) {
  table.add("get_state", [](const Args&, CommandEnv&) -> Reply { return load_state(); });
}

}  // namespace velorin
