/*
 * Drives the sync, repair and stop commands through the command table with the fake agent in the
 * place of the sidecar. A command returns once the agent is started; what follows is seen from two
 * sides, the record the agent writes about its own arguments and environment, and the sync-log
 * events collected by the test app. Both arrive later from other processes and threads, so the
 * tests poll for them. Tests that start several agents empty the record folder before each run
 * whose record they read, because the helper expects exactly one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "agent/commands.h"
#include "platform/credential_store.h"
#include "platform/path_utf8.h"
#include "shell/config.h"
#include "shell/dispatch.h"
#include "shell/trace.h"
#include "tests/agent/fake_agent.h"
#include "tests/agent/os_forms.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

using namespace std::chrono_literals;

// Compared whole, both as the error of the reply and as the log line behind its prefix.
constexpr const char* kMissing = "Bundled sync agent missing. Reinstall Velorin Desktop.";

// Gives each test a scratch home with a stored config, a fresh command table and an empty record
// folder, with the fake agent named as the sidecar through the environment.
class OnceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    register_agent_commands(table_);
    // Reader and waiter threads outlive the test, as they outlive a command.
    env_ = new testing::TestEnv;
    records_ = home_.path() / "records";
    std::filesystem::create_directories(records_);
    testing::set_env("VELORIN_FAKE_RECORD_DIR", platform::path_to_utf8(records_));
    testing::set_env("VELORIN_SIDECAR", VELORIN_FAKE_AGENT);
    testing::unset_env("VELORIN_SYNC_ONCE_POLL_SEC");
    // Roots that exist: the agent is handed no root that is gone.
    r1_ = platform::path_to_utf8(home_.path() / "r1");
    r2_ = platform::path_to_utf8(home_.path() / "r2");
    std::filesystem::create_directories(home_.path() / "r1");
    std::filesystem::create_directories(home_.path() / "r2");
    // The stored list names the first root twice, once with a trailing slash. Tests that expect
    // the stored roots therefore look for r1_, r2_, each once. With the keychain off, the token is
    // read from this file.
    home_.write(".velorin-desktop/config.json",
                Json{{"base_url", "https://stored.example/api"}, {"auth_token", "tok-1"}, {"use_keychain", false},
                     {"root_path", r1_}, {"root_paths", {r1_ + "/", r2_, r1_}}}
                    .dump());
  }
  void TearDown() override {
    // Cleared after every test, including those only one test sets, since they belong to the whole
    // test process.
    for (const char* name : {"VELORIN_FAKE_RECORD_DIR", "VELORIN_SIDECAR", "VELORIN_FAKE_PLAN",
                             "VELORIN_SYNC_ONCE_POLL_SEC", "PYTHONPATH"}) {
      testing::unset_env(name);
    }
  }

  // Runs the command body the way a caller would reach it, by name and with JSON arguments, so
  // that argument checking is part of what is tested.
  Reply call(const std::string& name, Json args = Json::object()) {
    const shell::CommandBody* body = table_.find(name);
    EXPECT_NE(body, nullptr) << name;
    return run_command(*body, Args(name, std::move(args)), env_->env);
  }
  // A copy of the log lines so far, in the order they were emitted. They pile up over the whole
  // test, so a test with several runs compares against the count it took before.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : env_->app.events()) {
      if (e.name == "sync-log") out.push_back(e.payload.get<std::string>());
    }
    return out;
  }
  // Needs an exact match of the whole line, and a line from an earlier run in the same test
  // satisfies it too.
  bool wait_line(const std::string& line) const {
    return testing::eventually([&] {
      auto all = lines();
      return std::find(all.begin(), all.end(), line) != all.end();
    });
  }
  // The one agent started, once it has written its record.
  Json only_record() const {
    // The command can return before the agent has written anything, hence the wait. If no record
    // comes, the size check fails and the empty object spares the caller an index out of range.
    testing::eventually([&] { return !testing::fake_records(records_).empty(); });
    auto records = testing::fake_records(records_);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? Json::object() : records[0];
  }

  testing::ScratchHome home_;
  std::string r1_, r2_;
  shell::CommandTable table_;
  testing::TestEnv* env_ = nullptr;
  std::filesystem::path records_;
};

TEST_F(OnceRun, SyncOnceSavesTheRootsAndRelaysTheRunToItsExit) {
  // The steps cover one kind of line each: a CR LF ending, an empty line, a line with the byte ff,
  // which is not UTF-8, and at the end "last" without a line feed.
  testing::set_fake_plan({"out:first", "err:trouble", "crlf:with cr", "out:", "hex:6f6b2dff0a", "err:more",
                          "hex:6c617374", "exit:3"});
  // The base comes with outer spaces and a trailing slash, and is expected without them in the
  // arguments, the log and the saved config alike.
  ASSERT_EQ(call("sync_once", {{"apiBase", " https://once.example/api/ "}, {"pythonPath", "/ignored"}}),
            Reply(Json(nullptr)));
  ASSERT_TRUE(wait_line("[sync-exit] status Some(3)"));
  // The readers end with the agent's output, which may close a moment after
  // its exit was seen (under Wine its console host lets go of it later).
  ASSERT_TRUE(wait_line("last"));
  ASSERT_TRUE(wait_line("[stderr] more")) << "each stream's reader ends on its own";
  const Json rec = only_record();
  EXPECT_EQ(rec["args"],
            Json({"--api", "https://once.example/api", "sync", "--root", r1_, "--root", r2_}));
  EXPECT_FALSE(rec["env"].contains("VELORIN_AUTH_TOKEN")) << "another service: the run starts signed out";
  EXPECT_EQ(rec["env"]["VELORIN_AGENT_NOTIFY_MODE"], "off");
  EXPECT_EQ(rec["env"]["VELORIN_SYNC_ONCE_POLL_SEC"], "30");
  EXPECT_TRUE(testing::leads_own_group(rec)) << "a process group of its own";

  const shell::DesktopConfig saved = shell::load_config();
  EXPECT_EQ(saved.base_url, "https://once.example/api");
  EXPECT_EQ(saved.root_paths, (std::vector<std::string>{r1_, r2_}));

  const std::string pid = std::to_string(rec["pid"].get<long>());
  const std::vector<std::string> first{
      "[spawn-once] base=https://once.example/api root=" + r1_ + " sidecar=Some(\"" + std::string(VELORIN_FAKE_AGENT) + "\")",
      "[spawn-once] using sidecar \"" + std::string(VELORIN_FAKE_AGENT) +
          "\" args=" + shell::list_form({"--api", "https://once.example/api", "sync", "--root", r1_, "--root", r2_}),
      "[spawn-once] pid=" + pid};
  auto all = lines();
  ASSERT_GE(all.size(), 3u);
  // These three are fixed in order because they come before anything the reader threads emit. The
  // rest is checked stream by stream.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), first);
  // Each stream keeps its order; the streams interleave freely.
  auto of_stream = [&](auto keep) {
    std::vector<std::string> out;
    for (const auto& l : all) {
      if (keep(l)) out.push_back(l);
    }
    return out;
  };
  EXPECT_EQ(of_stream([](const std::string& l) { return l.starts_with("[stderr]") || l.find("stderr reader") != l.npos; }),
            (std::vector<std::string>{"[spawn-once] stderr reader started", "[stderr] trouble", "[stderr] more"}));
  // Keeps what is neither error output nor the exit line, and of the start's own lines only the
  // reader's. The exit line is left out because it may fall before or after the last output.
  EXPECT_EQ(of_stream([](const std::string& l) {
              return !l.starts_with("[stderr]") && !l.starts_with("[sync-exit]") &&
                     (!l.starts_with("[spawn-once]") || l.find("stdout reader") != l.npos);
            }),
            (std::vector<std::string>{"[spawn-once] stdout reader started", "first", "with cr", "", "last"}))
      << "the line that is not UTF-8 is dropped; the unterminated last line is kept";
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_exists(rec["pid"].get<long>()); })) << "reaped";
}

TEST_F(OnceRun, SyncOnceArgumentsAndThePollInterval) {
  const std::vector<std::string> stored{r1_, r2_};
  const std::string n = platform::path_to_utf8(home_.path() / "n");
  const std::string m = platform::path_to_utf8(home_.path() / "m");
  std::filesystem::create_directories(home_.path() / "n");
  std::filesystem::create_directories(home_.path() / "m");
  const std::string ill_formed = "\xff";  // set as a value that is no text on this system
  struct Case {
    Json args;
    std::optional<std::string> poll_env;
    bool no_feedback;
    std::vector<std::string> roots;
    std::string poll;
  } cases[] = {
      {{{"generateFeedback", false}}, std::nullopt, true, stored, "30"},
      {Json::object(), "", false, stored, ""},
      {Json::object(), ill_formed, false, stored, "30"},
      // Saved, so it comes last.
      {{{"generateFeedback", true}, {"rootPath", n + "/"}, {"rootPaths", {m, m + "/", " " + n}}}, "5", false,
       {n, m}, "5"},
  };
  // Taken by copy because the base is added to the arguments below.
  for (auto c : cases) {
    // Leaves only the record of the run to come, as only_record() expects.
    std::filesystem::remove_all(records_);
    std::filesystem::create_directories(records_);
    // Tested first because the marker only stands for such a value: it must go to the special
    // setter, not to set_env as a plain string.
    if (c.poll_env == ill_formed) {
      testing::set_env_ill_formed("VELORIN_SYNC_ONCE_POLL_SEC");
    } else if (c.poll_env) {
      testing::set_env("VELORIN_SYNC_ONCE_POLL_SEC", *c.poll_env);
    } else {
      testing::unset_env("VELORIN_SYNC_ONCE_POLL_SEC");
    }
    testing::set_fake_plan({});
    c.args["apiBase"] = "https://a.example/api";
    ASSERT_TRUE(call("sync_once", c.args)) << c.args.dump();
    std::vector<std::string> expected{"--api", "https://a.example/api", "sync"};
    if (c.no_feedback) expected.push_back("--no-feedback");
    // In the last case rootPath gives n, and rootPaths adds m, m again with a slash, and n again
    // with a space in front. What is left is n, m: the primary root first, each root once.
    for (const auto& root : c.roots) {
      expected.push_back("--root");
      expected.push_back(root);
    }
    const Json rec = only_record();
    EXPECT_EQ(rec["args"].get<std::vector<std::string>>(), expected) << c.args.dump();
    // A missing variable and one that is no text both give "30". An empty value counts as set and
    // is passed on empty, and "5" goes through as it is.
    EXPECT_EQ(rec["env"]["VELORIN_SYNC_ONCE_POLL_SEC"], c.poll) << c.args.dump();
    EXPECT_EQ(shell::load_config().root_paths, c.roots) << "the list the agent got is the list saved";
  }
}

TEST_F(OnceRun, FailuresOfTheStart) {
  // The agent's path names nothing, so the start fails after the settings have been saved.
  testing::set_env("VELORIN_SIDECAR", platform::path_to_utf8(home_.path() / "no-agent-here"));
  Reply missing = call("sync_once", {{"apiBase", "https://new.example/api"}, {"rootPaths", {"/x"}}});
  EXPECT_EQ(missing, Reply(fail(kMissing)));
  EXPECT_EQ(lines(), (std::vector<std::string>{std::string("[spawn-once] ") + kMissing}));
  EXPECT_EQ(shell::load_config().base_url, "https://new.example/api") << "the settings stay saved";
  // The call gave no rootPath, so the stored primary root stays in front of the new entry. The
  // saved list takes /x though the test makes no such folder.
  EXPECT_EQ(shell::load_config().root_paths, (std::vector<std::string>{r1_, "/x"}));
  EXPECT_EQ(call("repair_state_cmd"), Reply(fail(kMissing)));
  EXPECT_EQ(lines().back(), std::string("[repair] ") + kMissing);

  // An entry that exists but cannot be run: the OS error text, no line.
  const auto not_runnable = home_.path() / "agent.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command tries to run the file.
  std::ofstream(not_runnable) << "not a program";
  testing::set_env("VELORIN_SIDECAR", platform::path_to_utf8(not_runnable));
  const auto before = lines().size();
  Reply refused = call("sync_once", {{"apiBase", "https://new.example/api"}});
  EXPECT_EQ(refused, Reply(fail(testing::not_a_program_error())));
  auto after = lines();
  ASSERT_EQ(after.size(), before + 2) << "the base line and the sidecar line, no failure line";
  EXPECT_TRUE(after.back().starts_with("[spawn-once] using sidecar ")) << after.back();

  // Wrong argument types never reach the command.
  EXPECT_FALSE(call("sync_once", Json::object()));
  // The call above lacks the base altogether; this one gives a string where a boolean belongs, and
  // the next a number.
  EXPECT_FALSE(call("sync_once", {{"apiBase", "https://a.example/api"}, {"generateFeedback", "no"}}));
  EXPECT_FALSE(call("repair_state_cmd", {{"processMissing", 1}}));
}

TEST_F(OnceRun, ExitCodesOfOneShotRuns) {
  // An end by signal is reported as 128 plus its number, so signal 9 gives 137. Code 255 shows
  // that the largest exit code is not turned into a negative one.
  struct Case {
    std::string step;
    std::string line;
  } cases[] = {{"exit:0", "[sync-exit] status Some(0)"},
               {"exit:255", "[sync-exit] status Some(255)"},
               {"signal:9", "[sync-exit] status Some(137)"}};
  // Each case has a status of its own, so a line left by the run before cannot satisfy the wait.
  for (const auto& c : cases) {
    testing::set_fake_plan({c.step});
    ASSERT_TRUE(call("sync_once", {{"apiBase", "https://a.example/api"}}));
    EXPECT_TRUE(wait_line(c.line)) << c.step;
  }
}

// The roots as load_config gives them, normalised.
TEST_F(OnceRun, RepairRunsOverTheStoredRootsAndWritesNothing) {
  // The file's text is kept to be compared at the end: unlike sync_once, a repair with another
  // base must leave the stored config as it was.
  const std::string config_before = home_.read(".velorin-desktop/config.json");
  struct Case {
    Json args;
    std::vector<std::string> agent_args;
    Json token;  // another service's run goes without it
  } cases[] = {
      {Json::object(), {"--api", "https://stored.example/api", "repair", "--root", r1_, "--root", r2_}, "tok-1"},
      {{{"apiBase", "https://other.example/api/"}, {"processMissing", true}},
       {"--api", "https://other.example/api", "repair", "--process-missing", "--root", r1_, "--root", r2_},
       nullptr},
      {{{"processMissing", false}, {"useSidecar", true}, {"pythonPath", "/x"}},
       {"--api", "https://stored.example/api", "repair", "--no-process-missing", "--root", r1_, "--root", r2_},
       "tok-1"},
      {{{"apiBase", " https://STORED.example/api/"}},
       {"--api", "https://stored.example/api", "repair", "--root", r1_, "--root", r2_}, "tok-1"},
  };
  // processMissing has three states: left out it adds no flag, true adds --process-missing and
  // false adds --no-process-missing. The last case spells the stored host in capitals and still
  // keeps the token, as the base is normalised before it is compared.
  for (const auto& c : cases) {
    std::filesystem::remove_all(records_);
    std::filesystem::create_directories(records_);
    testing::set_fake_plan({"out:repairing", "err:hmm", "exit:4"});
    const auto before = lines().size();
    ASSERT_EQ(call("repair_state_cmd", c.args), Reply(Json(nullptr))) << c.args.dump();
    const Json rec = only_record();
    EXPECT_EQ(rec["args"].get<std::vector<std::string>>(), c.agent_args);
    EXPECT_FALSE(rec["env"].contains("VELORIN_SYNC_ONCE_POLL_SEC"));
    // A missing variable is turned into null so that one comparison covers both the runs with the
    // token and the run without.
    EXPECT_EQ(rec["env"].contains("VELORIN_AUTH_TOKEN") ? rec["env"]["VELORIN_AUTH_TOKEN"] : Json(nullptr), c.token);
    EXPECT_TRUE(testing::leads_own_group(rec));
    const long pid = rec["pid"].get<long>();
    // Waited for before the lines are counted: by then the agent has written its output and
    // exited, so the single line is not just an early look.
    EXPECT_TRUE(testing::eventually([&] { return !testing::process_exists(pid); })) << "reaped, no zombie";
    auto all = lines();
    ASSERT_EQ(all.size(), before + 1) << "one line, nothing of the output, no exit line";
    // Element 1 of the arguments is the base, right after "--api".
    EXPECT_EQ(all.back(), "[repair] base=" + c.agent_args[1] + " prefer_sidecar=true sidecar=Some(\"" +
                              VELORIN_FAKE_AGENT + "\") args=" + shell::list_form(c.agent_args));
  }
  EXPECT_EQ(home_.read(".velorin-desktop/config.json"), config_before);
}

// The helper: a fork in the agent's process group on Linux, a second
// program in the agent's job on Windows.
TEST_F(OnceRun, StoppingTheWatchAgentEndsItsWholeProcessGroup) {
  const auto helper_pid_file = home_.path() / "helper.pid";
  testing::set_fake_plan({"helper:" + platform::path_to_utf8(helper_pid_file), "out:ready", "hang"});
  ASSERT_EQ(call("start_sync", {{"apiBase", "https://a.example/api"}}), Reply(Json(nullptr)));
  // The plan starts the helper before it prints "ready", so after this line the pid file can be
  // expected.
  ASSERT_TRUE(wait_line("ready"));
  const long helper = std::stol(testing::read_put_file(helper_pid_file));
  // Shows the helper alive before the stop; otherwise its end below would prove nothing.
  ASSERT_TRUE(testing::process_exists(helper));
  ASSERT_FALSE(testing::process_ended(helper));
  ASSERT_EQ(call("stop_sync"), Reply(Json(nullptr)));
  // The helper is not our child: killed, it may wait as a zombie for
  // whoever inherits it.
  EXPECT_TRUE(testing::eventually([&] { return testing::process_ended(helper); })) << "the helper went too";
}

// Non-ASCII names on their way to the agent: its own path, the folder of
// its records, its roots and the inherited PYTHONPATH reach it as given, and
// the log names the agent in the same UTF-8.
TEST_F(OnceRun, NonAsciiPathsReachTheAgentIntact) {
  const std::string cafe = "caf\xc3\xa9";
  const std::string japan = "\xe6\x97\xa5\xe6\x9c\xac";
  const std::filesystem::path folder = home_.path() / platform::path_from_utf8(cafe + " " + japan);
  // The agent's name and its folder both hold multi-byte characters, and the folder a space as
  // well, so its path is tested both as a program to start and as text in the log.
  const std::filesystem::path agent = folder / platform::path_from_utf8(testing::program_name("velorin-" + cafe));
  std::filesystem::create_directories(folder / "records");
  std::filesystem::copy_file(VELORIN_FAKE_AGENT, agent);
  // The member has to move along with the variable, since only_record() reads the folder it names.
  records_ = folder / "records";
  testing::set_env("VELORIN_FAKE_RECORD_DIR", platform::path_to_utf8(records_));
  testing::set_env("VELORIN_SIDECAR", platform::path_to_utf8(agent));
  const std::string python_path = "/opt/" + cafe + testing::path_list_separator() + "/" + japan;
  testing::set_env("PYTHONPATH", python_path);
  // The first root is passed as rootPath and again within rootPaths, yet is expected once in the
  // arguments.
  const std::vector<std::string> roots{platform::path_to_utf8(home_.path() / platform::path_from_utf8(cafe)),
                                       platform::path_to_utf8(home_.path() / platform::path_from_utf8(japan))};
  for (const auto& root : roots) std::filesystem::create_directories(platform::path_from_utf8(root));
  testing::set_fake_plan({"out:" + cafe + " " + japan, "exit:0"});

  ASSERT_EQ(call("sync_once", {{"apiBase", "https://a.example/api"}, {"rootPath", roots[0]}, {"rootPaths", roots}}),
            Reply(Json(nullptr)));
  ASSERT_TRUE(wait_line("[sync-exit] status Some(0)"));
  EXPECT_TRUE(wait_line(cafe + " " + japan));
  const Json rec = only_record();
  EXPECT_EQ(rec["args"], Json({"--api", "https://a.example/api", "sync", "--root", roots[0], "--root", roots[1]}));
  EXPECT_EQ(rec["env"]["PYTHONPATH"], python_path);
  EXPECT_EQ(rec["env"]["VELORIN_SIDECAR"], platform::path_to_utf8(agent));
  EXPECT_EQ(lines()[0], "[spawn-once] base=https://a.example/api root=" + roots[0] + " sidecar=Some(" +
                            shell::quoted_form(platform::path_to_utf8(agent)) + ")");
}

// A run for another service starts signed out, as a settings save to that
// base would: the token never reaches a base that did not issue it. The
// stored base under another spelling keeps the session.
TEST_F(OnceRun, ARunForAnotherServiceStartsSignedOut) {
  // Stands in for the system's credential store, so the test neither reads nor changes real
  // entries, and can look up afterwards whether the token is still there.
  platform::MemoryCredentialStore store;
  platform::set_credential_store_for_tests(&store);
  // The third base differs from the stored one only by the lacking /api and already counts as
  // another service. The fourth differs in spaces, capitals and a trailing slash, and does not.
  struct Case {
    const char* command;
    const char* base;
    bool keeps;
  } cases[] = {
      {"sync_once", "https://elsewhere.example/api", false},
      {"start_sync", "https://elsewhere.example/api", false},
      {"sync_once", "https://stored.example", false},
      {"sync_once", " https://Stored.EXAMPLE/api/ ", true},
      {"start_sync", "https://stored.example/api", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.base);
    std::filesystem::remove_all(records_);
    std::filesystem::create_directories(records_);
    // A token cached by the case before would otherwise be used in place of the one put into the
    // store next. The entry's key includes the base, so it is found for the stored service.
    shell::reset_token_cache_for_tests();
    store.put("velorin-desktop", "auth_token|https://stored.example/api", "tok-1");
    home_.write(".velorin-desktop/config.json",
                Json{{"base_url", "https://stored.example/api"}, {"user_id", "u1"}, {"use_keychain", true},
                     {"root_paths", {r1_}}}
                    .dump());
    // The watch agent must still be running when stop_sync ends it, while a one-shot run finishes
    // by itself.
    testing::set_fake_plan({std::string(c.command) == "start_sync" ? "hang" : "exit:0"});

    ASSERT_EQ(call(c.command, {{"apiBase", c.base}}), Reply(Json(nullptr)));
    const Json rec = only_record();
    if (c.keeps) {
      EXPECT_EQ(rec["env"]["VELORIN_AUTH_TOKEN"], "tok-1");
    } else {
      EXPECT_FALSE(rec["env"].contains("VELORIN_AUTH_TOKEN")) << rec["env"].dump();
    }
    const Json file = Json::parse(home_.read(".velorin-desktop/config.json"));
    // Holds in both outcomes: with the keychain on, a session that is kept has its token in the
    // store and not in the file.
    EXPECT_FALSE(file.contains("auth_token") && !file["auth_token"].is_null()) << file.dump();
    // Signing out clears the user id together with the token, not the token alone.
    EXPECT_EQ(file["user_id"], c.keeps ? Json("u1") : Json(nullptr));
    EXPECT_EQ(store.get("velorin-desktop", "auth_token|https://stored.example/api").has_value(), c.keeps);
    // Dropped once more so that load_config has to go back to the file and the store, and does not
    // answer from memory.
    shell::reset_token_cache_for_tests();
    EXPECT_EQ(shell::load_config().auth_token.has_value(), c.keeps) << "not in the file or the store either";
    (void)call("stop_sync");
  }
  // The store is a local of this test, so its address must not stay registered once the test
  // returns.
  platform::set_credential_store_for_tests(nullptr);
  shell::reset_token_cache_for_tests();
}

}  // namespace
}  // namespace velorin::agent
