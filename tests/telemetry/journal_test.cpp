// The metrics journal: record form, kinds and switches, the move aside past
// 2,000,000 bytes, parallel appends and torn tails.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/files.h"
#include "telemetry/diagnostics.h"
#include "telemetry/journal.h"
#include "tests/support/non_ascii_names.h"
#include "tests/telemetry/telemetry_fixture.h"

namespace velorin::telemetry {
namespace {

namespace fs = std::filesystem;

TEST(EventId, SipHashVectorsAndIdForm) {
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  // The two key words hold the bytes 00 to 0f in little-endian order and the message is the bytes
  // 00 to 0e: the well-known reference example for SipHash-2-4.
  EXPECT_EQ((siphash<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message)), 0xa129ca6149be45e5ULL);
  // The event name followed by the byte 0xff; the same hash must appear as the last part of the
  // ids made below.
  EXPECT_EQ((siphash<1, 3>(0, 0, std::string("auth_login_success") + '\xff')), 0xe482ac7dd7507b16ULL);

  std::string a = make_client_event_id("auth_login_success");
  std::string b = make_client_event_id("auth_login_success");
  std::smatch ma, mb;
  // The hash part may have fewer than 16 digits, since leading zeros are not required.
  const std::regex form("d-([0-9]+)-([0-9]+)-([0-9a-f]{1,16})");
  ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
  EXPECT_EQ(ma[2], std::to_string(platform::process_id()));
  EXPECT_EQ(ma[3], "e482ac7dd7507b16");
  EXPECT_EQ(ma[3], mb[3]);
  // Two ids made in quick succession may share the first number, so equality passes; it must just
  // not run backwards.
  EXPECT_LE(std::stoull(ma[1]), std::stoull(mb[1]));
}

class Journal : public TelemetryFixture {
 protected:
  fs::path current() const { return home.data_dir() / "metrics.ndjson"; }
  fs::path previous() const { return home.data_dir() / "metrics.prev.ndjson"; }
  // An absent journal gives an empty list. Every line goes through the JSON parser, so a torn or
  // interleaved record fails the test that calls this.
  std::vector<Json> records() const {
    std::vector<Json> out;
    if (!fs::exists(current())) return out;
    for (const auto& line : lines_of(home.read(".velorin-desktop/metrics.ndjson"))) out.push_back(Json::parse(line));
    return out;
  }
  // A journal of exactly `size` bytes made of whole lines.
  void fill(const fs::path& path, std::size_t size, char letter = 'x') {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string line(999, letter);
    line.push_back('\n');
    std::size_t left = size;
    // Full lines are 1000 bytes. For 2,000,001 the loop writes 2000 of them and leaves 1 byte, the
    // final line feed; for 10 it writes none, and nine letters and a line feed follow. A size of 0
    // is not allowed, because `left - 1` would wrap around.
    while (left > line.size()) {
      out << line;
      left -= line.size();
    }
    out << std::string(left - 1, letter) << '\n';
  }
};

TEST_F(Journal, RecordLineFormKindsAndPayloads) {
  settings({{"analytics_opt_in", true}, {"diagnostics_opt_in", true}});
  struct Case {
    Json kind;
    Json payload;
    std::string want_kind;
    Json want_payload;
  };
  // A null kind or payload here means that the argument is left out of the call. Kinds are trimmed
  // and compared without regard to case: error, issue and diagnostic are stored as "issue", the
  // others tried here as "usage". Payloads of any JSON type are kept, and a missing one becomes an
  // empty object.
  const Case cases[] = {
      {nullptr, nullptr, "usage", Json::object()},
      {" Error\t", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}, "issue", {{"a", {{"b", 3}, {"y", 2}}}, {"z", 1}}},
      {"ISSUE", 5, "issue", 5},
      {"diagnostic", "text", "issue", "text"},
      {"warning", Json::array({1, "a"}), "usage", Json::array({1, "a"})},
      {"Usage", false, "usage", false},
      {"", Json::object(), "usage", Json::object()},
  };
  for (const auto& c : cases) {
    // The blanks around the name must be gone before it is stored and hashed: the pattern below
    // expects the bare name and the hash of the bare name.
    Json args = {{"event", "  auth_login_success \n"}};
    if (!c.kind.is_null()) args["kind"] = c.kind;
    if (!c.payload.is_null()) args["payload"] = c.payload;
    auto r = call("record_client_metric", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(true));
  }
  std::string text = home.read(".velorin-desktop/metrics.ndjson");
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), std::size(cases));
  // Lines end in a bare line feed on every platform, so the file must not be written in text mode
  // on Windows.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Matching the raw line fixes the order of the keys and the absence of spaces, which comparing
  // parsed values would not show.
  const std::regex form(
      R"re(\{"app_version":"0\.2\.10","client_event_id":"d-[0-9]+-[0-9]+-e482ac7dd7507b16","event":"auth_login_success","kind":"(usage|issue)","payload":.*,"ts":[0-9.e+]+\})re");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(std::regex_match(lines[i], form));
    Json record = Json::parse(lines[i]);
    EXPECT_EQ(record.size(), 6u);
    EXPECT_EQ(record["kind"], cases[i].want_kind);
    EXPECT_EQ(record["payload"], cases[i].want_payload);
    EXPECT_TRUE(record["ts"].is_number_float());
    EXPECT_GT(record["ts"].get<double>(), 1.7e9);
  }
  // The payload was given as z before a and y before b; the stored text is sorted at both levels.
  EXPECT_NE(lines[1].find(R"("payload":{"a":{"b":3,"y":2},"z":1})"), std::string::npos);
}

TEST_F(Journal, SwitchesAndTheRequiredEvent) {
  settings({{"analytics_opt_in", false}, {"diagnostics_opt_in", true}});
  // A kind that is switched off answers false rather than an error, and does not even create the
  // journal file.
  EXPECT_EQ(*call("record_client_metric", {{"event", "sync_started"}}), Json(false));
  EXPECT_FALSE(fs::exists(current()));
  // Issues depend on the diagnostics switch alone, so this one is kept while analytics is off.
  EXPECT_EQ(*call("record_client_metric", {{"kind", "issue"}, {"event", "sync_start_failed"}}), Json(true));

  // The switches are now swapped, and the new values must apply to the very next call.
  settings({{"analytics_opt_in", true}, {"diagnostics_opt_in", false}});
  EXPECT_EQ(*call("record_client_metric", {{"kind", "error"}, {"event", "x_failed"}}), Json(false));
  EXPECT_EQ(*call("record_client_metric", {{"event", "sync_started"}}), Json(true));
  auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["event"], "sync_start_failed");
  EXPECT_EQ(got[1]["event"], "sync_started");

  // U+3000 is the ideographic space, so blank means Unicode white space and not just the ASCII
  // kind. Unlike a kind switched off, a blank event is an error.
  for (const char* blank : {"", " \t\n", "\u3000"}) {
    auto r = call("record_client_metric", {{"event", blank}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Metric event is required");
  }
  // None of the refused calls left a record behind.
  EXPECT_EQ(records().size(), 2u);
  EXPECT_FALSE(call("record_client_metric", {{"kind", "usage"}}));  // the bridge refuses it
}

TEST_F(Journal, MovesAsideOnlyPastTheThreshold) {
  settings({{"analytics_opt_in", true}});
  // Exactly at the limit the journal stays. The size is judged before the append, so this record
  // takes the file past the limit and the next call does the move.
  fill(current(), 2'000'000);
  ASSERT_TRUE(*call("record_client_metric", {{"event", "a"}}));
  EXPECT_FALSE(fs::exists(previous()));
  EXPECT_GT(fs::file_size(current()), 2'000'000u);

  // A small older generation, so that the size check below can tell a replaced file from one left
  // alone.
  fill(previous(), 10, 'o');
  ASSERT_TRUE(*call("record_client_metric", {{"event", "b"}}));
  ASSERT_TRUE(fs::exists(previous()));
  EXPECT_GT(fs::file_size(previous()), 2'000'000u) << "the old generation is replaced";
  auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["event"], "b");
}

TEST_F(Journal, RefusedMoveStillAppends) {
  settings({{"analytics_opt_in", true}});
  fill(current(), 2'000'001);
  fs::create_directories(previous() / "busy");  // a folder that rename cannot replace
  auto r = call("record_client_metric", {{"event", "kept"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(true));
  // The record went to the end of the oversized journal: a failed move costs no data and is not
  // reported to the caller.
  EXPECT_GT(fs::file_size(current()), 2'000'001u);
  EXPECT_TRUE(fs::is_directory(previous()));
}

TEST_F(Journal, ParallelAppendsStayWholeAndMoveOnce) {
  settings({{"analytics_opt_in", true}});
  // One byte past the limit, so the first append has to move the file. Checking the size and
  // moving must be one step among threads: if two acted on the same reading, the second move would
  // replace the big journal with a nearly empty one.
  fill(current(), 2'000'001);
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(call("record_client_metric", {{"event", "e" + std::to_string(t)}, {"payload", {{"i", i}}}}));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(fs::file_size(previous()), 2'000'001u) << "moved once: the big journal survives";
  auto got = records();  // every line parses
  // All 8 * 40 = 320 records are in the new journal, so none was lost or written to the moved
  // file.
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(Journal, TornTailIsCutBackBeforeTheNextRecord) {
  settings({{"analytics_opt_in", true}});
  // The second record has no line feed and therefore counts as torn. The file is cut back to just
  // after the last line feed before the new record is appended.
  home.write(".velorin-desktop/metrics.ndjson", "{\"event\":\"old\"}\n{\"event\":\"cut");
  ASSERT_TRUE(*call("record_client_metric", {{"event", "new"}}));
  auto lines = lines_of(home.read(".velorin-desktop/metrics.ndjson"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"event\":\"old\"}");
  EXPECT_EQ(Json::parse(lines[1])["event"], "new");

  // Without any line feed the cut goes back to the start of the file, and just the new record
  // remains.
  home.write(".velorin-desktop/metrics.ndjson", "no line feed at all");
  ASSERT_TRUE(*call("record_client_metric", {{"event", "only"}}));
  lines = lines_of(home.read(".velorin-desktop/metrics.ndjson"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["event"], "only");
}

TEST_F(Journal, ClearRemovesBothGenerations) {
  // Clearing when there is nothing to delete succeeds.
  EXPECT_EQ(*call("clear_diagnostics_metrics"), Json(nullptr));
  home.write(".velorin-desktop/metrics.ndjson", "a\n");
  home.write(".velorin-desktop/metrics.prev.ndjson", "b\n");
  // The upload state is not part of the journal and must survive the clearing.
  home.write(".velorin-desktop/metrics-upload-state.json", "{}");
  EXPECT_EQ(*call("clear_diagnostics_metrics"), Json(nullptr));
  EXPECT_FALSE(fs::exists(current()));
  EXPECT_FALSE(fs::exists(previous()));
  EXPECT_TRUE(fs::exists(home.data_dir() / "metrics-upload-state.json"));

  // A journal that cannot be deleted: its error, and the old generation stays.
  fs::create_directories(current() / "inside");
  home.write(".velorin-desktop/metrics.prev.ndjson", "b\n");
  // The current journal is now a folder with something in it, so deleting it fails. It has to be
  // tried first, and the error returned before the previous one is touched.
  auto r = call("clear_diagnostics_metrics");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(previous()));
}

// The journal in a data folder under a HOME outside ASCII: appended there,
// read back by the summary, and cleared.
TEST_F(Journal, AppendsReadsAndClearsUnderANonAsciiHome) {
  // Takes over HOME from the fixture's own scratch folder until the test ends, while current()
  // still names the fixture's folder. The settings live in the data folder, so this one needs its
  // own config file.
  testing::ScratchHome non_ascii(testing::kNonAsciiFolder);
  non_ascii.write(".velorin-desktop/config.json", Json{{"use_keychain", false}, {"analytics_opt_in", true}}.dump());
  for (const auto& name : testing::kNonAsciiNames) {
    ASSERT_EQ(*call("record_client_metric", {{"event", name.utf8}, {"payload", {{"file", name.utf8}}}}), Json(true));
  }
  EXPECT_FALSE(fs::exists(current())) << "nothing in the other HOME";
  const auto lines = lines_of(non_ascii.read(".velorin-desktop/metrics.ndjson"));
  ASSERT_EQ(lines.size(), std::size(testing::kNonAsciiNames));
  Json summary = read_metrics_summary();
  EXPECT_EQ(summary["total"], std::size(testing::kNonAsciiNames));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The names must come back byte for byte and in the order they were recorded.
    EXPECT_EQ(Json::parse(lines[i])["payload"]["file"], testing::kNonAsciiNames[i].utf8);
  }
  EXPECT_EQ(*call("clear_diagnostics_metrics"), Json(nullptr));
  EXPECT_FALSE(fs::exists(non_ascii.data_dir() / "metrics.ndjson"));
  EXPECT_EQ(read_metrics_summary()["total"], 0);
}

}  // namespace
}  // namespace velorin::telemetry
