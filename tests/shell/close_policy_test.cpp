// The close request's decision from config.json, and the command that
// records the user's answer.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/close_policy.h"
#include "shell/dispatch.h"
#include "tests/settings/settings_fixture.h"

namespace velorin::shell {
namespace {

using testing::RecordingApp;

// The command under test acts on env.app, while the window events are given a RecordingApp of
// their own, so the two sets of effects do not mix.
class ClosePolicy : public testing::SettingsTest {
 protected:
  Reply resolve(Json args) {
    shell::CommandTable table;
    register_close_policy_commands(table);
    return run_command(*table.find("resolve_close_behavior_decision"),
                       Args("resolve_close_behavior_decision", std::move(args)), env.env);
  }
  testing::TestEnv env;
};

TEST_F(ClosePolicy, CloseRequestFollowsTheStoredBehaviour) {
  enum Outcome { ask, hide, close };
  struct Case {
    const char* stored;  // nullptr: no config.json at all
    bool prompted;
    Outcome outcome;
  };
  // Stored text is trimmed and compared without regard to case, so "  QuIt " closes. Anything
  // other than "quit" or "hide_to_tray" counts as "ask", and "ask" turns into hiding once the user
  // has been prompted: "minimize" asks at first and hides afterwards.
  const Case cases[] = {
      {nullptr, false, ask},          {"ask", false, ask},        {"ask", true, hide},
      {"hide_to_tray", false, hide},  {"HIDE_TO_TRAY", true, hide}, {"quit", false, close},
      {"  QuIt ", true, close},       {"ASK", false, ask},        {"", false, ask},
      {"minimize", false, ask},       {"minimize", true, hide},
  };
  for (const Case& c : cases) {
    // Each case starts without a file, so the nullptr row really is a first start; removing a file
    // that is not there is no error.
    std::filesystem::remove(home.data_dir() / "config.json");
    if (c.stored != nullptr) {
      write_config(Json{{"close_behavior", c.stored}, {"close_behavior_prompted", c.prompted}}.dump());
    }
    std::string before = c.stored ? read_config() : "";
    RecordingApp app;
    shell::CloseVerdict verdict = handle_window_event(app, shell::WindowEvent::close_requested);
    std::string label = std::string(c.stored ? c.stored : "(none)") + (c.prompted ? " prompted" : "");
    // Only "quit" lets the window close. Asking refuses as well, since the window has to stay for
    // the question.
    EXPECT_EQ(verdict, c.outcome == close ? shell::CloseVerdict::allow : shell::CloseVerdict::refuse) << label;
    EXPECT_EQ(app.hidden, c.outcome == hide ? 1 : 0) << label;
    auto events = app.events();
    if (c.outcome == ask) {
      // An ASSERT, because the next lines read events[0].
      ASSERT_EQ(events.size(), 1u) << label;
      EXPECT_EQ(events[0].name, "close-policy-requested");
      EXPECT_EQ(events[0].payload, (Json{{"first_time", true}}));
    } else {
      EXPECT_TRUE(events.empty()) << label;
    }
    EXPECT_EQ(c.stored ? read_config() : "", before) << label << ": the handler never writes";
  }
  RecordingApp app;
  EXPECT_EQ(handle_window_event(app, shell::WindowEvent::other), shell::CloseVerdict::allow);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(ClosePolicy, TheCloseHandlerNeverAsksTheCredentialStore) {
  // With the keychain on, a full load of the settings would read the token, and the cache starts
  // empty, so any such read would be counted. None may happen: closing must not wait on a keyring
  // prompt.
  write_config(Json{{"close_behavior", "quit"}, {"use_keychain", true}}.dump());
  RecordingApp app;
  EXPECT_EQ(handle_window_event(app, shell::WindowEvent::close_requested), shell::CloseVerdict::allow);
  EXPECT_EQ(store.reads(), 0u);
}

TEST_F(ClosePolicy, AnswerMarksPromptedStoresOnlyWhenRememberedAndQuitsOrHides) {
  struct Case {
    Json args;
    const char* stored_after;
    bool quits;
  };
  // Each row gives the arguments, the behaviour stored afterwards and whether the program quits.
  // Only "quit", trimmed and in any case, quits; "ask", an empty text and "quitting" all hide, and
  // are stored as "hide_to_tray" when remembered. A remember that is missing, null or false leaves
  // the stored "ask" alone.
  const Case cases[] = {
      {{{"action", "quit"}, {"remember", true}}, "quit", true},
      {{{"action", " QUIT\t"}, {"remember", true}}, "quit", true},
      {{{"action", "Quit"}}, "ask", true},
      {{{"action", "hide_to_tray"}, {"remember", true}}, "hide_to_tray", false},
      {{{"action", "hide_to_tray"}, {"remember", nullptr}}, "ask", false},
      {{{"action", "ask"}, {"remember", true}}, "hide_to_tray", false},
      {{{"action", ""}, {"remember", false}}, "ask", false},
      {{{"action", "quitting"}, {"remember", true}}, "hide_to_tray", false},
  };
  for (const Case& c : cases) {
    write_config(Json{{"close_behavior", "ask"}, {"close_behavior_prompted", false}, {"polling_sec", 9}}.dump());
    // -1 stands for no exit asked for, since 0 is the code a real quit gives.
    env.app.exit_code = -1;
    env.app.hidden = 0;
    Reply r = resolve(c.args);
    ASSERT_TRUE(r) << c.args.dump() << ": " << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    Json saved = config_file();
    EXPECT_EQ(saved["close_behavior"], c.stored_after) << c.args.dump();
    // Set even when the answer is not remembered, which is what stops the question from coming
    // back.
    EXPECT_EQ(saved["close_behavior_prompted"], true) << c.args.dump();
    EXPECT_EQ(saved["polling_sec"], 9) << "the rest of the record is kept";
    EXPECT_EQ(env.app.exit_code, c.quits ? 0 : -1) << c.args.dump();
    EXPECT_EQ(env.app.hidden, c.quits ? 0 : 1) << c.args.dump();
  }

  // A hide without a window, and the bridge's own argument checks.
  env.app.window_exists = false;
  env.app.hidden = 0;
  // With no window to hide, the command still succeeds and the answer is still recorded.
  ASSERT_TRUE(resolve({{"action", "hide_to_tray"}}));
  EXPECT_EQ(env.app.hidden, 0);
  // The action is required, and remember must be a boolean or null when it is given.
  EXPECT_FALSE(resolve(Json::object()));
  EXPECT_FALSE(resolve({{"action", "quit"}, {"remember", "yes"}}));
}

TEST_F(ClosePolicy, AnAnswerWithoutRememberThenHidesEveryLaterClose) {
  ASSERT_TRUE(resolve({{"action", "hide_to_tray"}}));
  RecordingApp app;
  EXPECT_EQ(handle_window_event(app, shell::WindowEvent::close_requested), shell::CloseVerdict::refuse);
  EXPECT_EQ(app.hidden, 1);
  EXPECT_TRUE(app.events().empty());
  // The file still says "ask", so the hiding comes from the prompted mark alone.
  EXPECT_EQ(config_file()["close_behavior"], "ask");

  // A deleted config.json brings the question back.
  std::filesystem::remove(home.data_dir() / "config.json");
  handle_window_event(app, shell::WindowEvent::close_requested);
  // The same app had no events before, so this one is the question asked again.
  EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace velorin::shell
