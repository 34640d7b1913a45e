/*
 * Counts what a sync would find: it reads the settings, scans the configured roots against the
 * index of known files and returns the counts as JSON.
 */
#include "agent/estimate.h"

#include "shell/config.h"
#include "shell/state.h"
#include "workspace/estimate.h"

namespace velorin::agent {

Json estimate_sync() {
  const shell::DesktopConfig cfg = shell::load_config();
  std::vector<std::string> roots = cfg.root_paths;
  // Settings with an empty root list still get a scan, of the single primary root.
  if (roots.empty()) roots.push_back(cfg.root_path);
  const workspace::EstimateCounts counts = workspace::estimate_scan(roots, shell::known_files_index());
  Json out = Json::object();
  out["candidate_count"] = counts.candidate;
  out["changed_count"] = counts.changed;
  // New and changed documents both count: 3 new and 2 changed give 5.
  out["feedback_count"] = counts.new_files + counts.changed;
  out["new_count"] = counts.new_files;
  out["roots"] = roots;
  out["unchanged_count"] = counts.unchanged;
  return out;
}

void register_estimate_commands(shell::CommandTable& table) {
  table.add("estimate_sync", [](const Args&, shell::CommandEnv&) -> Reply { return estimate_sync(); });
}

}  // namespace velorin::agent
