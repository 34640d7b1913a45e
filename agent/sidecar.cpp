/*
 * Finds the agent's executable and prepares everything needed to start it. A caller usually saves
 * or loads the settings, builds an argument list for its mode, locates the executable and passes
 * all three to agent_process_spec, which adds the Python path, token and proxy variables. Files
 * and folders picked up from disk must exist and must not be open to other users before they are
 * used. Searches return nothing rather than an error, and the caller decides what that means.
 */
#include "agent/sidecar.h"

#include "agent/environment.h"
#include "platform/env_var.h"
#include "platform/owned_path.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/root_identity.h"
#include "shell/trace.h"

namespace velorin::agent {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as absent.
  return fs::exists(path, ec);
}

bool is_same_file(const fs::path& a, const fs::path& b) {
  // An empty path means our own executable is unknown, so nothing can match it.
  if (b.empty()) return false;
  std::error_code ec;
  // Compares the files themselves, so a link to our executable or another spelling of its path is
  // recognised too.
  return fs::equivalent(a, b, ec);
}

// An existing entry another user could have placed or swapped is passed
// over with a trace line saying why: it would run with the user's token.
bool ours_alone(const fs::path& path, const char* what) {
  auto why = platform::path_open_to_others(path);
  if (!why) return true;
  shell::print_line(std::string("[sidecar] skipped ") + what + " " + shell::quoted_form(platform::path_to_utf8(path)) + ": " +
             shell::plain_form(*why));
  return false;
}

// Path lists on this platform: entries separated by ':' (';' on Windows,
// where a part in double quotes may hold a ';' and the quotes go).
#ifdef _WIN32
constexpr char kPathListSeparator = ';';
constexpr bool kQuotedPathLists = true;
#else
constexpr char kPathListSeparator = ':';
// Without quoting, an entry that contains ':' has no written form here.
constexpr bool kQuotedPathLists = false;
#endif

// The agent's executable names; Windows finds programs by their suffix.
#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
#else
constexpr const char* kProgramSuffix = "";
#endif

std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  // On Windows, "C:\a;b";D:\c gives C:\a;b and D:\c, as the quoted separator does not split.
  // Elsewhere quotes are ordinary characters, and x::y gives x, an empty entry and y.
  for (char c : list) {
    if (kQuotedPathLists && c == '"') {
      quoted = !quoted;
    } else if (c == kPathListSeparator && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // The last entry has no separator after it. An empty list therefore yields one empty entry,
  // which the caller filters out.
  entries.push_back(std::move(current));
  return entries;
}

// One entry as the list holds it; nothing when it cannot be written there.
std::optional<std::string> path_list_entry(const std::string& entry) {
  if (entry.find(kPathListSeparator) == std::string::npos) return entry;
  // A quote inside the entry would end the quoting early, and the splitter above knows no escape
  // for it.
  if (!kQuotedPathLists || entry.find('"') != std::string::npos) return std::nullopt;
  return "\"" + entry + "\"";
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  std::optional<std::string> value = platform::env_var(name);
  // Sanitising changes invalid text, so a difference shows that the value was not valid UTF-8.
  if (!value || platform::utf8_sanitize(*value) != *value) return std::nullopt;
  return value;
}

fs::path exe_dir() {
  fs::path own = platform::own_executable_path();
  if (own.empty() || !own.has_parent_path()) return ".";
  return own.parent_path();
}

std::optional<fs::path> locate_sidecar_from(const fs::path& exe_folder, const fs::path& own_executable) {
  // Starting ourselves as the agent would only open a second window.
  auto usable = [&](const fs::path& path) {
    // The order matters: the ownership check prints a trace line for what it rejects, so it runs
    // only for entries that exist and are not ourselves.
    return entry_exists(path) && !is_same_file(path, own_executable) && ours_alone(path, "agent");
  };

  if (auto override_path = env_text("VELORIN_SIDECAR"); override_path && !override_path->empty()) {
    fs::path named = platform::path_from_utf8(*override_path);
    // An override that fails the checks is not an error; the search goes on with the usual places.
    if (usable(named)) return named;
  }
  const fs::path& e = exe_folder;
  const std::string x = kProgramSuffix;
  // Tried in order and the first usable one wins, so a copy beside the executable comes before
  // those in Resources or sidecar.
  const fs::path candidates[] = {
      e / ("velorin-sync" + x),
      e / ("VelorinSync" + x),
      e / ("velorin-desktop" + x),
      e / ".." / "Resources" / ("velorin-sync" + x),
      e / ".." / "Resources" / ("VelorinSync" + x),
      e / ".." / ".." / ".." / "sidecar" / ("velorin-sync" + x),
      e / ".." / ".." / ".." / "sidecar" / ("VelorinSync" + x),
  };
  for (const auto& candidate : candidates) {
    if (usable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_sidecar() { return locate_sidecar_from(exe_dir(), platform::own_executable_path()); }

std::optional<std::string> agent_python_path_from(const fs::path& exe_folder,
                                                  const std::optional<std::string>& inherited) {
  fs::path package = exe_folder / ".." / ".." / "desktop";
  // Without the package folder there is nothing to add, and the inherited variable is not
  // rewritten.
  if (!entry_exists(package) || !ours_alone(package, "PYTHONPATH entry")) return std::nullopt;
  // Placed first because Python searches in list order, so the agent's package is found before one
  // of the same name in an inherited entry.
  std::vector<std::string> entries{platform::path_to_utf8(package)};
  if (inherited) {
    for (auto& entry : split_path_list(*inherited)) {
      // An empty entry would mean the current folder to Python.
      if (!entry.empty()) entries.push_back(std::move(entry));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry holding the separator cannot always be written into the list.
    auto written = path_list_entry(entries[i]);
    // One entry that cannot be written gives up the whole list instead of dropping that entry
    // silently; agent_process_spec then sets no PYTHONPATH.
    if (!written) return std::nullopt;
    if (i > 0) joined += kPathListSeparator;
    joined += *written;
  }
  if (platform::utf8_sanitize(joined) != joined) return std::nullopt;
  return joined;
}

std::optional<std::string> agent_python_path() { return agent_python_path_from(exe_dir(), env_text("PYTHONPATH")); }

namespace {

void add_roots(std::vector<std::string>& args, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    // The flag is repeated for each root: /a and /b become --root /a --root /b. No roots add
    // nothing.
    args.push_back("--root");
    args.push_back(root);
  }
}

}  // namespace

std::vector<std::string> watch_sync_args(const std::string& api_base, const std::vector<std::string>& roots,
                                         std::optional<bool> generate_feedback) {
  std::vector<std::string> args{"--api", api_base, "sync"};
  // True only for an explicit false; an absent value compares unequal and adds no flag, just like
  // true.
  if (generate_feedback == false) args.push_back("--no-feedback");
  args.push_back("--watch");
  add_roots(args, roots);
  return args;
}

std::vector<std::string> once_sync_args(const std::string& api_base, const std::vector<std::string>& roots,
                                        std::optional<bool> generate_feedback) {
  std::vector<std::string> args{"--api", api_base, "sync"};
  if (generate_feedback == false) args.push_back("--no-feedback");
  add_roots(args, roots);
  return args;
}

std::vector<std::string> repair_args(const std::string& api_base, const std::vector<std::string>& roots,
                                     std::optional<bool> process_missing) {
  std::vector<std::string> args{"--api", api_base, "repair"};
  // An absent choice passes neither flag and so leaves the decision to the agent.
  if (process_missing) args.push_back(*process_missing ? "--process-missing" : "--no-process-missing");
  add_roots(args, roots);
  return args;
}

void apply_agent_env(platform::ProcessSpec& spec, const shell::DesktopConfig& cfg) {
  // Passed through the environment and not as an argument, as command lines are commonly visible
  // in process listings and the callers log theirs.
  if (cfg.auth_token) spec.set_env("VELORIN_AUTH_TOKEN", *cfg.auth_token);
  spec.set_env("VELORIN_AGENT_NOTIFY_MODE", "off");
  apply_network_env(spec);
}

std::expected<shell::DesktopConfig, std::string> save_run_settings(const std::string& api_base,
                                                            const std::optional<std::string>& root_path,
                                                            const std::optional<std::vector<std::string>>& root_paths,
                                                            std::optional<bool> notify) {
  // Filled inside the update, so the caller gets the settings as this run stored them, even if
  // another writer changes the file right after.
  shell::DesktopConfig cfg;
  auto saved = shell::update_config([&](shell::DesktopConfig& stored) -> std::expected<void, std::string> {
    // The save's own rule: a run for another service starts signed out.
    store_api_base(stored, api_base);
    if (root_path) stored.root_path = *root_path;
    if (root_paths) stored.root_paths = shell::choose_roots(*root_paths, stored.root_paths);
    // Runs after both root changes, because the primary root and the list are brought into line
    // with each other and either may be new.
    auto [primary, roots] = shell::normalize_root_paths(stored.root_path, stored.root_paths);
    stored.root_path = primary;
    stored.root_paths = roots;
    if (notify) stored.notify = *notify;
    cfg = stored;
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  // The file's lock is not held here, so a locked keyring may ask for the
  // token the agent needs without holding back other writers.
  if (cfg.use_keychain && !cfg.auth_token) cfg.auth_token = shell::load_stored_token(cfg.base_url);
  // A token loaded from the keyring above is only in this returned copy; nothing writes it back to
  // the settings.
  return cfg;
}

platform::ProcessSpec agent_process_spec(const std::filesystem::path& program, std::vector<std::string> args,
                                         const shell::DesktopConfig& cfg) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.own_process_group = true;
  // When no list could be built the variable is not touched, and the agent keeps the inherited
  // value.
  if (auto python_path = agent_python_path()) spec.set_env("PYTHONPATH", *python_path);
  apply_agent_env(spec, cfg);
  return spec;
}

}  // namespace velorin::agent
