// The window routines on a recording app, and what open_url and open_root
// hand to the opener.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell/dispatch.h"
#include "shell/window.h"
#include "tests/shell/recording_opener.h"
#include "tests/support/non_ascii_names.h"
#include "tests/support/scratch_home.h"

namespace velorin::shell {
namespace {

using testing::RecordingApp;
using testing::RecordingOpener;

// Both view routines share one signature, so a table of function pointers sends them through the
// same checks. The source text given to the routine must come back as the event's payload.
TEST(WindowRoutines, ViewRoutinesShowTheWindowThenEmitTheirSource) {
  struct Case {
    std::expected<void, std::string> (*routine)(shell::AppHandle&, const std::string&);
    const char* event;
  };
  // A new app per case starts the shown count and the event list from nothing, so the exact counts
  // below belong to one routine.
  for (const Case& c : {Case{shell::open_settings_view, "open-settings"}, Case{shell::show_notifications_view, "open-notifications"}}) {
    RecordingApp app;
    ASSERT_TRUE(c.routine(app, "tray"));
    EXPECT_EQ(app.shown, 1);
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].name, c.event);
    EXPECT_EQ(app.events()[0].payload, (Json{{"source", "tray"}}));

    // The same app goes on without its window. Both counts must stay at 1 from the call above,
    // which shows that the failing call stops before it shows or emits anything.
    app.window_exists = false;
    auto failed = c.routine(app, "menu");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Main window unavailable");
    EXPECT_EQ(app.shown, 1);
    EXPECT_EQ(app.events().size(), 1u) << "no event without a window";
  }
  RecordingApp app;
  app.window_exists = false;
  EXPECT_EQ(show_main_window(app).error(), "Main window unavailable");
  EXPECT_EQ(app.shown, 0);
}

// Each toggle runs twice from false, to true and back, so a routine that just switched the state
// on would fail at the second pair.
TEST(WindowRoutines, TogglesFlipAndReturnAndChangeNothingWhenTheQueryFails) {
  RecordingApp app;
  toggle_maximize_main_window(app);
  toggle_fullscreen_main_window(app);
  EXPECT_TRUE(app.maximized);
  EXPECT_TRUE(app.fullscreen);
  toggle_maximize_main_window(app);
  toggle_fullscreen_main_window(app);
  EXPECT_FALSE(app.maximized);
  EXPECT_FALSE(app.fullscreen);

  // Both states are false here. A toggle that took a failed query for "not maximized" would set
  // the state to true, and the checks below would catch it.
  app.queries_fail = true;
  toggle_maximize_main_window(app);
  toggle_fullscreen_main_window(app);
  EXPECT_FALSE(app.maximized);
  EXPECT_FALSE(app.fullscreen);
}

TEST(WindowRoutines, WithoutAWindowTheActionsDoNothing) {
  RecordingApp app;
  app.window_exists = false;
  minimize_main_window(app);
  toggle_maximize_main_window(app);
  toggle_fullscreen_main_window(app);
  close_main_window(app);
  EXPECT_EQ(app.minimized, 0);
  EXPECT_FALSE(app.maximized);
  EXPECT_FALSE(app.fullscreen);
  EXPECT_EQ(app.close_requests, 0);

  // The same app counts both actions once its window is back, so the zeros above come from the
  // missing window and not from a recorder that never counts.
  app.window_exists = true;
  minimize_main_window(app);
  close_main_window(app);
  EXPECT_EQ(app.minimized, 1);
  EXPECT_EQ(app.close_requests, 1);
}

// Each row gives an address and either the refusal text or the form the opener must receive. The
// opened form is the parsed address written out again, so spaces and quotes arrive
// percent-encoded, and the scheme and host in lower case.
TEST(OpenUrl, OpensOnlyWebAndMailAddressesAsParsed) {
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: opened in its serialised form
    const char* opened = nullptr;  // that form, when it differs
  };
  const Case cases[] = {
      {"https://app.velorin.example/groups/1?a=1&b=\"two words\"", nullptr,
       "https://app.velorin.example/groups/1?a=1&b=%22two%20words%22"},
      {"http://127.0.0.1:8080/x y", nullptr, "http://127.0.0.1:8080/x%20y"},
      {"HTTPS://Velorin.example/", nullptr, "https://velorin.example/"},
      {"https://accounts.example/o/oauth2/auth?state=a%2Fb&x=1", nullptr},
      {"mailto:support@velorin.example?subject=Hi%20there", nullptr},
      // The handler would read a second address after the line feed.
      {"https://ok.invalid/a\nmailto:x@y.invalid", "Cannot open an address with control characters"},
      {"https://ok.invalid/a\tb", "Cannot open an address with control characters"},
      {"https://ok.invalid/\x7f", "Cannot open an address with control characters"},
      {"https://trusted.example@evil.example/", "Cannot open an address with a user name or password"},
      {"https://user:pw@velorin.example/", "Cannot open an address with a user name or password"},
      {"https://", "Cannot open an address that does not parse"},
      {"file:///etc/passwd", "Cannot open file: addresses; only http, https and mailto links open"},
      {"FILE:///tmp", "Cannot open file: addresses; only http, https and mailto links open"},
      {"javascript:alert(1)", "Cannot open javascript: addresses; only http, https and mailto links open"},
      {"smb://server/share", "Cannot open smb: addresses; only http, https and mailto links open"},
      {"/home/user/Velorin", "Cannot open an address without a scheme"},
      {"", "Cannot open an address without a scheme"},
      {"app.velorin.example/path:1", "Cannot open an address without a scheme"},
      {":8080", "Cannot open an address without a scheme"},
  };
  for (const Case& c : cases) {
    // A new opener for each row, so its lists hold what this one address caused.
    RecordingOpener opener;
    auto opened = shell::open_url(c.url, opener);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(opened) << c.url << ": " << opened.error();
      // A row without an opened form expects its address unchanged: a=a%2Fb must not be decoded or
      // encoded a second time.
      EXPECT_EQ(opener.uris, std::vector<std::string>{c.opened ? c.opened : c.url}) << c.url;
    } else {
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), c.refusal) << c.url;
      // The refusal must come before the opener is called, not merely be reported after it.
      EXPECT_TRUE(opener.uris.empty() && opener.paths.empty()) << c.url;
    }
  }
}

// The same routines through the command table: arguments arrive as JSON, success is answered with
// null, and a failure carries its text as the error.
TEST(OpenUrl, CommandsAnswerNullOrTheOpenersText) {
  testing::ScratchHome home;
  RecordingOpener opener;
  shell::CommandTable table;
  register_window_commands(table, opener);
  testing::TestEnv env;
  auto call = [&](const char* name, Json args) {
    return run_command(*table.find(name), Args(name, std::move(args)), env.env);
  };

  // The ampersand must reach the opener as it stands, neither escaped nor cut off there.
  EXPECT_EQ(*call("open_url", {{"url", "https://velorin.example/a&b"}}), Json(nullptr));
  EXPECT_EQ(opener.uris, std::vector<std::string>{"https://velorin.example/a&b"});
  EXPECT_EQ(call("open_url", {{"url", "file:///"}}).error(),
            "Cannot open file: addresses; only http, https and mailto links open");
  EXPECT_FALSE(call("open_url", Json::object())) << "url is required";

  std::filesystem::path folder = home.path() / "Velorin";
  std::filesystem::create_directories(folder);
  home.write("note.txt", "x");
  EXPECT_EQ(*call("open_root", {{"root", folder.string()}}), Json(nullptr));
  EXPECT_EQ(opener.paths, std::vector<std::string>{folder.string()});
  // A path that does not exist, a regular file and an empty string get the same refusal, followed
  // by the path as given. For the empty one the message ends right after "Folder not found: ".
  for (const std::string& bad : {(home.path() / "missing").string(), (home.path() / "note.txt").string(),
                                 std::string()}) {
    auto r = call("open_root", {{"root", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Folder not found: " + bad);
  }
  // Still the one path from the successful call, so none of the three refused ones reached the
  // opener.
  EXPECT_EQ(opener.paths.size(), 1u);

  // From here the opener itself fails. Both arguments are acceptable, so the error can come from
  // nowhere else and must pass through unchanged.
  opener.error = "no handler";
  EXPECT_EQ(call("open_url", {{"url", "https://velorin.example"}}).error(), "no handler");
  EXPECT_EQ(call("open_root", {{"root", folder.string()}}).error(), "no handler");
}

// A folder named outside ASCII is found and handed on as given.
TEST(OpenRoot, NonAsciiFolderNamesReachTheOpenerAsGiven) {
  // The scratch home's own name gets a non-ASCII part too, so the parent folders are put to the
  // test along with the last name.
  testing::ScratchHome home(testing::kNonAsciiFolder);
  std::vector<std::string> folders;
  for (const auto& name : testing::kNonAsciiNames) {
    const auto folder = home.path() / testing::u8_path(name.utf8);
    std::filesystem::create_directories(folder);
    folders.push_back(testing::u8_text(folder));
    RecordingOpener opener;
    ASSERT_TRUE(shell::open_folder(folders.back(), opener)) << name.label;
    EXPECT_EQ(opener.paths, std::vector<std::string>{folders.back()}) << name.label;
  }
  RecordingOpener opener;
  // No folder was created under this name. The message must repeat its UTF-8 bytes unchanged, as
  // the opener's path does above.
  EXPECT_EQ(shell::open_folder(folders[0] + "-missing", opener).error(), "Folder not found: " + folders[0] + "-missing");
}

}  // namespace
}  // namespace velorin::shell
