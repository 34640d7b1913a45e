#pragma once
// The diagnostics report for a support request: version, nine settings, a
// digest of state.json and a summary of the current metrics journal.

#include "shell/command.h"

namespace velorin::telemetry {

inline constexpr std::size_t kSummaryEventRows = 25;
inline constexpr std::size_t kSummaryRecentIssues = 20;

// The current journal only, read as a stream.
Json read_metrics_summary();
// Never an error.
Json get_diagnostics_report();

}  // namespace velorin::telemetry
