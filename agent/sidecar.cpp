#include "agent/sidecar.h"

#include <cstdlib>

#include "platform/text.h"
#include "shell/config.h"

namespace velorin {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_same_file(const fs::path& a, const fs::path& b) {
  if (b.empty()) return false;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// Path lists on this platform: entries separated by ':'.
constexpr char kPathListSeparator = ':';

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (platform::utf8_sanitize(value) != value) return std::nullopt;
  return value;
}

fs::path exe_dir() {
  fs::path own = platform::own_executable_path();
  if (own.empty() || !own.has_parent_path()) return ".";
  return own.parent_path();
}

std::optional<fs::path> locate_sidecar_from(const fs::path& exe_folder, const fs::path& own_executable) {
  // Starting ourselves as the agent would only open a second window.
  auto usable = [&](const fs::path& path) { return entry_exists(path) && !is_same_file(path, own_executable); };

  if (auto override_path = env_text("VELORIN_SIDECAR"); override_path && !override_path->empty()) {
    if (usable(*override_path)) return fs::path(*override_path);
  }
  const fs::path& e = exe_folder;
  const fs::path candidates[] = {
      e / "velorin-sync",
      e / "VelorinSync",
      e / "velorin-desktop",
      e / ".." / "Resources" / "velorin-sync",
      e / ".." / "Resources" / "VelorinSync",
      e / ".." / ".." / ".." / "sidecar" / "velorin-sync",
      e / ".." / ".." / ".." / "sidecar" / "VelorinSync",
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
  if (!entry_exists(package)) return std::nullopt;
  std::vector<std::string> entries{package.string()};
  if (inherited) {
    std::size_t start = 0;
    while (start <= inherited->size()) {
      std::size_t end = inherited->find(kPathListSeparator, start);
      if (end == std::string::npos) end = inherited->size();
      // An empty entry would mean the current folder to Python.
      if (end > start) entries.push_back(inherited->substr(start, end - start));
      start = end + 1;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // An entry holding the separator cannot be written into the list.
    if (entries[i].find(kPathListSeparator) != std::string::npos) return std::nullopt;
    if (i > 0) joined += kPathListSeparator;
    joined += entries[i];
  }
  if (platform::utf8_sanitize(joined) != joined) return std::nullopt;
  return joined;
}

std::optional<std::string> agent_python_path() { return agent_python_path_from(exe_dir(), env_text("PYTHONPATH")); }

namespace {

void add_roots(std::vector<std::string>& args, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    args.push_back("--root");
    args.push_back(root);
  }
}

}  // namespace

std::vector<std::string> watch_sync_args(const std::string& api_base, const std::vector<std::string>& roots,
                                         std::optional<bool> generate_feedback) {
  std::vector<std::string> args{"--api", api_base, "sync"};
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
  if (process_missing) args.push_back(*process_missing ? "--process-missing" : "--no-process-missing");
  add_roots(args, roots);
  return args;
}

void apply_agent_env(platform::ProcessSpec& spec, const DesktopConfig& cfg) {
  if (cfg.auth_token) spec.set_env("VELORIN_AUTH_TOKEN", *cfg.auth_token);
  spec.set_env("VELORIN_AGENT_NOTIFY_MODE", "off");
}

std::expected<DesktopConfig, std::string> save_run_settings(const std::string& api_base,
                                                            const std::optional<std::string>& root_path,
                                                            const std::optional<std::vector<std::string>>& root_paths,
                                                            std::optional<bool> notify) {
  DesktopConfig cfg;
  auto saved = update_config([&](DesktopConfig& stored) -> std::expected<void, std::string> {
    // The save's own rule: a run for another service starts signed out.
    store_api_base(stored, api_base);
    if (root_path) stored.root_path = *root_path;
    if (root_paths) stored.root_paths = *root_paths;
    auto [primary, roots] = normalize_root_paths(stored.root_path, stored.root_paths);
    stored.root_path = primary;
    stored.root_paths = roots;
    if (notify) stored.notify = *notify;
    cfg = stored;
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  // The file's lock is not held here, so a locked keyring may ask for the
  // token the agent needs without holding back other writers.
  if (cfg.use_keychain && !cfg.auth_token) cfg.auth_token = load_stored_token(cfg.base_url);
  return cfg;
}

platform::ProcessSpec agent_process_spec(const std::filesystem::path& program, std::vector<std::string> args,
                                         const DesktopConfig& cfg) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.own_process_group = true;
  if (auto python_path = agent_python_path()) spec.set_env("PYTHONPATH", *python_path);
  apply_agent_env(spec, cfg);
  return spec;
}

}  // namespace velorin
