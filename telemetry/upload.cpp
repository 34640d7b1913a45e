/*
 * Sends journalled metrics to the service in batches and remembers which ids it took.
 * upload_pending_metrics checks sign-in and opt-ins, loads the accepted ids, collects the events
 * not among them from both journals, sends the earliest and, once the reply passes its checks,
 * saves their ids. The journals are never changed here; the id list alone marks an event as sent.
 * A failure before the save therefore leaves events pending, and an event may be sent again under
 * the same id.
 */
#include "telemetry/upload.h"

#include <algorithm>
#include <deque>

#include "collab/request_frame.h"
#include "platform/files.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "shell/state.h"
#include "telemetry/journal.h"
#include "telemetry/journal_reader.h"

namespace velorin::telemetry {
namespace {

constexpr std::uint32_t kDefaultBatch = 200;
constexpr std::uint32_t kMaxBatch = 500;

std::filesystem::path upload_state_path() { return shell::data_dir() / "metrics-upload-state.json"; }

// The members of a journal line that an upload reads; only these are built.
enum LineMember { kId, kEvent, kKind, kTs, kPayload, kVersion, kLineMembers };
// The order must match LineMember, because parsed members are looked up by position, as in
// line[kTs]. A new member needs an entry in both.
constexpr std::string_view kLineKeys[kLineMembers] = {"client_event_id", "event", "kind", "ts", "payload",
                                                      "app_version"};

// A member that is a text and not blank once trimmed.
std::optional<std::string> trimmed_text(const std::optional<Json>& member) {
  if (!member || !member->is_string()) return std::nullopt;
  std::string text(platform::trim_unicode(member->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// `skip` tells, from the trimmed id, whether the line is already accepted
// or met; then nothing more of it is read.
template <class Skip>
std::optional<PendingMetric> pending_from_line(std::string_view raw, bool usage_allowed, bool issues_allowed,
                                               const Skip& skip) {
  std::string_view text = platform::trim_unicode(raw);
  if (text.empty()) return std::nullopt;
  // One reading that checks the whole line (a line that does not parse is
  // not an event) and builds only the members below.
  auto members = shell::parse_json_members(text, kLineKeys);
  if (!members) return std::nullopt;
  auto& line = *members;
  auto id = trimmed_text(line[kId]);
  if (!id) return std::nullopt;
  auto event = trimmed_text(line[kEvent]);
  if (!event) return std::nullopt;
  // Placed before the kind, timestamp and payload are handled, so lines that were already uploaded
  // cost little more than their parsing.
  if (skip(*id)) return std::nullopt;

  const std::optional<Json>& kind = line[kKind];
  // No trimming here, unlike the writer: " issue" is a usage event.
  std::string lowered =
      kind && kind->is_string() ? platform::utf8_lower(kind->get_ref<const std::string&>()) : std::string("usage");
  std::string mapped = lowered == "issue" || lowered == "error" || lowered == "diagnostic" ? "issue" : "usage";
  // The writer tested the opt-ins when it recorded the event; this applies the present settings.
  // An event held back here is not marked as sent, so it becomes pending again once its kind is
  // allowed.
  if (mapped == "usage" && !usage_allowed) return std::nullopt;
  if (mapped == "issue" && !issues_allowed) return std::nullopt;

  PendingMetric m;
  m.client_event_id = std::move(*id);
  m.kind = std::move(mapped);
  m.event = std::move(*event);
  const std::optional<Json>& ts = line[kTs];
  // An event without a numeric timestamp gets the current time, which sorts it after events
  // stamped in the past.
  m.ts = ts && ts->is_number() ? ts->get<double>() : epoch_seconds_now();
  m.payload = line[kPayload] ? std::move(*line[kPayload]) : Json::object();
  const std::optional<Json>& version = line[kVersion];
  if (version && version->is_string()) m.app_version = version->get<std::string>();
  return m;
}

Json upload_result(std::size_t uploaded, std::size_t pending) {
  return Json{{"uploaded", uploaded}, {"pending", pending}};
}

// Both counts start at zero; the "unsupported" reply puts the real pending count in afterwards.
Json reason_result(const char* reason) { return Json{{"uploaded", 0}, {"pending", 0}, {"reason", reason}}; }

// Counts the top-level `uploaded_ids` keys of an object text in one linear
// pass (the plain parser silently keeps the last of repeated keys).
class IdsKeyCounter final : public nlohmann::json_sax<Json> {
 public:
  int seen = 0;
  // Returning true tells the parser to go on. Plain values need no handling, since only keys and
  // nesting depth matter.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool key(string_t& name) override {
    // Depth 1 is the inside of the outermost object. {"uploaded_ids":[],"x":{"uploaded_ids":[]}}
    // counts one, because the second key is met at depth 2.
    if (depth_ == 1 && name == "uploaded_ids") ++seen;
    return true;
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
};

// The parser's own result is ignored, because load_upload_state calls this only after the same
// text has parsed.
bool repeats_ids_key(std::string_view text) {
  IdsKeyCounter counter;
  (void)Json::sax_parse(text, &counter);
  return counter.seen > 1;
}

}  // namespace

std::vector<PendingMetric> read_pending_metrics(const std::unordered_set<std::string>& accepted, bool usage_allowed,
                                                bool issues_allowed) {
  std::deque<PendingMetric> kept;  // grows without moving what it holds
  std::unordered_set<std::string> seen;
  // Covers ids accepted in earlier uploads and ids already kept in this pass, so of two lines with
  // the same id only the first one kept is sent.
  auto skip = [&](const std::string& id) { return accepted.contains(id) || seen.contains(id); };
  // The previous journal holds the older records and is read first, so reading order roughly
  // follows time. A journal that cannot be opened simply adds nothing.
  for (const auto& path : {previous_journal_path(), journal_path()}) {
    for_each_journal_line(path, [&](std::string_view raw) {
      auto m = pending_from_line(raw, usage_allowed, issues_allowed, skip);
      if (!m) return;
      // The id is copied into `seen` before the record is moved away. Lines that were filtered out
      // never get here, so they do not block a later line with the same id.
      seen.insert(m->client_event_id);
      kept.push_back(std::move(*m));
    });
  }
  // Sorting positions, not records: a stable sort of the records would move
  // each of them through a temporary buffer.
  std::vector<std::uint32_t> order(kept.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability keeps events with equal timestamps in reading order: timestamps 5, 3, 5 give the
  // positions 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&kept](std::uint32_t a, std::uint32_t b) { return kept[a].ts < kept[b].ts; });
  std::vector<PendingMetric> sorted;
  sorted.reserve(kept.size());
  // Each position occurs once in `order`, so no record is moved from twice; `kept` must not be
  // used after this.
  for (std::uint32_t i : order) sorted.push_back(std::move(kept[i]));
  return sorted;
}

Json build_upload_events(const std::vector<PendingMetric>& events) {
  Json out = Json::array();
  for (const auto& m : events) {
    // A line without a version is sent with an explicit null, so each event has the same set of
    // members.
    out.push_back({{"app_version", m.app_version ? Json(*m.app_version) : Json(nullptr)},
                   {"client_event_id", m.client_event_id},
                   {"event", m.event},
                   {"kind", m.kind},
                   {"payload", m.payload},
                   {"source", "desktop"},
                   {"ts", m.ts}});
  }
  return out;
}

// The list is taken whole or not at all: a missing or malformed file, a repeated key or a single
// id that is not a string gives an empty state. All journalled events then count as pending again,
// which repeats uploads but loses none.
MetricsUploadState load_upload_state() {
  auto file = platform::read_stamped_file(upload_state_path());
  if (!file || !platform::is_valid_utf8(file->bytes)) return {};
  Json doc = shell::parse_json_text(file->bytes);
  if (doc.is_discarded() || !doc.is_object()) return {};
  auto ids = doc.find("uploaded_ids");
  if (ids == doc.end()) return {};
  if (!ids->is_array() || repeats_ids_key(file->bytes)) return {};
  MetricsUploadState state;
  state.uploaded_ids.reserve(ids->size());
  for (const auto& id : *ids) {
    if (!id.is_string()) return {};
    state.uploaded_ids.push_back(id.get<std::string>());
  }
  return state;
}

std::string upload_state_text(const MetricsUploadState& state) {
  Json doc = {{"uploaded_ids", state.uploaded_ids}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> save_upload_state(const MetricsUploadState& state) {
  return shell::write_file_atomic(upload_state_path(), upload_state_text(state));
}

Reply upload_pending_metrics(const std::optional<std::string>& api_base, std::optional<std::uint32_t> limit) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string token(platform::trim_unicode(cfg.auth_token.value_or("")));
  // This and the two other early exits answer with a reason instead of an error, and nothing is
  // sent.
  if (token.empty()) return reason_result("not_signed_in");
  if (!cfg.analytics_opt_in && !cfg.diagnostics_opt_in) return reason_result("disabled");

  MetricsUploadState state = load_upload_state();
  std::unordered_set<std::string> accepted(state.uploaded_ids.begin(), state.uploaded_ids.end());
  std::vector<PendingMetric> pending = read_pending_metrics(accepted, cfg.analytics_opt_in, cfg.diagnostics_opt_in);
  // Taken before the list is cut to the batch, because the replies below report how many events
  // remain.
  const std::size_t found = pending.size();
  if (found == 0) return reason_result("empty");

  // No limit means 200, a limit of 0 becomes 1 and 5000 becomes 500.
  std::size_t batch = std::clamp<std::uint32_t>(limit.value_or(kDefaultBatch), 1, kMaxBatch);
  if (pending.size() > batch) pending.resize(batch);
  // Lowered to what is really there: with 30 events pending and a batch of 200, the reply must
  // report 30 uploaded.
  batch = pending.size();
  Json body = {{"client", "desktop"}, {"events", build_upload_events(pending)}, {"schema_version", 1}};

  request::Request request;
  request.method = request::Method::Post;
  request.url = request::endpoint_url(collab::argument_or_settings_base(api_base, cfg), "/desktop-metrics/batch");
  request.body = std::move(body);
  if (request::header_value_ok(token)) request.token = request::AuthToken{token, request::TokenForm::Checked};

  // The client leaves redirects alone because send_following_redirects handles them itself.
  request::Client client(request::RedirectPolicy::Manual);
  request::SendResult reply = collab::send_following_redirects(client, request);
  if (!reply) return fail(reply.error());
  const long status = reply->status;
  // These statuses are taken to mean that the server lacks this endpoint. No id is marked, and all
  // found events are reported as still pending.
  if (status == 404 || status == 405 || status == 501) {
    Json out = reason_result("unsupported");
    out["pending"] = found;
    out["status"] = status;
    return out;
  }
  if (status < 200 || status > 299) {
    return fail("Metric upload failed: " + request::status_text(status) + " " + request::api_error_message(reply->body));
  }
  // A captive portal's page took nothing in: the events stay pending.
  if (auto page = request::unexpected_page(*reply)) return fail("Metric upload failed: " + *page);
  Json response = shell::parse_json_text(reply->body);
  // A successful status is enough for the batch to count as accepted; a body that is not JSON only
  // leaves the reply's `response` empty.
  if (response.is_discarded()) response = Json::object();

  // Must stay after the status and page checks, since an id listed here is not sent again. New ids
  // go to the end, which keeps the list in order of acceptance.
  for (const auto& m : pending) state.uploaded_ids.push_back(m.client_event_id);
  if (state.uploaded_ids.size() > kUploadStateMaxIds) {
    // Drops ids from the front, the ones accepted longest ago: three over the maximum removes the
    // first three. An id dropped while its line is still in a journal would count as pending
    // again.
    state.uploaded_ids.erase(state.uploaded_ids.begin(),
                             state.uploaded_ids.end() - static_cast<std::ptrdiff_t>(kUploadStateMaxIds));
  }
  (void)save_upload_state(state);  // unsaved ids are simply sent again next time
  // With 730 events found and a batch of 200, this reports 200 uploaded and 530 pending, so the
  // caller can tell that another call is needed.
  Json out = upload_result(batch, found - batch);
  out["response"] = std::move(response);
  return out;
}

}  // namespace velorin::telemetry
