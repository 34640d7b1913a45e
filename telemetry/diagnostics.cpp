/*
 * Builds the diagnostics report as one JSON object out of the settings, the state document and a
 * pass over the metrics journal. The journal is read line by line, and only the tallies and the
 * latest issues are held, never the whole file. State members that are missing or of another shape
 * count as 0, and a journal that cannot be opened gives a total of 0 and empty lists.
 */
#include "telemetry/diagnostics.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/text.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "shell/state.h"
#include "telemetry/journal.h"
#include "telemetry/journal_reader.h"

namespace velorin::telemetry {
namespace {

// A value that is no object, lacks the key or holds something other than a string there gives
// "unknown", so a line reading just 42 is still tallied under that label.
std::string member_text(const Json& value, const char* key) {
  if (!value.is_object()) return "unknown";
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : "unknown";
}

Json member_or_null(const Json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() ? *it : Json(nullptr);
}

// Rows of {count, <label>}, the largest count first; equal counts in text
// order so the report reads the same on every call.
Json count_rows(const std::unordered_map<std::string, std::uint64_t>& counts, const char* label, std::size_t limit) {
  std::vector<std::pair<std::string, std::uint64_t>> rows(counts.begin(), counts.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  // Cutting after the sort means the rows dropped are those with the smallest counts.
  if (rows.size() > limit) rows.resize(limit);
  Json out = Json::array();
  for (auto& [text, count] : rows) out.push_back({{"count", count}, {label, text}});
  return out;
}

// `object` picks the container that is expected: an object counts its keys, an array its elements.
// The other type gives 0 rather than a misleading size.
std::size_t members(const Json& state, const char* key, bool object) {
  auto it = state.find(key);
  if (it == state.end()) return 0;
  if (object ? it->is_object() : it->is_array()) return it->size();
  return 0;
}

}  // namespace

Json read_metrics_summary() {
  std::unordered_map<std::string, std::uint64_t> kinds, events;
  std::deque<Json> issues;
  std::uint64_t total = 0;
  for_each_journal_line(journal_path(), [&](std::string_view raw) {
    std::string_view text = platform::trim_unicode(raw);
    if (text.empty()) return;
    Json value = shell::parse_json_text(text);
    if (value.is_discarded()) return;
    // Blank and unparsable lines have already returned, so the total equals the sum of the kind
    // counts.
    ++total;
    std::string kind = member_text(value, "kind");
    std::string event = member_text(value, "event");
    ++kinds[kind];
    ++events[event];
    if (kind == "issue") {
      issues.push_back({{"event", event}, {"payload", member_or_null(value, "payload")}, {"ts", member_or_null(value, "ts")}});
      // The 21st issue pushes out the first, which leaves the latest 20 in journal order, oldest
      // first.
      if (issues.size() > kSummaryRecentIssues) issues.pop_front();
    }
  });
  Json recent = Json::array();
  for (auto& issue : issues) recent.push_back(std::move(issue));
  return {{"event_counts", count_rows(events, "event", kSummaryEventRows)},
          {"kind_counts", count_rows(kinds, "kind", SIZE_MAX)},
          {"recent_issues", std::move(recent)},
          {"total", total}};
}

Json get_diagnostics_report() {
  shell::DesktopConfig cfg = shell::load_config();
  // Kept in a local for the whole function, because `state` is a reference obtained through it.
  auto copy = shell::read_state();
  const Json& state = copy->document();
  Json digest = {{"agent", Json::object()}, {"files", 0}, {"groups", 0}, {"pending_group_deletes", 0},
                 {"pending_remote_deletes", 0}, {"tasks", 0}};
  if (state.is_object()) {
    auto agent = state.find("agent");
    // The agent member is copied whole, whatever its type, while the members below are reduced to
    // counts.
    if (agent != state.end()) digest["agent"] = *agent;
    digest["files"] = members(state, "files", true);
    digest["groups"] = members(state, "groups", true);
    digest["tasks"] = members(state, "tasks", true);
    digest["pending_group_deletes"] = members(state, "pending_group_deletes", false);
    digest["pending_remote_deletes"] = members(state, "pending_remote_deletes", false);
  }
  double generated_at = epoch_seconds_now();
  // Fields are picked one by one, so a new setting appears only once it is added here. The config
  // also holds values such as auth_token, which are not among them.
  Json settings = {{"analytics_opt_in", cfg.analytics_opt_in},
                   {"auto_start_sync", cfg.auto_start_sync},
                   {"close_behavior", cfg.close_behavior},
                   {"diagnostics_opt_in", cfg.diagnostics_opt_in},
                   {"minimize_on_launch", cfg.minimize_on_launch},
                   {"notif_aggregate_enabled", cfg.notif_aggregate_enabled},
                   {"notif_os_summary_enabled", cfg.notif_os_summary_enabled},
                   {"notify", cfg.notify},
                   {"use_sidecar", cfg.use_sidecar}};
  return {{"app_version", kPackageVersion},
          {"generated_at", generated_at},
          {"metrics", read_metrics_summary()},
          {"settings", std::move(settings)},
          {"state", std::move(digest)}};
}

}  // namespace velorin::telemetry
