#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fstream>
#include <thread>

#include "shell/command.h"
#include "shell/config.h"
#include "shell/state.h"
#include "tests/support/file_times.h"
#include "tests/support/non_ascii_names.h"
#include "tests/support/scratch_home.h"

namespace velorin::shell {
namespace {

using testing::ScratchHome;

TEST(State, LoadReadsWhateverParsesAndDefaultsOtherwise) {
  ScratchHome home;
  EXPECT_EQ(shell::load_state(), shell::default_state());
  EXPECT_FALSE(std::filesystem::exists(home.data_dir())) << "reading creates nothing";

  struct Case { std::string file; Json expect; };
  std::vector<Case> cases = {
      {"", shell::default_state()},
      {"{", default_state()},
      {"[1, 2]", Json::array({1, 2})},
      {"null", Json()},
      {R"({"agent":{"status":"syncing"},"custom":1})", Json{{"agent", {{"status", "syncing"}}}, {"custom", 1}}},
      {"{\"files\":{\"\xff\":1}}", default_state()},
      // Nesting that could not be written out again without overflowing the stack.
      {std::string(100000, '[') + std::string(100000, ']'), default_state()},
  };
  for (const auto& c : cases) {
    home.write(".velorin-desktop/state.json", c.file);
    EXPECT_EQ(shell::load_state(), c.expect) << c.file;
  }
}

// A value followed by anything but white space is not a state document,
// through every way the file is read.
TEST(State, TextAfterTheValueMakesTheFileInvalid) {
  using namespace std::string_literals;
  ScratchHome home;
  const Json agent = {{"status", "idle"}};
  struct Case {
    std::string file;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"{\"agent\":{\"status\":\"idle\"}}"s, true},
      {"{\"agent\":{\"status\":\"idle\"}}\n  \t\r\n"s, true},
      {"{\"agent\":{\"status\":\"idle\"}}\0"s, false},
      {"{\"agent\":{\"status\":\"idle\"}}\0\0\0\0"s, false},
      {"{\"agent\":{\"status\":\"idle\"}}\n\0garbage"s, false},
      {"{\"agent\":{\"status\":\"idle\"}}garbage"s, false},
      {"{\"agent\":{\"status\":\"idle\"}}{\"agent\":{\"status\":\"x\"}}"s, false},
      {"{\"agent\":{\"status\":\"idle\"}} []"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.file));
    home.write(".velorin-desktop/state.json", c.file);
    auto copy = shell::read_state();
    EXPECT_EQ(copy->source(), c.valid ? shell::StateCopy::Source::parsed : shell::StateCopy::Source::invalid);
    const Json expected = c.valid ? Json{{"agent", agent}} : shell::default_state();
    EXPECT_EQ(shell::load_state(), expected);
    EXPECT_EQ(*copy->answer().text, expected.dump());
    const Json* member = copy->member("agent");
    EXPECT_EQ(member != nullptr && *member == agent, c.valid);
  }
  // The same bytes once more, as "123" then a NUL: the default, not 123.
  home.write(".velorin-desktop/state.json", "123\0"s);
  EXPECT_EQ(shell::load_state(), shell::default_state());
}

TEST(State, SaveWritesSortedTwoSpaceTextWithoutFinalNewline) {
  ScratchHome home;
  shell::OrderedJson ordered;
  ordered["tasks"] = Json::object();
  ordered["agent"] = Json{{"status", "idle"}};
  ordered["files"] = Json::array();
  ASSERT_TRUE(shell::save_state(Json::parse(ordered.dump())));
  EXPECT_EQ(home.read(".velorin-desktop/state.json"),
            "{\n  \"agent\": {\n    \"status\": \"idle\"\n  },\n  \"files\": [],\n  \"tasks\": {}\n}");

#ifndef _WIN32  // Windows: the profile's ACL keeps others out, there is no mode
  struct stat st {};
  ASSERT_EQ(::stat(home.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home.data_dir() / "state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

// save_state's form made from the written text is the form made from the
// value, whatever the strings hold (brackets, separators, escaped quotes
// after backslashes) and however containers nest or stand empty.
TEST(State, SavedFormFromTheWrittenTextIsTheValuesOwn) {
  const Json values[] = {
      Json::object(),
      Json::array(),
      Json{{"files", Json::object()}, {"groups", Json::object()}, {"tasks", Json::object()}},
      Json{{"a", Json::array({Json::object(), Json::array(), nullptr, true, false, -1, 2.5, 1e300, "x"})}},
      Json{{"{[,:]}", "\"}],:{[\\"}, {"k\\", "\\\\\"\\"}, {"\xC3\xA9\xE2\x82\xAC", "\x01\x1f\t\n"}},
      Json{{"deep", {{"deeper", {{"deepest", Json::array({Json::array({Json::array({1})})})}}}}}},
      Json("just a string"),
      Json(42),
  };
  for (const Json& value : values) {
    auto written = shell::written_json_text(value.dump());
    ASSERT_TRUE(written) << value;
    EXPECT_EQ(shell::state_text_from_written(*written), shell::state_to_text(value)) << value;
  }
}

TEST(State, AtomicWriterCreatesAncestorsAndRefusesRoots) {
  ScratchHome home;
  auto target = home.path() / "a" / "b" / "c.json";
  ASSERT_TRUE(shell::write_file_atomic(target, "x"));
  EXPECT_EQ(home.read("a/b/c.json"), "x");
  ASSERT_TRUE(shell::write_file_atomic(target, "y"));
  EXPECT_EQ(home.read("a/b/c.json"), "y");
  auto entries = std::distance(std::filesystem::directory_iterator(home.path() / "a" / "b"),
                               std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1) << "no temporary file left behind";

  EXPECT_EQ(shell::write_file_atomic("/", "x").error(), "Invalid path");
  EXPECT_EQ(shell::write_file_atomic("", "x").error(), "Invalid path");

  // A failed rename keeps the previous target and takes its temporary with it.
  std::filesystem::create_directories(home.path() / "dir" / "target");
  auto failed = shell::write_file_atomic(home.path() / "dir" / "target", "z");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error"), std::string::npos);
  auto left = std::distance(std::filesystem::directory_iterator(home.path() / "dir"),
                            std::filesystem::directory_iterator());
  EXPECT_EQ(left, 1) << "only the folder in the target's place";
}

TEST(State, StaleTemporariesOfEndedWritersAreRemovedAndNothingElse) {
  ScratchHome home;
  namespace fs = std::filesystem;
  fs::path dir = home.data_dir();
  fs::create_directories(dir);
  const std::string own = std::to_string(::getpid());
  const std::string gone = "99999999";  // above any pid_max: never a live process
#ifdef _WIN32
  const std::string live = own;  // Windows has no process that always runs under one id
#else
  const std::string live = "1";
#endif
  struct Case { std::string name; bool old_mtime; bool removed; };
  std::vector<Case> cases = {
      {".state.json." + gone + ".1.tmp", false, true},
      {".config.json." + gone + ".17.tmp", false, true},
      {".state.json." + own + ".5.tmp", false, false},  // a live writer may be filling it
      {".state.json." + live + ".6.tmp", false, false},  // live process, file newer than it
      {".state.json." + live + ".7.tmp", true, true},    // written before that process started
      {".other.json." + gone + ".1.tmp", false, false},
      {".state.json." + gone + ".x.tmp", false, false},
      {".state.json." + gone + ".tmp", false, false},
      {"state.json." + gone + ".1.tmp", false, false},
      {".state.json." + gone + ".1.tmp.bak", false, false},
      {"notes.txt", false, false},
  };
  for (const auto& c : cases) {
    home.write(".velorin-desktop/" + c.name, "x");
    if (c.old_mtime) {
      fs::last_write_time(dir / c.name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    }
  }
  fs::create_directory(dir / (".state.json." + gone + ".2.tmp"));        // not a file
  std::error_code no_link;  // Wine makes no symbolic links
  fs::create_symlink("notes.txt", dir / (".state.json." + gone + ".3.tmp"), no_link);  // not a file either

  shell::tidy_data_folder();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / (".state.json." + gone + ".2.tmp")));
  if (!no_link) {
    EXPECT_TRUE(fs::is_symlink(dir / (".state.json." + gone + ".3.tmp")));
  }

  // A save sweeps its own target's leftovers too.
  home.write(".velorin-desktop/.state.json." + gone + ".9.tmp", "{");
  ASSERT_TRUE(shell::save_state(shell::default_state()));
  EXPECT_FALSE(fs::exists(dir / (".state.json." + gone + ".9.tmp")));
}

// The data folder under a HOME outside ASCII, and files of such names:
// each lands in the folder of that very name and is read back from it.
TEST(State, SavedAndReadBackUnderANonAsciiHome) {
  ScratchHome home(testing::kNonAsciiFolder);
  ASSERT_TRUE(testing::u8_text(home.path()).ends_with(testing::kNonAsciiFolder)) << "the scratch HOME's own name";
  const Json state = {{"files", {{testing::u8_text(home.path() / "r" / testing::u8_path("caf\xC3\xA9.md")), 1}}},
                      {"groups", Json::object()}};
  ASSERT_TRUE(shell::save_state(state));
  EXPECT_TRUE(std::filesystem::is_regular_file(home.data_dir() / "state.json"));
  EXPECT_EQ(shell::load_state(), state);
  EXPECT_EQ(shell::read_state()->member("files")->size(), 1u);

  // A non-ASCII target keeps its own temporaries' names, so the sweep finds them.
  const std::string gone = "99999999";  // above any pid_max: never a live process
  for (const auto& name : testing::kNonAsciiNames) {
    const auto target = home.path() / "out" / testing::u8_path(name.utf8);
    ASSERT_TRUE(shell::write_file_atomic(target, "x")) << name.label;
    home.write("out/." + std::string(name.utf8) + "." + gone + ".1.tmp", "stale");
    EXPECT_EQ(shell::remove_stale_temporaries(target), 1u) << name.label;
    EXPECT_EQ(home.read("out/" + std::string(name.utf8)), "x") << name.label;
  }
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.path() / "out")) left += entry.is_regular_file();
  EXPECT_EQ(left, std::size(testing::kNonAsciiNames)) << "no temporary left beside the files";
}

TEST(State, UpdateNeverReplacesAnUnparsableFile) {
  ScratchHome home;
  home.write(".velorin-desktop/state.json", "{\"files\": {\"a\": 1}, \"agent\": ");
  auto result = shell::update_state([](Json& s) -> std::expected<void, std::string> {
    s["agent"] = Json{{"status", "stopped"}};
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(home.read(".velorin-desktop/state.json"), "{\"files\": {\"a\": 1}, \"agent\": ");

  home.write(".velorin-desktop/state.json", R"({"files":{"a":1},"extra":true})");
  ASSERT_TRUE(update_state([](Json& s) -> std::expected<void, std::string> {
    s.erase("files");
    return {};
  }));
  EXPECT_EQ(shell::load_state(), Json::parse(R"({"extra":true})")) << "unknown keys are carried along";
}

TEST(State, UpdateAnsweredUnchangedWritesNothing) {
  ScratchHome home;
  auto unchanged = [](Json&) -> std::expected<shell::StateEdit, std::string> { return shell::StateEdit::Unchanged; };
  ASSERT_TRUE(shell::update_state(unchanged));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "state.json")) << "a missing file stays missing";

  home.write(".velorin-desktop/state.json", R"({"files":{"a":1}})");
  ASSERT_TRUE(shell::update_state(unchanged));
  EXPECT_EQ(home.read(".velorin-desktop/state.json"), R"({"files":{"a":1}})") << "compact text kept as written";
  ASSERT_TRUE(shell::update_state([](Json& s) -> std::expected<shell::StateEdit, std::string> {
    s["files"]["b"] = 2;
    return shell::StateEdit::Changed;
  }));
  EXPECT_EQ(shell::load_state(), Json::parse(R"({"files":{"a":1,"b":2}})"));
}

TEST(State, CollectGroupFolders) {
  ScratchHome home;
  shell::DesktopConfig cfg;
  cfg.root_path = "  /docs ";
  cfg.root_paths = {"/docs", "/work"};
  Json state = {{"groups", {{"g2", "/DOCS/x"}, {"g3", "/docs"}, {"g1", Json::array({"/e/a", 5, "", " \u3000"})}}}};
  EXPECT_EQ(collect_group_folders(cfg, state), (std::vector<std::string>{"/docs", "/work", "/e/a", "/DOCS/x"}));
  // Paths compare exactly: folders differing only in case are distinct.
  cfg.root_paths = {"/Straße", "/STRASSE", "/ÄRGER", "/ärger", "/Docs", "/docs/"};
  cfg.root_path = "/Straße";
  EXPECT_EQ(collect_group_folders(cfg, Json::object()),
            (std::vector<std::string>{"/Straße", "/STRASSE", "/ÄRGER", "/ärger", "/Docs", "/docs/"}));
}

TEST(State, KnownFilesIndex) {
  ScratchHome home;
  EXPECT_TRUE(shell::known_files_index().empty());
  home.write(".velorin-desktop/state.json",
             R"({"files":{"a.md":{"size":10,"mtime":12.25},"b.md":"x","c.md":{"size":"10"},"d.md":{"mtime":3}}})");
  auto index = shell::known_files_index();
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index["a.md"].size, 10u);
  EXPECT_EQ(index["a.md"].mtime, 12.25);
  EXPECT_FALSE(index["c.md"].size);
  EXPECT_FALSE(index["c.md"].mtime);
  EXPECT_EQ(index["d.md"].mtime, 3.0);
}


// Moves the file's modification time back, as for a file the agent wrote a
// while ago; a file modified this very moment is not kept (see state.cpp).
void age(const std::filesystem::path& file, std::chrono::seconds by = std::chrono::seconds(10)) {
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - by);
}

Json agent_status() { return shell::read_state()->document()["agent"]["status"]; }

std::expected<void, std::string> drop_tasks() {
  return shell::update_state([](Json& s) -> std::expected<void, std::string> {
    s.erase("tasks");
    return {};
  });
}

std::string big_state(int files) {
  Json state = shell::default_state();
  for (int i = 0; i < files; ++i) {
    state["files"]["/r/f" + std::to_string(i) + ".md"] = {{"size", i}, {"mtime", 1.5 + i}, {"document_id", "d"}};
  }
  return shell::state_to_text(state);
}

TEST(StateCopies, AnUnchangedFileIsParsedOnceAndAnyChangeIsSeenAtTheNextRead) {
  ScratchHome home;
  auto file = home.data_dir() / "state.json";
  const std::string text = R"({"agent":{"status":"idle"},"files":{}})";
  home.write(".velorin-desktop/state.json", text);
  age(file);

  auto parses = shell::state_parse_count();
  auto first = shell::read_state();
  auto again = read_state();
  EXPECT_EQ(first, again) << "one copy while the file is the same";
  EXPECT_EQ(state_parse_count(), parses + 1);
  EXPECT_EQ(first->answer().text, again->answer().text) << "get_state's text is written once";
  EXPECT_EQ(*first->answer().text, R"({"agent":{"status":"idle"},"files":{}})");
  EXPECT_EQ(home.read(".velorin-desktop/state.json"), text) << "readers never write";

  // Same size and time, new inode: the agent's or our own atomic replacement.
  auto when = testing::modification_time(file);
  ASSERT_TRUE(shell::write_file_atomic(file, R"({"agent":{"status":"busy"},"files":{}})"));
  ASSERT_TRUE(testing::set_modification_time(file, when));
  EXPECT_EQ(agent_status(), "busy");
  EXPECT_NE(read_state()->answer().revision, first->answer().revision) << "a new copy, a new revision";
  EXPECT_EQ(read_state()->answer().revision, read_state()->answer().revision);

  // Same inode and size, written in place one step of the clock later.
  {
    std::ofstream(file, std::ios::binary | std::ios::in) << R"({"agent":{"status":"sync"},"files":{}})";
  }
  ASSERT_TRUE(testing::set_modification_time(file, when + testing::kTimeGrain));
  EXPECT_EQ(agent_status(), "sync");

  std::filesystem::remove(file);
  EXPECT_EQ(shell::load_state(), shell::default_state()) << "a removed file drops the copy";
}

// A file already in written-out form answers as it stands, white space
// between tokens left out; any other is
// written out once, keys sorted. Members read alone agree with the document.
TEST(StateCopies, AnswerTextAndMembers) {
  ScratchHome home;
  auto file = home.data_dir() / "state.json";
  const std::string pretty = "{\n  \"agent\": {\n    \"status\": \"idle\"\n  },\n  \"files\": {}\n}";
  home.write(".velorin-desktop/state.json", pretty);
  age(file);
  auto copy = shell::read_state();
  EXPECT_EQ(*copy->answer().text, R"({"agent":{"status":"idle"},"files":{}})") << "the text, less its indentation";
  ASSERT_NE(copy->member("agent"), nullptr);
  EXPECT_EQ(*copy->member("agent"), Json({{"status", "idle"}}));
  EXPECT_EQ(copy->member("tasks"), nullptr);
  EXPECT_EQ(copy->document(), Json::parse(pretty));

  home.write(".velorin-desktop/state.json", R"({"tasks":{"d":1},"agent":{"status":"a"},"agent":{"status":"b"}})");
  age(file);
  copy = read_state();
  EXPECT_EQ(*copy->member("agent"), Json({{"status", "b"}}));
  EXPECT_EQ(*copy->answer().text, R"({"agent":{"status":"b"},"tasks":{"d":1}})");
  EXPECT_EQ(*copy->member("tasks"), Json({{"d", 1}})) << "from the document once it is built";

  home.write(".velorin-desktop/state.json", "[1]");
  age(file);
  EXPECT_EQ(read_state()->member("agent"), nullptr);
}

// get_state's answer tells how deeply each member of the state nests, so the
// page can freeze the records it parses without looking into each of them.
TEST(StateCopies, TheAnswerNamesEachMembersDepth) {
  ScratchHome home;
  auto file = home.data_dir() / "state.json";
  home.write(".velorin-desktop/state.json",
             R"({"files":{"/a.md":{"size":1,"mtime":2.5}},"groups":{"g1":["/a"]},"tasks":{},"n":1})");
  age(file);
  EXPECT_EQ(Json::parse(shell::read_state()->answer().depths), Json::parse(R"({"files":2,"groups":2,"tasks":1,"n":0})"));
  home.write(".velorin-desktop/state.json", "[1]");
  age(file);
  EXPECT_EQ(shell::read_state()->answer().depths, "") << "not an object";
  std::filesystem::remove(file);
  EXPECT_EQ(shell::read_state()->answer().depths, "") << "the default document is frozen as it stands";
}

TEST(StateCopies, AFileStillBeingWrittenIsReadAgain) {
  ScratchHome home;
  home.write(".velorin-desktop/state.json", R"({"agent":{"status":"a"}})");
  auto parses = shell::state_parse_count();
  EXPECT_NE(shell::read_state(), read_state()) << "modified just now: its stamp may not change with the next write";
  EXPECT_EQ(state_parse_count(), parses + 2);
}

// Sets the file's time to `when` exactly, nanoseconds included.
void stamp_at(const std::filesystem::path& file, std::chrono::system_clock::time_point when) {
  ASSERT_TRUE(testing::set_modification_time(file, std::chrono::time_point_cast<std::chrono::nanoseconds>(when)));
}

std::chrono::system_clock::time_point whole_second_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// A file system whose times have whole seconds (ext3, FAT, some shares)
// gives an in-place rewrite of the same size within that second the very
// stamp the file had: the copy of that file must not be kept.
TEST(StateCopies, ARewriteWithinOneTickOfAWholeSecondClockIsSeen) {
  ScratchHome home;
  auto file = home.data_dir() / "state.json";
  home.write(".velorin-desktop/state.json", R"({"agent":{"status":"a"}})");
  const auto tick = whole_second_now();
  stamp_at(file, tick);
  EXPECT_EQ(agent_status(), "a");
  {
    std::ofstream(file, std::ios::binary | std::ios::in) << R"({"agent":{"status":"b"}})";
  }
  stamp_at(file, tick);
  EXPECT_EQ(agent_status(), "b") << "same device, inode, size and time: read again";
}

TEST(StateCopies, KeptOnlyOnceTheTimeIsOlderThanTheClocksStep) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::chrono::system_clock::time_point when;
    bool kept;
  };
  const auto now = std::chrono::system_clock::now();
  const Case cases[] = {
      {"whole seconds, this second", whole_second_now(), false},
      {"whole seconds, in the future", whole_second_now() + 60s, false},
      {"whole seconds, 5 s ago", whole_second_now() - 5s, true},
      {"nanoseconds, 1 s ago", std::chrono::floor<std::chrono::seconds>(now) - 1s + 250ms + 7ns, true},
      {"nanoseconds, in the future", now + 60s + 7ns, false},
  };
  ScratchHome home;
  auto file = home.data_dir() / "state.json";
  home.write(".velorin-desktop/state.json", R"({"agent":{"status":"a"}})");
  for (const auto& c : cases) {
    stamp_at(file, c.when);
    auto parses = shell::state_parse_count();
    auto first = shell::read_state();
    auto again = read_state();
    EXPECT_EQ(first == again, c.kept) << c.what;
    EXPECT_EQ(state_parse_count(), parses + (c.kept ? 1 : 2)) << c.what;
  }
}

TEST(StateCopies, ConcurrentReadersShareOneParse) {
  ScratchHome home;
  home.write(".velorin-desktop/state.json", big_state(20'000));
  age(home.data_dir() / "state.json");
  auto parses = shell::state_parse_count();
  std::vector<std::shared_ptr<const shell::StateCopy>> copies(8);
  std::vector<std::thread> readers;
  for (auto& copy : copies) readers.emplace_back([&copy] { copy = shell::read_state(); });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(state_parse_count(), parses + 1);
  for (const auto& copy : copies) EXPECT_EQ(copy, copies.front());
  EXPECT_EQ(copies.front()->document()["files"].size(), 20'000u);
}

TEST(StateCopies, WritersChangeTheFileNotTheSharedCopy) {
  ScratchHome home;
  home.write(".velorin-desktop/state.json", R"({"tasks":{"t":1},"agent":{"status":"idle","progress":3}})");
  age(home.data_dir() / "state.json");
  auto before = shell::read_state();
  ASSERT_TRUE(drop_tasks());
  EXPECT_EQ(before->document(), Json::parse(R"({"tasks":{"t":1},"agent":{"status":"idle","progress":3}})"));
  EXPECT_EQ(shell::load_state(), Json::parse(R"({"agent":{"status":"idle","progress":3}})"));

  // An unparsable file stays unparsable and in place, cached or not.
  home.write(".velorin-desktop/state.json", "{\"agent\":");
  age(home.data_dir() / "state.json");
  EXPECT_EQ(read_state()->source(), shell::StateCopy::Source::invalid);
  EXPECT_FALSE(drop_tasks());
  EXPECT_EQ(home.read(".velorin-desktop/state.json"), "{\"agent\":");
}

}  // namespace
}  // namespace velorin::shell
