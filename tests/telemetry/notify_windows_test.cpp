// The summary notification and the notifier chain on Windows: the two
// notification steps are recording notifiers (the system's balloons have
// their own contract test), the last step a stand-in for Windows
// PowerShell first on PATH, which records the script it was given.
#include <filesystem>
#include <memory>

#include "platform/notifier.h"
#include "telemetry/os_notify.h"
#include "tests/support/environment.h"
#include "tests/telemetry/telemetry_fixture.h"

namespace velorin::telemetry {
namespace {

namespace fs = std::filesystem;

// Stands in for a notification step. It records a note before deciding whether to refuse it, so
// refused attempts appear in shown as well.
class RecordingNotifier : public platform::DesktopNotifier {
 public:
  std::expected<void, std::string> show(const platform::DesktopNotification& note) override {
    shown.push_back(note);
    if (refuse) return std::unexpected(std::string("refused by test notifier"));
    return {};
  }
  std::vector<platform::DesktopNotification> shown;
  bool refuse = false;
};

class NotifyOnWindows : public TelemetryFixture {
 protected:
  // Held by value and lent out as plain pointers to the chain and the app, which must not use them
  // after the fixture is gone.
  RecordingNotifier host, second;
  fs::path old_cwd = fs::current_path();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  void SetUp() override {
    TelemetryFixture::SetUp();
    // Another program's icon under the current folder, the stand-in box first on PATH.
    home.write("icons/icon.png", "png");
    testing::set_env("PATH", fs::path(VELORIN_FAKE_BOX_DIR).string() + ";" + old_path);
    testing::set_env("FAKE_BOX_LOG", (home.path() / "box.log").string());
    testing::unset_env(kForceFallbackVariable);
    fs::current_path(home.path());
    env.app.notifier = &host;
  }
  void TearDown() override {
    // The folder and the variables belong to the process, so they are put back before the next
    // fixture saves them as its old values.
    fs::current_path(old_cwd);
    testing::set_env("PATH", old_path);
    testing::unset_env("FAKE_BOX_EXIT");
  }
  // The picture planted in the working folder is never taken: the test
  // program has no installed icon beside it, so its theme name goes.
  std::string icon() const { return kIconName; }
};

// The same order as elsewhere: host, second notifier, message box. Forcing runs all three, and
// then the box alone decides the answer.
TEST_F(NotifyOnWindows, TheChainEndsInPowerShellsMessageBox) {
  struct Case {
    const char* name;
    bool host_present, host_refuses, second_refuses, force;
    const char* box_exit;  // nullptr: not run; "missing": no such program
    // The whole answer, except for the missing program, where it is just the start: the system's
    // own wording follows and may depend on its language.
    std::string want;
  };
  const std::string two_failed =
      "Notification test failed: [notify-test] host notification failed (icon): refused by test notifier"
      " | [notify-test] fallback notifier failed: refused by test notifier | ";
  // Status 1 is a failure for PowerShell, whereas zenity's 1 means that the user closed the box.
  const Case cases[] = {
      {"host shows it", true, false, false, false, nullptr, "null"},
      {"host refuses, ours shows it", true, true, false, false, nullptr, "null"},
      {"forced past two working steps", true, false, false, true, "0", "null"},
      {"forced, the box fails after two shown", true, false, false, true, "1",
       "Notification test failed: [notify-test] powershell failed with status Some(1)"},
      {"both refuse, box exit 1", true, true, true, false, "1",
       two_failed + "[notify-test] powershell failed with status Some(1)"},
      {"both refuse, box shown", true, true, true, false, "0", "null"},
      // The trace names the program tried.
      {"both refuse, no box", true, true, true, false, "missing",
       two_failed + "[notify-test] velorin-no-such-box failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorders live as long as the fixture, so notes from the previous case have to go first.
    host.shown.clear();
    second.shown.clear();
    host.refuse = c.host_refuses;
    second.refuse = c.second_refuses;
    fs::remove(home.path() / "box.log");
    testing::set_env("FAKE_BOX_EXIT", c.box_exit != nullptr ? c.box_exit : "0");
    const bool missing = c.box_exit != nullptr && std::string(c.box_exit) == "missing";
    // No window id is given, so that member of the chain keeps its default.
    NotifierChain chain{c.host_present ? &host : nullptr, &second, missing ? "velorin-no-such-box" : kMessageBoxProgram};
    ::testing::internal::CaptureStdout();
    Reply r = send_test_notification(c.force, chain);
    // Ends the capture before the expectations, whose failure messages go to stdout as well.
    std::string traces = ::testing::internal::GetCapturedStdout();
    const std::string answer = r ? r->dump() : r.error();
    if (missing) {
      // An answer shorter than the expected start gives a shorter substring, not an exception, so
      // it shows up as an ordinary mismatch.
      EXPECT_EQ(answer.substr(0, c.want.size()), c.want);
      // Code 2 is the Windows error for a file that was not found; unlike the message, the number
      // is the same in every language.
      EXPECT_NE(answer.find("(os error 2)"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, c.want);
    }
    EXPECT_NE(traces.find("[notify-test] icon name: " + icon() + "\n"), std::string::npos) << traces;
    // Refused notes are checked too, as they are recorded before the refusal. A step that was not
    // reached has an empty list and adds no checks.
    for (const auto* notifier : {&host, &second}) {
      for (const auto& note : notifier->shown) {
        EXPECT_EQ(note.title, "Velorin Desktop");
        EXPECT_EQ(note.body, "Notifications are enabled.");
        EXPECT_EQ(note.icon_path, icon());
      }
    }
    const bool box_ran = c.box_exit != nullptr && !missing;
    // Fatal, because the log is read next and has to be there.
    ASSERT_EQ(fs::exists(home.path() / "box.log"), box_ran);
    if (box_ran) {
      EXPECT_EQ(home.read("box.log"),
                "-Command\nAdd-Type -AssemblyName PresentationFramework; "
                "[System.Windows.MessageBox]::Show('Notifications are enabled.','Velorin Desktop')\n");
    }
  }
}

TEST_F(NotifyOnWindows, SummaryGoesThroughTheHostAsItIs) {
  const Json args = {{"title", "Velorin: 1 priority update"}, {"body", "Bundle ready (1). A & <b> 1. Open Velorin to review."}};
  auto r = call("send_summary_notification", args);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(nullptr));
  ASSERT_EQ(host.shown.size(), 1u);
  EXPECT_EQ(host.shown[0].title, "Velorin: 1 priority update");
  // The body reaches the notifier unescaped. Any escaping for markup is not the command's work.
  EXPECT_EQ(host.shown[0].body, "Bundle ready (1). A & <b> 1. Open Velorin to review.");
  EXPECT_EQ(host.shown[0].icon_path, icon());

  host.refuse = true;
  auto refused = call("send_summary_notification", args);
  ASSERT_FALSE(refused);
  // The notifier's own words come back unchanged, without the step names that the chain adds.
  EXPECT_EQ(refused.error(), "refused by test notifier");
  env.app.notifier = nullptr;
  // Without a notifier the command fails instead of silently succeeding.
  EXPECT_FALSE(call("send_summary_notification", args));
}

}  // namespace
}  // namespace velorin::telemetry
