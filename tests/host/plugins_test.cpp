// The plug-in bodies behind small fakes: the open dialog's options and
// answer shapes, start at login, and the names a plug-in does not know.

#include <gtest/gtest.h>

#include <filesystem>

#include "host/notification_plugin.h"
#include "host/plugins.h"
#include "tests/support/scratch_home.h"

namespace velorin::host {
namespace {

// Records the options of each call and returns a preset answer, so a test can check both what the
// plug-in asked for and how it shaped the reply. With no answer set it returns nullopt, as if the
// user had chosen nothing.
class FakeChooser : public FileChooser {
 public:
  std::optional<std::vector<std::string>> choose(const DialogOptions& options) override {
    asked.push_back(options);
    return answer;
  }
  std::vector<DialogOptions> asked;
  std::optional<std::vector<std::string>> answer;
};

// Keeps the login setting in memory. While error is set, all three calls fail with that text and
// leave the setting untouched.
class FakeAutostart : public platform::Autostart {
 public:
  std::expected<void, std::string> enable() override {
    if (!error.empty()) return std::unexpected(error);
    on = true;
    return {};
  }
  std::expected<void, std::string> disable() override {
    if (!error.empty()) return std::unexpected(error);
    on = false;
    return {};
  }
  std::expected<bool, std::string> is_enabled() override {
    if (!error.empty()) return std::unexpected(error);
    return on;
  }
  bool on = false;
  std::string error;
};

// Each option falls back to its default by itself when it has the wrong type: "yes" is not taken
// for true, nor 1 for multiple. A null options value counts as no options at all.
TEST(DialogPlugin, ReadsTheFourOptionsAndIgnoresMistypedOnes) {
  struct Case {
    Json args;
    DialogOptions expected;
  };
  const Case cases[] = {
      {Json::object(), {}},
      {{{"options", nullptr}}, {}},
      {{{"options", {{"directory", true}, {"multiple", true}, {"title", "Pick"}, {"defaultPath", "/home/a"}}}},
       {true, true, "Pick", "/home/a"}},
      {{{"options", {{"directory", "yes"}, {"multiple", 1}, {"title", 5}, {"defaultPath", false}}}}, {}},
      {{{"directory", true}}, {}},  // options travel under "options" only
  };
  for (const Case& c : cases) EXPECT_EQ(dialog_options(c.args), c.expected) << c.args.dump();
}

// The shape follows the multiple flag, not the number of paths: one path gives a plain string
// without the flag and a list of one with it. An empty choice answers null, just as a cancelled
// dialog does.
TEST(DialogPlugin, AnswersNullOnePathOrTheList) {
  struct Case {
    std::optional<std::vector<std::string>> chosen;
    bool multiple;
    Json expected;
  };
  const Case cases[] = {
      {std::nullopt, false, Json(nullptr)},
      {std::nullopt, true, Json(nullptr)},
      {std::vector<std::string>{}, true, Json(nullptr)},
      {std::vector<std::string>{"/a"}, false, Json("/a")},
      {std::vector<std::string>{"/a"}, true, Json::array({"/a"})},
      {std::vector<std::string>{"/a", "/b c"}, true, Json::array({"/a", "/b c"})},
  };
  for (const Case& c : cases) EXPECT_EQ(dialog_answer(c.chosen, c.multiple), c.expected) << c.expected.dump();

  // The same rules through the plug-in itself. The test keeps a share of the chooser, so it can
  // set the answer and read what was asked after the plug-in has its own.
  auto chooser = std::make_shared<FakeChooser>();
  HostPlugin plugin = dialog_plugin(chooser);
  EXPECT_EQ(plugin.name, "dialog");
  testing::TestEnv env;
  chooser->answer = std::vector<std::string>{"/home/a/Docs", "/home/a/Papers"};
  Reply r = plugin.invoke("open", {{"options", {{"directory", true}, {"multiple", true}}}}, env.env);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::array({"/home/a/Docs", "/home/a/Papers"}));
  ASSERT_EQ(chooser->asked.size(), 1u);
  EXPECT_TRUE(chooser->asked[0].directory);

  for (const char* other : {"ask", "confirm", "message", "save"}) {
    Reply refused = plugin.invoke(other, Json::object(), env.env);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), std::string("Command ") + other + " not found");
  }
  // Still one: a refused command must not open a dialog on its way to the error.
  EXPECT_EQ(chooser->asked.size(), 1u);
}

// The page's own path comes first, then the root from the settings, then the home folder. The root
// counts only if it is an absolute path to an existing folder; a missing one, a plain file and a
// relative path all fall back to home.
TEST(DialogPlugin, TheChooserOpensInThePrimaryRootOrTheHomeFolderNeverInRecent) {
  testing::ScratchHome home;
  std::filesystem::create_directories(home.at("Sync"));
  home.write("loose.txt", "x");
  const std::string home_text = home.path().string();
  struct Case {
    std::string root;          // root_path in the settings
    std::string default_path;  // the page's defaultPath
    std::string opens_in;
  };
  const Case cases[] = {
      {home.at("Sync").string(), "", home.at("Sync").string()},
      {"", "", home_text},
      {home.at("gone").string(), "", home_text},
      {home.at("loose.txt").string(), "", home_text},
      {"Sync", "", home_text},  // relative: not a place to open
      {home.at("Sync").string(), "/etc", "/etc"},
  };
  auto chooser = std::make_shared<FakeChooser>();
  HostPlugin plugin = dialog_plugin(chooser);
  testing::TestEnv env;
  for (const Case& c : cases) {
    // The settings change on every round while the plug-in was made once before the loop, so it
    // has to read them at each opening and not keep the first root.
    home.write(".velorin-desktop/config.json", Json{{"root_path", c.root}}.dump());
    Json options = {{"directory", true}, {"multiple", true}};
    // An empty path is left out altogether, so these cases run as if the page had sent no
    // defaultPath.
    if (!c.default_path.empty()) options["defaultPath"] = c.default_path;
    ASSERT_TRUE(plugin.invoke("open", {{"options", options}}, env.env));
    EXPECT_EQ(chooser->asked.back().default_path, c.opens_in) << c.root;
  }
}

// A success without a value reaches the page as null, the query as a boolean, and a failure as the
// platform's own text, unchanged.
TEST(AutostartPlugin, EnableDisableAndTheQueryPassTheirResultsThrough) {
  auto autostart = std::make_shared<FakeAutostart>();
  HostPlugin plugin = autostart_plugin(autostart);
  EXPECT_EQ(plugin.name, "autostart");
  testing::TestEnv env;
  auto call = [&](const char* command) { return plugin.invoke(command, Json::object(), env.env); };
  EXPECT_EQ(*call("is_enabled"), Json(false));
  EXPECT_EQ(*call("enable"), Json(nullptr));
  EXPECT_EQ(*call("is_enabled"), Json(true));
  EXPECT_EQ(*call("disable"), Json(nullptr));
  EXPECT_EQ(*call("is_enabled"), Json(false));
  // The error is empty at this point, so the refusal comes from the plug-in and not from the fake.
  EXPECT_EQ(call("toggle").error(), "Command toggle not found");
  autostart->error = "Permission denied (os error 13)";
  EXPECT_EQ(call("enable").error(), "Permission denied (os error 13)");
  EXPECT_EQ(call("is_enabled").error(), "Permission denied (os error 13)");
}

// The plug-in is still registered under its name, but a page that calls notify gets the same "not
// found" as for an unknown command.
TEST(NotificationPlugin, AnswersNoPageCommand) {
  HostPlugin plugin = notification_plugin("Velorin Desktop", "com.velorin.desktop.test");
  EXPECT_EQ(plugin.name, "notification");
  testing::TestEnv env;
  EXPECT_EQ(plugin.invoke("notify", Json::object(), env.env).error(), "Command notify not found");
}

}  // namespace
}  // namespace velorin::host
