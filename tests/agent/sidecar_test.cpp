#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent/sidecar.h"
#include "shell/config.h"
#include "tests/support/scratch_home.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

// An executable folder E two levels below the scratch folder, so that all
// seven candidates (up to E/../../../sidecar) stay inside it.
class SidecarLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = home_.path() / "a" / "b" / "c" / "bin";
    fs::create_directories(exe_);
    own_ = exe_ / "velorin-desktop";
    touch(own_);
    ::unsetenv("VELORIN_SIDECAR");
  }
  void TearDown() override { ::unsetenv("VELORIN_SIDECAR"); }

  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::optional<fs::path> lookup() const { return locate_sidecar_from(exe_, own_); }

  testing::ScratchHome home_;
  fs::path exe_;
  fs::path own_;
};

TEST_F(SidecarLookup, OverrideWinsWhenItExistsAndIsIgnoredOtherwise) {
  touch(exe_ / "velorin-sync");
  fs::path mine = home_.path() / "my-agent";
  touch(mine);
  ::setenv("VELORIN_SIDECAR", mine.c_str(), 1);
  EXPECT_EQ(lookup(), mine);

  for (const char* ignored : {"", "/nonexistent/agent"}) {
    ::setenv("VELORIN_SIDECAR", ignored, 1);
    EXPECT_EQ(lookup(), exe_ / "velorin-sync") << "VELORIN_SIDECAR=" << ignored;
  }
}

TEST_F(SidecarLookup, CandidateOrderAndExactNames) {
  touch(exe_ / "velorin-sync.exe");
  EXPECT_EQ(lookup(), std::nullopt) << "our own executable and an extension never match";

  touch(exe_ / ".." / "Resources" / "VelorinSync");
  EXPECT_EQ(lookup()->string(), (exe_ / ".." / "Resources" / "VelorinSync").string()) << "'..' stays unresolved";

  touch(exe_ / ".." / ".." / ".." / "sidecar" / "velorin-sync");
  EXPECT_EQ(lookup()->string(), (exe_ / ".." / "Resources" / "VelorinSync").string());

  touch(exe_ / "VelorinSync");
  EXPECT_EQ(lookup(), exe_ / "VelorinSync");
  touch(exe_ / "velorin-sync");
  EXPECT_EQ(lookup(), exe_ / "velorin-sync");
}

TEST_F(SidecarLookup, OtherProgramNamedLikeUsIsTakenButNeverOurselves) {
  // When E/velorin-desktop is some other file it is candidate 3.
  fs::path elsewhere = home_.path() / "elsewhere" / "velorin-desktop";
  touch(elsewhere);
  EXPECT_EQ(locate_sidecar_from(exe_, elsewhere), exe_ / "velorin-desktop");
  // Pointing the override at ourselves does not start a second us.
  ::setenv("VELORIN_SIDECAR", own_.c_str(), 1);
  EXPECT_EQ(lookup(), std::nullopt);
}

TEST_F(SidecarLookup, FolderCandidateStillWins) {
  fs::create_directories(exe_ / "velorin-sync");
  EXPECT_EQ(lookup(), exe_ / "velorin-sync");
}

TEST_F(SidecarLookup, PythonPathPutsPackageFolderFirstAndDropsEmptyEntries) {
  EXPECT_EQ(agent_python_path_from(exe_, std::string("/x")), std::nullopt) << "no package folder";

  fs::create_directories(exe_ / ".." / ".." / "desktop");
  const std::string package = (exe_ / ".." / ".." / "desktop").string();
  EXPECT_EQ(agent_python_path_from(exe_, std::nullopt), package);
  EXPECT_EQ(agent_python_path_from(exe_, std::string("/p1:/p2")), package + ":/p1:/p2");
  EXPECT_EQ(agent_python_path_from(exe_, std::string(":/p1::/p2:")), package + ":/p1:/p2");
  EXPECT_EQ(agent_python_path_from(exe_, std::string("")), package);
}

TEST(AgentEnvironment, TokenOnlyWhenHeldNotifyModeAlways) {
  DesktopConfig cfg = default_config();
  platform::ProcessSpec spec;
  apply_agent_env(spec, cfg);
  EXPECT_EQ(spec.env_set, (std::vector<std::pair<std::string, std::string>>{{"VELORIN_AGENT_NOTIFY_MODE", "off"}}));

  cfg.auth_token = "";
  platform::ProcessSpec with_token;
  apply_agent_env(with_token, cfg);
  EXPECT_EQ(with_token.env_set, (std::vector<std::pair<std::string, std::string>>{
                                    {"VELORIN_AUTH_TOKEN", ""}, {"VELORIN_AGENT_NOTIFY_MODE", "off"}}));
}

}  // namespace
}  // namespace velorin
