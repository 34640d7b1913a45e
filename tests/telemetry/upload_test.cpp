// The metrics upload against the fake service: batches and limits, the
// service's answers, redirects, the reader's rules and the state file.
#include <fstream>

#include "request/transport.h"
#include "telemetry/upload.h"
#include "tests/fake_service/fake_service.h"
#include "tests/telemetry/telemetry_fixture.h"

namespace velorin::telemetry {
namespace {

using testing::Canned;
constexpr const char* kPath = "/desktop-metrics/batch";

// Builds one journal entry as the app would have it on disk. The event name is derived from the
// id, so a test can tell which of two entries with the same id was kept.
Json line(const std::string& id, double ts, const std::string& kind = "usage") {
  return {{"app_version", "0.2.10"}, {"client_event_id", id}, {"event", "e_" + id}, {"kind", kind},
          {"payload", Json::object()}, {"ts", ts}};
}

// Each test writes journals and settings into the scratch home, runs the upload command against a
// fake HTTPS service, then checks the reply, the requests received and the state file.
class Upload : public TelemetryFixture {
 protected:
  testing::FakeService fake{testing::FakeService::Scheme::Https};

  void SetUp() override {
    TelemetryFixture::SetUp();
    // The fake service's certificate is signed by a test authority, so without this file the HTTPS
    // connection would be refused. The setting outlives the fixture, which is why TearDown clears
    // it.
    request::set_test_ca_file(testing::test_certificates().ca_file);
    fake.merge_model({{"tokens", {"tok-1"}}});
    // The spaces around the token are deliberate: the service knows "tok-1", and the header is
    // later expected without them.
    signed_in(" tok-1 ", true, true);
  }
  void TearDown() override { request::set_test_ca_file(std::nullopt); }

  void signed_in(const Json& token, bool analytics, bool diagnostics) {
    Json cfg = {{"base_url", fake.base_url()}, {"analytics_opt_in", analytics}, {"diagnostics_opt_in", diagnostics}};
    // A null token leaves the key out altogether, which is a different case from a blank string.
    if (!token.is_null()) cfg["auth_token"] = token;
    settings(cfg);
  }
  void journal(const char* name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    home.write(std::string(".velorin-desktop/") + name, text);
  }
  // Ids run from first to first + count - 1, with times rising alongside, so id order is also age
  // order: events(1, 7) writes id7 at 1007.
  void events(int count, int first = 0) {
    std::vector<std::string> lines;
    for (int i = first; i < first + count; ++i) lines.push_back(line("id" + std::to_string(i), 1000 + i).dump());
    journal("metrics.ndjson", lines);
  }
  std::string state_text() const { return home.read(".velorin-desktop/metrics-upload-state.json"); }
  bool has_state() const { return std::filesystem::exists(home.data_dir() / "metrics-upload-state.json"); }
  // Throws if fewer than i + 1 requests arrived, so a batch that was not sent fails the test.
  Json batch(std::size_t i) { return fake.requests_to(kPath).at(i).json(); }
  static std::string text_of(const Reply& r) { return r ? r->dump() : "error: " + r.error(); }
};

TEST_F(Upload, SendsTheOldestInBatchesAndRemembersThem) {
  events(250);
  // Without a limit a batch holds 200, so 250 events leave 50 pending.
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":50,"response":{"accepted":200},"uploaded":200})");
  Json first = batch(0);
  EXPECT_EQ(first["client"], "desktop");
  EXPECT_EQ(first["schema_version"], 1);
  ASSERT_EQ(first["events"].size(), 200u);
  // The uploaded event is the journal's entry plus a source, which the journal does not hold.
  EXPECT_EQ(first["events"][0], (Json{{"app_version", "0.2.10"}, {"client_event_id", "id0"}, {"event", "e_id0"},
                                      {"kind", "usage"}, {"payload", Json::object()}, {"source", "desktop"},
                                      {"ts", 1000.0}}));
  EXPECT_EQ(fake.requests_to(kPath).at(0).header("Auth-Token"), "tok-1");
  // The state is indented by two spaces and lists ids in the order sent, oldest first.
  EXPECT_TRUE(state_text().starts_with("{\n  \"uploaded_ids\": [\n    \"id0\",\n    \"id1\",\n"));
  EXPECT_FALSE(state_text().ends_with("\n"));

  // The limit is an upper bound: with 50 left, 50 are sent.
  EXPECT_EQ(text_of(call("upload_pending_metrics", {{"limit", 200}})),
            R"({"pending":0,"response":{"accepted":50},"uploaded":50})");
  EXPECT_EQ(batch(1)["events"][0]["client_event_id"], "id200");
  // All ids are now in the state, so nothing is pending. The count below shows that no third
  // request was made.
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"reason":"empty","uploaded":0})");
  EXPECT_EQ(fake.requests_to(kPath).size(), 2u);
}

TEST_F(Upload, BatchLimits) {
  events(600);
  // Limits are clamped to 1 through 500: 0 becomes 1, while 501 and the largest 32-bit value
  // become 500.
  const std::pair<Json, std::size_t> cases[] = {{0, 1}, {1, 1}, {500, 500}, {501, 500}, {4294967295u, 500}};
  for (const auto& [limit, sent] : cases) {
    // Forgetting the accepted ids makes all 600 events pending again, and clearing the log makes
    // batch(0) this case's request.
    std::filesystem::remove(home.data_dir() / "metrics-upload-state.json");
    fake.clear_log();
    auto r = call("upload_pending_metrics", {{"limit", limit}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["uploaded"], sent) << limit;
    EXPECT_EQ((*r)["pending"], 600 - sent) << limit;
    EXPECT_EQ(batch(0)["events"].size(), sent);
  }
  EXPECT_FALSE(call("upload_pending_metrics", {{"limit", -1}}));  // refused by the bridge
}

TEST_F(Upload, ReasonsWithoutARequest) {
  // Events are waiting, so the reasons below come from the settings and not from an empty journal.
  events(3);
  signed_in(nullptr, true, true);
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"reason":"not_signed_in","uploaded":0})");
  // A token of nothing but whitespace counts as being signed out.
  signed_in(" \t ", true, true);
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"reason":"not_signed_in","uploaded":0})");
  // With both permissions off the reason is "disabled". With one on, as below, events are filtered
  // by kind and the reason becomes "empty".
  signed_in("tok-1", false, false);
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"reason":"disabled","uploaded":0})");
  signed_in("tok-1", false, true);  // only issues allowed; the journal holds usage events
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"reason":"empty","uploaded":0})");
  EXPECT_TRUE(fake.requests_to(kPath).empty());
}

TEST_F(Upload, ServiceAnswers) {
  events(250);
  // These statuses mean that the service does not offer the upload. The command still succeeds,
  // reports the status and keeps all 250 events pending.
  for (int status : {404, 405, 501}) {
    fake.answer(kPath, Canned(status, "{}"));
    EXPECT_EQ(text_of(call("upload_pending_metrics")),
              R"({"pending":250,"reason":"unsupported","status":)" + std::to_string(status) + R"(,"uploaded":0})");
  }
  EXPECT_FALSE(has_state());

  struct Case {
    Canned answer;
    std::string want;
  };
  // The message is made of the status, its standard phrase and the service's own words, taken from
  // "detail", "message" or trimmed plain text. An HTML page is an error even with status 200, so a
  // sign-in page of a network does not use up events.
  const Case failures[] = {
      {Canned(500, R"({"detail":"x"})"), "error: Metric upload failed: 500 Internal Server Error x"},
      {Canned(422, "  plain words \n", "text/plain"), "error: Metric upload failed: 422 Unprocessable Content plain words"},
      {Canned(302, R"({"message":"moved"})"), "error: Metric upload failed: 302 Found moved"},
      {Canned(200, "<html>Sign in to the Wi-Fi</html>", "text/html"),
       "error: Metric upload failed: The service answered with an unexpected page (HTTP 200, text/html)"},
  };
  for (const auto& c : failures) {
    fake.answer(kPath, c.answer);
    EXPECT_EQ(text_of(call("upload_pending_metrics")), c.want);
  }
  // No failure above may leave ids in the state, or those events would not be sent again.
  EXPECT_FALSE(has_state());

  // A successful status without a JSON body still counts as accepted, with an empty object as the
  // response. The 200 events are remembered, which is why the next upload finds the last 50.
  fake.answer(kPath, Canned(204, ""));
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":50,"response":{},"uploaded":200})");
  fake.answer(kPath, Canned(200, "not json", "text/plain"));
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"response":{},"uploaded":50})");
}

// The first request, /h1, /h2 and /h3 make four. The redirect from /h3 would need a fifth, so /h4
// is not asked and the upload fails.
TEST_F(Upload, RedirectsAreFollowedByHandUpToFourRequests) {
  events(2);
  fake.redirect(kPath, 307, fake.url("/h1"));
  fake.redirect("/h1", 308, fake.url("/h2"));
  fake.redirect("/h2", 307, fake.url("/h3"));
  fake.redirect("/h3", 307, fake.url("/h4"));
  EXPECT_EQ(text_of(call("upload_pending_metrics")), "error: Too many redirects");
  EXPECT_FALSE(has_state());

  // Now the fourth request gets a real answer, which is just within the limit.
  fake.answer("/h3", Canned(200, R"({"ok":true})"));
  EXPECT_EQ(text_of(call("upload_pending_metrics")), R"({"pending":0,"response":{"ok":true},"uploaded":2})");
  auto last = fake.requests_to("/h3").back();
  // Statuses 307 and 308 require the method and body to be kept, so the last hop must still be a
  // POST with both events and the token.
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.json()["events"].size(), 2u);
  EXPECT_EQ(last.header("Auth-Token"), "tok-1");
}

TEST_F(Upload, AnEmptyBaseArgumentIsNotReplaced) {
  events(1);
  // An empty address given by the caller is used as it is and fails. Falling back to the
  // configured one would have reached the fake service.
  auto r = call("upload_pending_metrics", {{"apiBase", ""}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Upload, ReaderRules) {
  // The byte 0xff cannot occur in UTF-8. This line ends the reading of its file: the valid entry
  // after it is missing from the results, whereas a line that is merely not JSON is skipped.
  const std::string bad_utf8 = "{\"client_event_id\":\"z\xff\",\"event\":\"e\",\"ts\":1}";
  // This older journal is read before the current one, so its "dup" is kept and the later copy
  // dropped.
  journal("metrics.prev.ndjson", {
      line("dup", 5).dump(),
      R"({"client_event_id":"  abc ","event":" spaced ","kind":"Error","ts":3,"payload":null})",
      R"({"client_event_id":"noevent","ts":1})",
      "   ",
      "not json",
      R"({"client_event_id":"k1","event":"e","kind":" issue","ts":4})",
      R"({"client_event_id":"k2","event":"e","kind":"DIAGNOSTIC","ts":4})",
      R"({"client_event_id":"k3","event":"e","kind":7,"ts":4})",
      R"({"client_event_id":"ABC","event":"e","ts":2})",
  });
  journal("metrics.ndjson", {
      R"({"client_event_id":"dup","event":"later copy","ts":0})",
      R"({"client_event_id":"nots","event":"e","ts":"9"})",
      bad_utf8,
      R"({"client_event_id":"after","event":"e","ts":1})",
  });
  auto read = [](const std::unordered_set<std::string>& accepted, bool usage, bool issues) {
    std::vector<std::string> out;
    for (const auto& m : read_pending_metrics(accepted, usage, issues)) out.push_back(m.client_event_id + ":" + m.kind);
    return out;
  };
  using V = std::vector<std::string>;
  // Sorted by time, with equal times in file order: ABC at 2, the three at 4, dup at 5. Ids are
  // trimmed but keep their case, so accepting "abc" does not hide "ABC". Kinds match in any case
  // but are not trimmed, so " issue" counts as usage, as does a number.
  EXPECT_EQ(read({"abc"}, true, true), (V{"ABC:usage", "k1:usage", "k2:issue", "k3:usage", "dup:usage", "nots:usage"}));
  // With usage off, "Error" and "DIAGNOSTIC" remain, since both are read as issues.
  EXPECT_EQ(read({}, false, true), (V{"abc:issue", "k2:issue"}));

  auto all = read_pending_metrics({}, true, true);
  auto dup = std::find_if(all.begin(), all.end(), [](const PendingMetric& m) { return m.client_event_id == "dup"; });
  ASSERT_NE(dup, all.end());
  EXPECT_EQ(dup->event, "e_dup") << "the previous journal's line wins";
  auto abc = std::find_if(all.begin(), all.end(), [](const PendingMetric& m) { return m.client_event_id == "abc"; });
  ASSERT_NE(abc, all.end());
  EXPECT_EQ(abc->payload, nullptr);
  EXPECT_EQ(abc->event, "spaced");
  EXPECT_FALSE(abc->app_version);
  EXPECT_EQ(all.back().client_event_id, "nots");
  EXPECT_GT(all.back().ts, 1.7e9) << "a text ts is the time of reading";
  // A missing version and a null payload are sent as null; the keys are not left out.
  Json events = build_upload_events({*abc});
  EXPECT_EQ(events[0]["app_version"], nullptr);
  EXPECT_EQ(events[0]["payload"], nullptr);
}

TEST_F(Upload, StateFileForms) {
  EXPECT_EQ(upload_state_text({}), "{\n  \"uploaded_ids\": []\n}");
  // Extra keys are tolerated, but one bad element spoils the whole list: ["a",1] gives no ids
  // rather than one. A repeated key, invalid UTF-8 or a wrong type also loads as an empty state.
  const std::pair<std::string, std::size_t> cases[] = {
      {R"({"uploaded_ids":["a","b"],"other":1})", 2},
      {R"({"other":1})", 0},
      {R"({"uploaded_ids":["a",1]})", 0},
      {R"({"uploaded_ids":"a"})", 0},
      {R"({"uploaded_ids":["a"],"uploaded_ids":["b"]})", 0},
      {"{\"uploaded_ids\":[\"\xff\"]}", 0},
      {"[]", 0},
      {"{", 0},
  };
  for (const auto& [text, size] : cases) {
    home.write(".velorin-desktop/metrics-upload-state.json", text);
    EXPECT_EQ(load_upload_state().uploaded_ids.size(), size) << text;
  }

  // A state of 10,000 ids keeps the newest 10,000 after the next batch.
  MetricsUploadState full;
  for (int i = 0; i < 10'000; ++i) full.uploaded_ids.push_back("old" + std::to_string(i));
  ASSERT_TRUE(save_upload_state(full));
  // One new id brings the list to 10,001, so the oldest, old0, is dropped from the front and id7
  // is added at the end.
  events(1, 7);
  ASSERT_TRUE(call("upload_pending_metrics"));
  auto kept = load_upload_state().uploaded_ids;
  ASSERT_EQ(kept.size(), 10'000u);
  EXPECT_EQ(kept.front(), "old1");
  EXPECT_EQ(kept.back(), "id7");
}

}  // namespace
}  // namespace velorin::telemetry
