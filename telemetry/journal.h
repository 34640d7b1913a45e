#pragma once
// The local journal of client metrics: metrics.ndjson in the data folder,
// one record a line, moved aside to metrics.prev.ndjson once it has grown
// past 2,000,000 bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace velorin::telemetry {

// The back end's package version, carried by every record and report.
inline constexpr const char* kPackageVersion = "0.2.10";
inline constexpr std::uintmax_t kJournalRotateBytes = 2'000'000;

std::filesystem::path journal_path();           // data folder / metrics.ndjson
std::filesystem::path previous_journal_path();  // data folder / metrics.prev.ndjson

// SipHash with `C` compression and `D` finalisation rounds.
template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// "d-{nanoseconds}-{pid}-{hash}", the hash SipHash-1-3 with zero keys over
// the name's bytes and one 0xFF byte, in lower-case hex.
std::string make_client_event_id(std::string_view event);

// Seconds since the epoch with the nanoseconds as fraction; 0 before it.
double epoch_seconds_now();

// "issue" for diagnostic, issue and error (trimmed, lower-cased); "usage"
// for everything else and for no kind at all.
std::string metric_kind(const std::optional<std::string>& kind);

// One record as a line; the whole of it (size test, move aside, append)
// runs under one process-wide lock, so lines never interleave and a
// journal crossing the threshold is moved aside once.
std::expected<void, std::string> append_metric(const Json& record);

// true when written, false when the settings drop it.
Reply record_client_metric(const std::optional<std::string>& kind, const std::string& event,
                           const std::optional<Json>& payload);
Reply clear_diagnostics_metrics();

}  // namespace velorin::telemetry
