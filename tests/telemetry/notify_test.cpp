// The summary notification and the notifier chain against a notification
// server of our own on a private bus, with a fake message box on PATH.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/notifier.h"
#include "telemetry/os_notify.h"
#include "tests/telemetry/notification_server.h"
#include "tests/telemetry/telemetry_fixture.h"

namespace velorin::telemetry {
namespace {

namespace fs = std::filesystem;
// Whether `text` holds `part`, with both shown when it does not.
::testing::AssertionResult holds(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

class PrivateBus : public ::testing::Environment {
 public:
  // Google Test runs this before the fixtures are built, so the notifiers made by their member
  // initialisers and the server made in SetUp find the private bus already there.
  void SetUp() override { testing::start_private_session_bus(); }
};
// Registration has to happen before the tests start, which the initialiser of this constant
// ensures. Google Test takes ownership of the environment, so it must not be deleted here.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

class Notify : public TelemetryFixture {
 protected:
  // Made by the first SetUp and kept until the process ends. Later tests share it, so its
  // behaviour has to be set again with configure before they use it.
  static inline testing::NotificationServer* server = nullptr;
  std::shared_ptr<platform::DesktopNotifier> host = platform::make_libnotify_notifier("Velorin Desktop", "app.velorin.desktop");
  std::shared_ptr<platform::DesktopNotifier> bare = platform::make_bus_notifier();
  // Member initialisers run before SetUp, so this and old_path hold the values from before the
  // test changes them.
  fs::path old_cwd = fs::current_path();
  // Copied into a string because setenv may invalidate the pointer that getenv returned. An unset
  // PATH becomes empty, since a string cannot be built from null.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    TelemetryFixture::SetUp();
    if (server == nullptr) server = new testing::NotificationServer();  // one per process, like the bus
    // The flags are, in order: refuse the host's notification, refuse the bare one, and handle
    // markup in the body.
    server->configure(false, false, false);
    // Another program's icon under the current folder, a fake box first on PATH.
    fs::create_directories(home.path() / "icons");
    home.write("icons/icon.png", "png");
    fs::create_directories(home.path() / "bin");
    // The script writes its arguments to the log, one a line, then ends as FAKE_BOX_EXIT says. For
    // "signal" it kills its own shell, so that the caller sees a process that ended without an
    // exit status.
    home.write("bin/zenity",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_BOX_LOG\"\n"
               "[ \"$FAKE_BOX_EXIT\" = signal ] && kill -TERM $$\nexit \"$FAKE_BOX_EXIT\"\n");
    // Without the execute bit the search along PATH could not start this file, and might go on to
    // a real zenity.
    fs::permissions(home.path() / "bin/zenity", fs::perms::owner_all);
    ::setenv("PATH", ((home.path() / "bin").string() + ":" + old_path).c_str(), 1);
    ::setenv("FAKE_BOX_LOG", (home.path() / "box.log").c_str(), 1);
    ::unsetenv(kForceFallbackVariable);
    fs::current_path(home.path());
    // A plain pointer: the fixture's host member keeps the notifier alive for the length of the
    // test.
    env.app.notifier = host.get();
  }
  void TearDown() override {
    // The working folder and PATH belong to the whole process. Left as they are, the next fixture
    // would save the scratch values as its old ones.
    fs::current_path(old_cwd);
    ::setenv("PATH", old_path.c_str(), 1);
  }
  // The picture planted in the working folder is never taken: the test
  // program has no installed icon beside it, so its theme name goes.
  std::string icon() const { return kIconName; }
};

// The chain tries the host's notifier, then the bare one, then the message box. Unforced, it stops
// at the first step that works; forced, it goes through all of them and the box's result decides
// the answer.
TEST_F(Notify, TheChain) {
  // With unused the box must not run at all, which the absence of its log shows. With missing the
  // chain is given a program name that cannot be found.
  enum class Box { unused, exit0, exit1, exit7, signal, missing };
  struct Case {
    const char* name;
    bool host_present, host_refuses, bare_refuses, force;
    Box box;
    std::string want;  // "null" or the error's tail after the failure list's start
    // Notifications that reached the server, refused ones included: when both steps refuse, the
    // count is still 2.
    std::size_t calls;
  };
  const std::string refused = "GDBus.Error:org.freedesktop.DBus.Error.Failed: refused by test server";
  // Failures are listed in the order tried, joined by " | ". The text ends with the separator so
  // that a case can append the box's own failure.
  const std::string two_failed = "Notification test failed: [notify-test] host notification failed (icon): " + refused +
                                 " | [notify-test] fallback notifier failed: " + refused + " | ";
  const Case cases[] = {
      {"host shows it", true, false, false, false, Box::unused, "null", 1},
      {"host refuses, ours shows it", true, true, false, false, Box::unused, "null", 2},
      {"no host facility", false, false, false, false, Box::unused, "null", 1},
      {"forced past two working steps", true, false, false, true, Box::exit0, "null", 2},
      {"forced, box closed by Escape", true, false, false, true, Box::exit1, "null", 2},
      {"forced, box fails after two shown", true, false, false, true, Box::exit7,
       "Notification test failed: [notify-test] zenity failed with status Some(7)", 2},
      {"both refuse, box exit 7", true, true, true, false, Box::exit7,
       two_failed + "[notify-test] zenity failed with status Some(7)", 2},
      {"both refuse, box killed", true, true, true, false, Box::signal,
       two_failed + "[notify-test] zenity failed with status None", 2},
      {"both refuse, no box", true, true, true, false, Box::missing,
       two_failed + "[notify-test] velorin-no-such-box failed: No such file or directory (os error 2)", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->configure(c.host_refuses, c.bare_refuses, false);
    // The log's existence is the proof that the box ran, so one left by an earlier case would give
    // a false answer. Removing a file that is not there is no error.
    fs::remove(home.path() / "box.log");
    // Unused and missing also get "0", which has no effect as the fake box is not started for
    // them.
    const char* code = c.box == Box::exit1 ? "1" : c.box == Box::exit7 ? "7" : c.box == Box::signal ? "signal" : "0";
    ::setenv("FAKE_BOX_EXIT", code, 1);
    // The chain borrows both notifiers. A null host means that step is left out, and the last
    // value is the window id that the box is to be attached to.
    NotifierChain chain{c.host_present ? host.get() : nullptr, bare.get(),
                        c.box == Box::missing ? "velorin-no-such-box" : "zenity", "4194311"};
    ::testing::internal::CaptureStdout();
    Reply r = send_test_notification(c.force, chain);
    // Capture ends before the first expectation, since Google Test prints failures to the same
    // stdout and they would be swallowed.
    std::string traces = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r ? r->dump() : r.error(), c.want);
    EXPECT_TRUE(holds(traces, std::string("[notify-test] force_fallback=") + (c.force ? "true" : "false") + "\n"));
    EXPECT_TRUE(holds(traces, "[notify-test] icon name: " + icon() + "\n"));
    auto calls = server->calls();
    // Fatal, because the checks below index the list and an empty one has no first or last
    // element.
    ASSERT_EQ(calls.size(), c.calls);
    if (c.host_present) {
      EXPECT_EQ(calls[0].desktop_entry, "app.velorin.desktop");
      EXPECT_EQ(calls[0].app_name, "Velorin Desktop");
    }
    for (const auto& call : calls) {
      EXPECT_EQ(call.summary, "Velorin Desktop");
      EXPECT_EQ(call.body, "Notifications are enabled.");
      EXPECT_EQ(call.image_path, icon());
    }
    // The last call came from the bare notifier if two arrived or there was no host. A single call
    // with a host present is the host's own and is left out.
    if (calls.size() == 2 || !c.host_present) {
      EXPECT_EQ(calls.back().app_name, "");
      EXPECT_EQ(calls.back().desktop_entry, "");
    }
    const bool box_ran = c.box != Box::unused && c.box != Box::missing;
    EXPECT_EQ(fs::exists(home.path() / "box.log"), box_ran);
    if (box_ran) {
      // The box is the main window's dialog, and the trace names it.
      EXPECT_EQ(home.read("box.log"),
                "--info\n--no-markup\n--title=Velorin Desktop\n--text=Notifications are enabled.\n--modal\n"
                "--attach=4194311\n");
      // Exit status 1, a box closed by the user, counts as shown just like 0, while 7 is a
      // failure.
      if (c.want == "null") EXPECT_TRUE(holds(traces, "[notify-test] zenity ok\n")) << traces;
    }
  }
}

// The whole text must be digits: "12 --version" is refused although it starts with a number, and
// so is a hexadecimal id. The box is then built without a parent rather than failing.
TEST(NotifyBox, OnlyAWindowIdInDigitsMakesTheBoxTheWindowsDialog) {
  const std::vector<std::string> plain{"--info", "--no-markup", "--title=T", "--text=B"};
  struct Case {
    std::string parent;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"", {}},
      {"4194311", {"--modal", "--attach=4194311"}},
      {"12 --version", {}},
      {"0x400007", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = plain;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(message_box_args("T", "B", c.parent), want) << c.parent;
  }
}

TEST_F(Notify, SummaryGoesThroughTheHostAsPlainText) {
  const Json args = {{"title", "Velorin: 1 priority update"}, {"body", "Bundle ready (1). A & <b> 1. Open Velorin to review."}};
  for (bool markup : {false, true}) {
    server->configure(false, false, markup);
    auto r = call("send_summary_notification", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json(nullptr));
    auto calls = server->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].desktop_entry, "app.velorin.desktop");
    EXPECT_EQ(calls[0].image_path, icon());
    // The body is escaped just when the server handles markup. Escaped for a plain server, the
    // user would read "&amp;" literally; unescaped for the other, "<b>" would be taken as a tag.
    EXPECT_EQ(calls[0].body, markup ? "Bundle ready (1). A &amp; &lt;b&gt; 1. Open Velorin to review."
                                    : "Bundle ready (1). A & <b> 1. Open Velorin to review.");
  }
  // Unlike the test notification, the summary has one step, so the host's refusal becomes the
  // command's error.
  server->configure(true, false, false);
  auto refused = call("send_summary_notification", args);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(holds(refused.error(), "refused by test server"));
  EXPECT_EQ(server->calls().size(), 1u) << "no fallback for the summary";

  env.app.notifier = nullptr;
  EXPECT_FALSE(call("send_summary_notification", args));
  EXPECT_FALSE(call("send_summary_notification", {{"title", "t"}})) << "the bridge wants a body";
}

}  // namespace
}  // namespace velorin::telemetry
