// The diagnostics report: the journal summary's rules, the state digest
// and the nine settings.
#include "telemetry/diagnostics.h"
#include "tests/telemetry/telemetry_fixture.h"

namespace velorin::telemetry {
namespace {

class Diagnostics : public TelemetryFixture {
 protected:
  // Replaces the named journal file; each line gets a line feed, so the file never ends in a
  // partial record.
  void journal(const std::string& name, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    home.write(".velorin-desktop/" + name, text);
  }
  // The number goes into both the payload and the timestamp, so a record can be recognised by
  // either one in the summary.
  static std::string rec(const std::string& kind, const std::string& event, int ts = 1) {
    return Json{{"kind", kind}, {"event", event}, {"payload", {{"n", ts}}}, {"ts", ts}}.dump();
  }
};

TEST_F(Diagnostics, SummaryOfTheCurrentJournal) {
  // With no journal on disk the summary is empty, not an error. Comparing the dumped text also
  // fixes the exact set of keys.
  EXPECT_EQ(read_metrics_summary().dump(), R"({"event_counts":[],"kind_counts":[],"recent_issues":[],"total":0})");

  // This event must not turn up in any count below: the summary reads the current journal alone.
  journal("metrics.prev.ndjson", {rec("usage", "only_in_previous")});
  // Of these eight lines the empty one and the plain words are skipped, which leaves 6. The bare 5
  // is valid JSON and counts as "unknown" in both lists, the tab and carriage return around a
  // record do no harm, and the event 3, not being text, is also "unknown".
  journal("metrics.ndjson", {"", "plain words", "5", "\t" + rec("usage", "b") + "\r", rec("Issue", "a"),
                             rec("usage", "b"), rec("issue", "x_failed", 7), R"({"kind":"","event":3})"});
  Json s = read_metrics_summary();
  EXPECT_EQ(s["total"], 6);
  // Kinds are counted as written, so "Issue" and "issue" stay apart and an empty kind keeps its
  // own entry. Higher counts come first, equal ones in text order.
  EXPECT_EQ(s["kind_counts"], (Json::parse(R"([{"count":2,"kind":"usage"},{"count":1,"kind":""},
      {"count":1,"kind":"Issue"},{"count":1,"kind":"issue"},{"count":1,"kind":"unknown"}])")));
  EXPECT_EQ(s["event_counts"], (Json::parse(R"([{"count":2,"event":"b"},{"count":2,"event":"unknown"},
      {"count":1,"event":"a"},{"count":1,"event":"x_failed"}])")));
  // The record of kind "Issue" is not listed.
  EXPECT_EQ(s["recent_issues"], (Json::parse(R"([{"event":"x_failed","payload":{"n":7},"ts":7}])")));
}

TEST_F(Diagnostics, LimitsAndAnUnreadableLine) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) lines.push_back(rec("issue", "x_failed", i));
  for (int i = 0; i < 40; ++i) lines.push_back(rec("usage", "ev" + std::to_string(100 + i)));
  // The byte 0xff is not valid UTF-8. Reading stops at this line, so the good record after it is
  // lost to the summary as well.
  lines.push_back("{\"kind\":\"usage\",\"event\":\"bad \xff\"}");
  lines.push_back(rec("usage", "after_the_bad_line"));
  journal("metrics.ndjson", lines);
  Json s = read_metrics_summary();
  // 30 issues and 40 usage records precede the bad line. They hold 41 different events, of which
  // the list keeps 25.
  EXPECT_EQ(s["total"], 70);
  EXPECT_EQ(s["event_counts"].size(), 25u);
  EXPECT_EQ(s["event_counts"][0], (Json{{"count", 30}, {"event", "x_failed"}}));
  EXPECT_EQ(s["event_counts"][1]["event"], "ev100") << "equal counts in text order";
  EXPECT_EQ(s["kind_counts"].size(), 2u);
  ASSERT_EQ(s["recent_issues"].size(), 20u);
  // The newest 20 of the 30 issues are kept, oldest first: 11 to 30.
  EXPECT_EQ(s["recent_issues"][0]["ts"], 11);
  EXPECT_EQ(s["recent_issues"][19]["ts"], 30);
  EXPECT_EQ(s.dump().find("after_the_bad_line"), std::string::npos);
}

TEST_F(Diagnostics, ReportCarriesNineSettingsAndTheStateDigest) {
  // Mixes the reported settings with private values, which the search at the end of this test
  // looks for.
  home.write(".velorin-desktop/config.json",
             Json{{"use_keychain", false}, {"auth_token", "secret-token"}, {"user_id", "u-9"},
                  {"base_url", "https://api.example.org"}, {"root_path", "/tmp/r"}, {"close_behavior", "bogus"},
                  {"notify", false}, {"analytics_opt_in", true}, {"auto_start_sync", true}, {"diagnostics_opt_in", false},
                  {"minimize_on_launch", true}, {"notif_aggregate_enabled", false}, {"notif_os_summary_enabled", true},
                  {"use_sidecar", false}}
                 .dump());
  struct Case {
    std::string state;
    Json digest;
  };
  // Each digest entry is a size, and a missing or wrongly typed one gives 0: "files" as an array
  // of two counts 0, while "pending_group_deletes" as an array of two counts 2. The agent is
  // copied as it stands, even null, and becomes an empty object when the state itself is not an
  // object.
  const Case cases[] = {
      {R"({"files":{"a":{},"b":{}},"groups":{"g":"/x"},"tasks":[],"pending_group_deletes":[1,2],
          "pending_remote_deletes":{},"agent":{"running":true}})",
       {{"agent", {{"running", true}}}, {"files", 2}, {"groups", 1}, {"pending_group_deletes", 2},
        {"pending_remote_deletes", 0}, {"tasks", 0}}},
      {R"({"agent":null,"files":[1,2]})",
       {{"agent", nullptr}, {"files", 0}, {"groups", 0}, {"pending_group_deletes", 0}, {"pending_remote_deletes", 0},
        {"tasks", 0}}},
      {"[1,2]",
       {{"agent", Json::object()}, {"files", 0}, {"groups", 0}, {"pending_group_deletes", 0},
        {"pending_remote_deletes", 0}, {"tasks", 0}}},
  };
  for (const auto& c : cases) {
    home.write(".velorin-desktop/state.json", c.state);
    auto r = call("get_diagnostics_report");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["state"], c.digest) << c.state;
  }
  Json report = *call("get_diagnostics_report");
  EXPECT_EQ(report["app_version"], "0.2.10");
  EXPECT_TRUE(report["generated_at"].is_number_float());
  // The unknown close behaviour "bogus" is reported as "ask".
  EXPECT_EQ(report["settings"], (Json{{"analytics_opt_in", true}, {"auto_start_sync", true}, {"close_behavior", "ask"},
                                      {"diagnostics_opt_in", false}, {"minimize_on_launch", true},
                                      {"notif_aggregate_enabled", false}, {"notif_os_summary_enabled", true},
                                      {"notify", false}, {"use_sidecar", false}}));
  // Searching the whole text finds a leaked value under whatever key it might appear.
  const std::string text = report.dump();
  for (const char* secret : {"secret-token", "u-9", "api.example.org", "/tmp/r"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace velorin::telemetry
