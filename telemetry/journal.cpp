/*
 * Records client metrics in a local file, one JSON object a line. record_client_metric checks the
 * name, maps the kind, drops what the settings do not allow and passes the finished record to
 * append_metric, which moves a large file aside before it appends. The SipHash code serves the
 * event ids, where it turns the event name into a short hash.
 */
#include "telemetry/journal.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/append_file.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/state.h"

namespace velorin::telemetry {
namespace {

std::mutex& journal_lock() {
  static std::mutex lock;
  return lock;
}

// `b` must lie between 1 and 63, since a shift by 64 is undefined; the rounds below use 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four words of the hash state. The order of statements in round() matters, because each one
// uses values the previous ones have just changed.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Builds the number byte by byte, so the result does not depend on the machine's byte order: bytes
// 01 02 give 0x0201. `n` may be 0, which gives 0, and must not exceed 8.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

std::int64_t epoch_nanos_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return ns < 0 ? 0 : ns;
}

}  // namespace

template <int C, int D>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Bytes that fill complete 8-byte blocks: for 19 bytes this is 16, and the other 3 go into the
  // last block.
  const std::size_t whole = data.size() / 8 * 8;
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) compress(load_le(bytes + i, 8));
  // The last block holds the 0 to 7 left-over bytes at the bottom and the length, modulo 256, in
  // the top byte. It is compressed even when nothing is left over, so inputs that differ only in
  // trailing zero bytes still give different blocks.
  std::uint64_t last = load_le(bytes + whole, data.size() - whole) | (static_cast<std::uint64_t>(data.size()) << 56);
  compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template's body is in this file, so other files can link only the round counts instantiated
// here; another pair needs its own line.
template std::uint64_t siphash<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template std::uint64_t siphash<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

std::filesystem::path journal_path() { return shell::data_dir() / "metrics.ndjson"; }
std::filesystem::path previous_journal_path() { return shell::data_dir() / "metrics.prev.ndjson"; }

std::string make_client_event_id(std::string_view event) {
  std::string hashed(event);
  hashed.push_back(static_cast<char>(0xFF));
  // Room for the 16 hex digits of a 64-bit value and the terminating zero. Leading zeros are not
  // printed, so the hash part of an id can be shorter.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(siphash<1, 3>(0, 0, hashed)));
  return "d-" + std::to_string(epoch_nanos_now()) + "-" + std::to_string(platform::process_id()) + "-" + hash;
}

double epoch_seconds_now() {
  std::int64_t ns = epoch_nanos_now();
  // Seconds and remainder are converted apart, because a present-day nanosecond count exceeds 2^53
  // and would be rounded before the division. 1,500,000,000 ns gives 1 + 0.5 = 1.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

std::string metric_kind(const std::optional<std::string>& kind) {
  if (!kind) return "usage";
  std::string text = platform::utf8_lower(platform::trim_unicode(*kind));
  return text == "diagnostic" || text == "issue" || text == "error" ? "issue" : "usage";
}

std::expected<void, std::string> append_metric(const Json& record) {
  // Taken before the size test: otherwise two threads could both find the file too large, and the
  // second rename would replace the journal just moved aside with the few lines written since.
  std::lock_guard lock(journal_lock());
  const std::filesystem::path target = journal_path();
  auto made = platform::create_dirs(target.parent_path(), 0700);
  if (!made) return std::unexpected(made.error());

  std::error_code ec;
  auto size = std::filesystem::file_size(target, ec);
  // On the first write the file is missing, `ec` is set and the move is skipped. A move replaces
  // the earlier previous journal, so at most two files exist.
  if (!ec && size > kJournalRotateBytes) {
    // A refused move leaves the record to go into the large file.
    std::filesystem::rename(target, previous_journal_path(), ec);
  }
  // Invalid UTF-8 is replaced instead of throwing, which also matters to the reader, as it stops
  // at such a line. Without indentation the dump escapes line feeds inside strings, so a record
  // stays on one line.
  std::string line = record.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return platform::append_whole_line(target, line);
}

Reply record_client_metric(const std::optional<std::string>& kind, const std::string& event,
                           const std::optional<Json>& payload) {
  std::string name(platform::trim_unicode(event));
  if (name.empty()) return fail("Metric event is required");
  std::string mapped = metric_kind(kind);

  shell::DesktopConfig cfg = shell::load_config();
  // Each kind has its own opt-in. A dropped metric is answered with false, not with an error, and
  // leaves the journal untouched.
  if (mapped == "usage" && !cfg.analytics_opt_in) return Json(false);
  if (mapped == "issue" && !cfg.diagnostics_opt_in) return Json(false);

  Json record = Json::object();
  record["client_event_id"] = make_client_event_id(name);
  record["ts"] = epoch_seconds_now();
  record["kind"] = mapped;
  record["event"] = name;
  // A missing or null payload is stored as {}; other values keep their type.
  record["payload"] = payload && !payload->is_null() ? *payload : Json::object();
  record["app_version"] = kPackageVersion;
  auto appended = append_metric(record);
  if (!appended) return fail(appended.error());
  return Json(true);
}

Reply clear_diagnostics_metrics() {
  std::error_code ec;
  const auto current = journal_path();
  auto status = std::filesystem::status(current, ec);
  // A missing journal is no error, so clearing twice succeeds. One that exists but cannot be
  // removed ends the call here, before the previous journal is touched.
  if (!ec && std::filesystem::exists(status)) {
    std::filesystem::remove(current, ec);
    if (ec) return fail(platform::io_error_text(ec));
  }
  std::filesystem::remove(previous_journal_path(), ec);  // a failure here is ignored
  return Json(nullptr);
}

}  // namespace velorin::telemetry
