#pragma once
// Sending the journal's pending events to the service in batches, and the
// memory of the ids the service has accepted (metrics-upload-state.json).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "shell/command.h"

namespace velorin::telemetry {

inline constexpr std::size_t kUploadStateMaxIds = 10'000;

struct PendingMetric {
  std::string client_event_id;
  std::string kind;
  std::string event;
  std::optional<std::string> app_version;
  Json payload;
  double ts = 0;
};

struct MetricsUploadState {
  std::vector<std::string> uploaded_ids;
};

// Both journals, the previous generation first: events not yet accepted,
// of the kinds allowed, each id once, oldest `ts` first (stable).
std::vector<PendingMetric> read_pending_metrics(const std::unordered_set<std::string>& accepted, bool usage_allowed,
                                                bool issues_allowed);
Json build_upload_events(const std::vector<PendingMetric>& events);

MetricsUploadState load_upload_state();  // empty on any fault
std::expected<void, std::string> save_upload_state(const MetricsUploadState& state);
// The file's form: two-space indent, no final line feed.
std::string upload_state_text(const MetricsUploadState& state);

Reply upload_pending_metrics(const std::optional<std::string>& api_base, std::optional<std::uint32_t> limit);

}  // namespace velorin::telemetry
