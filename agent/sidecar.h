#pragma once
// Finding the sync agent and preparing what every agent run gets: its
// command line, its environment additions and its process description.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velorin::shell {
struct DesktopConfig;
}

namespace velorin::agent {

inline constexpr const char* kAgentMissing = "Bundled sync agent missing. Reinstall Velorin Desktop.";

// The folder of the running executable; "." when it cannot be found.
std::filesystem::path exe_dir();

// VELORIN_SIDECAR when it names an existing entry, else the first existing
// candidate beside the executable; our own executable never counts.
std::optional<std::filesystem::path> locate_sidecar();
// The same search from an explicit executable folder and own path.
std::optional<std::filesystem::path> locate_sidecar_from(const std::filesystem::path& exe_folder,
                                                         const std::filesystem::path& own_executable);

// The package folder ../../desktop first, then the inherited PYTHONPATH
// entries; nothing when the folder is absent or the list cannot be joined.
std::optional<std::string> agent_python_path();
std::optional<std::string> agent_python_path_from(const std::filesystem::path& exe_folder,
                                                  const std::optional<std::string>& inherited);

// Command lines; `generate_feedback` false adds "--no-feedback".
std::vector<std::string> watch_sync_args(const std::string& api_base, const std::vector<std::string>& roots,
                                         std::optional<bool> generate_feedback);
std::vector<std::string> once_sync_args(const std::string& api_base, const std::vector<std::string>& roots,
                                        std::optional<bool> generate_feedback);
std::vector<std::string> repair_args(const std::string& api_base, const std::vector<std::string>& roots,
                                     std::optional<bool> process_missing);

// Adds VELORIN_AUTH_TOKEN (when the settings hold a token) and
// VELORIN_AGENT_NOTIFY_MODE=off.
void apply_agent_env(platform::ProcessSpec& spec, const shell::DesktopConfig& cfg);

// Stores the settings a run starts from: the API base (another service's
// signs out, as a settings save does), the roots when given (normalised,
// the first as the primary) and the notify switch when given; answers the
// saved settings.
std::expected<shell::DesktopConfig, std::string> save_run_settings(const std::string& api_base,
                                                            const std::optional<std::string>& root_path,
                                                            const std::optional<std::vector<std::string>>& root_paths,
                                                            std::optional<bool> notify);

// How every agent run starts: `program` with `args`, in a process group
// of its own (stopping ends its helpers too), PYTHONPATH for its package
// and the variables above.
platform::ProcessSpec agent_process_spec(const std::filesystem::path& program, std::vector<std::string> args,
                                         const shell::DesktopConfig& cfg);

// The environment value as text; nothing when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace velorin::agent
