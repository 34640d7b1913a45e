// The XDG autostart entry in a temporary XDG_CONFIG_HOME: written, read
// back by GLib as the desktop would, switched off and removed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <glib.h>

#include "platform/autostart.h"
#include "tests/support/scratch_home.h"

namespace velorin::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch home, with XDG_CONFIG_HOME naming a folder inside it. The
// variable belongs to the whole process, so these tests cannot share a process with others running
// at the same moment.
class Autostart : public ::testing::Test {
 protected:
  Autostart() {
    config_ = home_.path() / "config";
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  // This body runs before home_ and config_ are destroyed, and no later test inherits this one's
  // path.
  ~Autostart() override { ::unsetenv("XDG_CONFIG_HOME"); }

  // The id itself ends in ".desktop" and the entry's suffix is added to it, hence the doubled
  // ending.
  fs::path entry() const { return config_ / "autostart" / "app.velorin.desktop.desktop"; }

  // The argument vector a desktop would run, parsed by GLib.
  std::vector<std::string> exec_argv() const {
    GKeyFile* file = g_key_file_new();
    // EXPECT and not ASSERT: ASSERT returns without a value, which a function with a result cannot
    // do.
    EXPECT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
    // This undoes the key file's own escapes, such as "\n" for a line break. The shell quoting is
    // still in the string and comes off in the parse below.
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    g_key_file_free(file);
    std::vector<std::string> out;
    gchar** argv = nullptr;
    // A missing or unparsable Exec leaves the result empty, which no test expects, so the
    // comparison in the caller fails.
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      // The launcher's field-code step turns "%%" back into "%".
      for (gchar** a = argv; *a != nullptr; ++a) {
        std::string arg = *a;
        // One of the pair is erased and the search resumes after the one kept, so "%%%%" becomes
        // "%%" and not "%".
        for (std::size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1)) arg.erase(at, 1);
        out.push_back(arg);
      }
      g_strfreev(argv);
    }
    g_free(exec);
    return out;
  }

  testing::ScratchHome home_;
  fs::path config_;
};

TEST_F(Autostart, EnableWritesAnEntryThatRunsOurPathAloneAndDisableRemovesIt) {
  auto autostart = xdg_autostart("app.velorin.desktop", "Velorin Desktop", "/opt/velorin/velorin-desktop");
  // The answer may also hold an error, which equals neither true nor false, so a failed query
  // fails the check as well.
  EXPECT_EQ(autostart->is_enabled(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), true);
  EXPECT_EQ(exec_argv(), std::vector<std::string>{"/opt/velorin/velorin-desktop"});
  // Listed by session settings with the launcher's icon and comment.
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* icon = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr);
  gchar* comment = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_COMMENT, nullptr);
  g_key_file_free(file);
  EXPECT_STREQ(icon, "app.velorin.desktop");
  EXPECT_STREQ(comment, "Sync your folders with the Velorin document service and read feedback on your documents");
  g_free(icon);
  g_free(comment);
  // Enabling again is harmless and leaves no temporary file behind.
  ASSERT_TRUE(autostart->enable());
  std::size_t files = 0;
  // A temporary file left beside the entry would make this 2.
  for (const auto& e : fs::directory_iterator(config_ / "autostart")) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable()) << "no entry is not an error";
}

TEST_F(Autostart, AwkwardPathsSurviveQuotingAsOneArgument) {
  const std::string paths[] = {
      "/home/a b/Velorin Desktop/velorin-desktop",
      "/tmp/quote\"d/back\\slash/dollar$HOME/`tick`/100%/semi;amp&pipe|/velorin",
      "/tmp/new\nline\ttab/velorin",
  };
  for (const std::string& path : paths) {
    // The id stays the same, so each round replaces the entry of the round before.
    auto autostart = xdg_autostart("app.velorin.desktop", "Velorin Desktop", path);
    ASSERT_TRUE(autostart->enable()) << path;
    EXPECT_EQ(exec_argv(), std::vector<std::string>{path}) << path;
  }
  // A field code would be expanded by the launcher: % is always doubled.
  EXPECT_EQ(desktop_exec_argument("/x/%f"), "\"/x/%%f\"");
}

TEST_F(Autostart, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  auto autostart = xdg_autostart("app.velorin.desktop", "Velorin Desktop", "/opt/velorin/velorin-desktop");
  struct Case {
    const char* extra;
    bool enabled;
  };
  // Either key alone can switch the entry off, and a value that is no boolean, as in
  // "Hidden=maybe", leaves it on.
  const Case cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=maybe\n", true},
  };
  // The entries below are written without enable(), and a stream does not create missing folders.
  fs::create_directories(entry().parent_path());
  for (const Case& c : cases) {
    // Opening truncates, so no key of the case before remains. The temporary stream closes at the
    // end of the statement, before is_enabled() reads the file.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=/opt/velorin/velorin-desktop\n" << c.extra;
    EXPECT_EQ(autostart->is_enabled(), c.enabled) << c.extra;
  }
  // Enabling rewrites a switched-off entry.
  std::ofstream(entry()) << "[Desktop Entry]\nHidden=true\n";
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled(), true);
}

TEST_F(Autostart, WithoutXdgConfigHomeTheEntryGoesUnderTheHomeFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_dir(), home_.path() / ".config" / "autostart");
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(autostart_dir(), home_.path() / ".config" / "autostart") << "a relative value is ignored";
  auto autostart = xdg_autostart("app.velorin.desktop", "Velorin Desktop", "/opt/velorin/velorin-desktop");
  ASSERT_TRUE(autostart->enable());
  EXPECT_TRUE(fs::exists(home_.path() / ".config" / "autostart" / "app.velorin.desktop.desktop"));
  // An empty program path is refused by enable(), not by the factory, which still returns an
  // object.
  EXPECT_FALSE(xdg_autostart("app.velorin.desktop", "Velorin Desktop", "")->enable());
}

}  // namespace
}  // namespace velorin::platform
