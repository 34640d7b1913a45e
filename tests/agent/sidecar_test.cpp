/*
 * Checks which agent program and which PYTHONPATH the sidecar code picks, using real files in a
 * scratch folder, and which variables it hands to the agent. The fixture builds an executable
 * folder and a file that counts as our own program; a test then adds candidates or sets
 * VELORIN_SIDECAR and compares the path returned. Lookups depend on the process environment and on
 * the files present at the call, so the steps within a test build on each other and their order
 * matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "agent/sidecar.h"
#include "platform/path_utf8.h"
#include "shell/config.h"
#include "tests/agent/os_forms.h"
#include "tests/support/owned_scratch.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;
using testing::program_name;

// An executable folder E two levels below a scratch folder that is the
// user's alone, so that all seven candidates (up to E/../../../sidecar)
// stay inside it and pass the owner check.
class SidecarLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so exe_ and own_ can stay empty
    // here.
    if (owned_.unusable()) GTEST_SKIP() << *owned_.unusable();
    // With E at a/b/c/bin, E/../../../sidecar is a/sidecar and E/../../desktop is a/b/desktop,
    // both still below the owned folder.
    exe_ = owned_.path() / "a" / "b" / "c" / "bin";
    fs::create_directories(exe_);
    own_ = exe_ / program_name("velorin-desktop");
    touch(own_);
    testing::unset_env("VELORIN_SIDECAR");
  }
  void TearDown() override {
    testing::unset_env("VELORIN_SIDECAR");
    testing::unset_env("PYTHONPATH");
  }

  // Writes a single byte and sets no execute permission: the lookup takes such files, so it goes
  // by existence and not by the execute bit.
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  std::optional<fs::path> lookup() const { return locate_sidecar_from(exe_, own_); }
  // A path list as this system writes it.
  static std::string path_list(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& entry : entries) {
      // Compares addresses, not text, so an empty or repeated entry still gets its separator: {"",
      // "/p1"} gives ":/p1" on Linux.
      if (&entry != &entries.front()) out += testing::path_list_separator();
      out += entry;
    }
    return out;
  }

  testing::ScratchHome home_;
  testing::OwnedScratch owned_;
  fs::path exe_;
  fs::path own_;
};

TEST_F(SidecarLookup, OverrideWinsWhenItExistsAndIsIgnoredOtherwise) {
  // A regular candidate is in place first, so the override has to beat it, and the loop below has
  // something to fall back to.
  touch(exe_ / program_name("velorin-sync"));
  fs::path mine = owned_.path() / "my-agent";
  touch(mine);
  testing::set_env("VELORIN_SIDECAR", path_to_utf8(mine));
  EXPECT_EQ(lookup(), mine);

  for (const char* ignored : {"", "/nonexistent/agent"}) {
    testing::set_env("VELORIN_SIDECAR", ignored);
    EXPECT_EQ(lookup(), exe_ / program_name("velorin-sync")) << "VELORIN_SIDECAR=" << ignored;
  }
}

TEST_F(SidecarLookup, CandidateOrderAndExactNames) {
  touch(exe_ / testing::foreign_program_name("velorin-sync"));
  EXPECT_EQ(lookup(), std::nullopt) << "our own executable and the other system's name never match";

  touch(exe_ / ".." / "Resources" / program_name("VelorinSync"));
  EXPECT_EQ(path_to_utf8(*lookup()), path_to_utf8(exe_ / ".." / "Resources" / program_name("VelorinSync")))
      << "'..' stays unresolved";

  // Files are added from weak to strong, except this one: it ranks below Resources, so the answer
  // must not change. The two added next each displace the winner before them.
  touch(exe_ / ".." / ".." / ".." / "sidecar" / program_name("velorin-sync"));
  EXPECT_EQ(path_to_utf8(*lookup()), path_to_utf8(exe_ / ".." / "Resources" / program_name("VelorinSync")));

  touch(exe_ / program_name("VelorinSync"));
  EXPECT_EQ(lookup(), exe_ / program_name("VelorinSync"));
  touch(exe_ / program_name("velorin-sync"));
  EXPECT_EQ(lookup(), exe_ / program_name("velorin-sync"));
}

TEST_F(SidecarLookup, OtherProgramNamedLikeUsIsTakenButNeverOurselves) {
  // When E/velorin-desktop is some other file it is candidate 3.
  fs::path elsewhere = owned_.path() / "elsewhere" / program_name("velorin-desktop");
  touch(elsewhere);
  EXPECT_EQ(locate_sidecar_from(exe_, elsewhere), exe_ / program_name("velorin-desktop"));
  // Pointing the override at ourselves does not start a second us.
  testing::set_env("VELORIN_SIDECAR", path_to_utf8(own_));
  // own_ is refused as the override and again as the candidate of that name in E, which leaves
  // nothing.
  EXPECT_EQ(lookup(), std::nullopt);
}

TEST_F(SidecarLookup, FolderCandidateStillWins) {
  // A folder of the right name is returned like a file; the refusal comes only when it is started,
  // with the text folder_start_error() gives.
  fs::create_directories(exe_ / program_name("velorin-sync"));
  EXPECT_EQ(lookup(), exe_ / program_name("velorin-sync"));
}

TEST_F(SidecarLookup, PythonPathPutsPackageFolderFirstAndDropsEmptyEntries) {
  EXPECT_EQ(agent_python_path_from(exe_, std::string("/x")), std::nullopt) << "no package folder";

  fs::create_directories(exe_ / ".." / ".." / "desktop");
  const std::string package = path_to_utf8(exe_ / ".." / ".." / "desktop");
  EXPECT_EQ(agent_python_path_from(exe_, std::nullopt), package);
  EXPECT_EQ(agent_python_path_from(exe_, path_list({"/p1", "/p2"})), path_list({package, "/p1", "/p2"}));
  EXPECT_EQ(agent_python_path_from(exe_, path_list({"", "/p1", "", "/p2", ""})), path_list({package, "/p1", "/p2"}));
  EXPECT_EQ(agent_python_path_from(exe_, std::string("")), package);
}

// Non-ASCII folders and entries come back as the UTF-8 they were given, from
// the environment as from the file system.
TEST_F(SidecarLookup, NonAsciiNamesStayIntact) {
  const std::string cafe = "caf\xc3\xa9";
  const std::string japan = "\xe6\x97\xa5\xe6\x9c\xac";
  const fs::path exe = owned_.path() / path_from_utf8(cafe) / "b" / path_from_utf8(japan) / "bin";
  fs::create_directories(exe / ".." / ".." / "desktop");
  const std::string package = path_to_utf8(exe / ".." / ".." / "desktop");
  // preferred_separator is a wchar_t on Windows, hence the cast. The expected text is joined by
  // hand so that the non-ASCII parts are compared with the original bytes.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const std::string below = cafe + sep + "b" + sep + japan + sep + "bin" + sep + ".." + sep + ".." + sep + "desktop";
  ASSERT_EQ(package, path_to_utf8(owned_.path()) + sep + below);
  const std::string inherited = path_list({"/opt/" + cafe, "/" + japan});
  testing::set_env("PYTHONPATH", inherited);
  EXPECT_EQ(agent_python_path_from(exe, env_text("PYTHONPATH")), path_list({package, "/opt/" + cafe, "/" + japan}));

  const fs::path mine = exe / path_from_utf8(program_name(japan + " agent"));
  touch(mine);
  testing::set_env("VELORIN_SIDECAR", path_to_utf8(mine));
  EXPECT_EQ(locate_sidecar_from(exe, exe / program_name("velorin-desktop")), mine);
}

#ifndef _WIN32
// A build three levels below a folder others may write (a copy in /tmp, a
// team share): another user plants E/../../../sidecar/velorin-sync and the
// package folder E/../../desktop. Neither is taken, and the trace says why;
// the override is held to the same rule.
TEST_F(SidecarLookup, PlantedAgentAndPackageFolderInASharedFolderAreSkipped) {
  const fs::path shared = owned_.path() / "shared";
  fs::create_directories(shared);
  // Mode 0711 lets another user pass through to the shared folder without listing this one;
  // without the execute bits the planting command could not reach it.
  fs::permissions(owned_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(shared, fs::perms::all);
  // Each build folder reaches one planted item: from deep, three levels up plus sidecar is
  // shared/sidecar; from shallow, two levels up plus desktop is shared/desktop.
  const fs::path deep = shared / "x" / "velorin" / "build";
  const fs::path shallow = shared / "velorin" / "build";
  fs::create_directories(deep);
  fs::create_directories(shallow);
  const std::string plant = "mkdir -p '" + (shared / "sidecar").string() + "' '" + (shared / "desktop").string() +
                            "' && printf '#!/bin/sh\\nid\\n' > '" + (shared / "sidecar" / "velorin-sync").string() +
                            "' && chmod 755 '" + (shared / "sidecar" / "velorin-sync").string() + "'";
  if (testing::other_user_available()) {
    ASSERT_EQ(testing::run_as_other_user(plant), 0);
  } else {
    ASSERT_EQ(std::system(plant.c_str()), 0) << "a second process of the user stands in for the other user";
  }
  const fs::path planted = deep / ".." / ".." / ".." / "sidecar" / "velorin-sync";
  // Without this check, a failed planting would also give nullopt and the expectations below would
  // pass for the wrong reason.
  ASSERT_TRUE(fs::exists(planted));

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(locate_sidecar_from(deep, own_), std::nullopt);
  // The same file named directly, so the trace shows a second spelling and the two messages can be
  // told apart.
  testing::set_env("VELORIN_SIDECAR", path_to_utf8(shared / "sidecar" / "velorin-sync"));
  EXPECT_EQ(locate_sidecar_from(deep, own_), std::nullopt);
  testing::unset_env("VELORIN_SIDECAR");
  EXPECT_EQ(agent_python_path_from(shallow, std::string("/p1")), std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string why = shared.string() + " is writable by other users";
  EXPECT_NE(out.find("[sidecar] skipped agent \"" + planted.string() + "\": " + why), std::string::npos) << out;
  EXPECT_NE(out.find("[sidecar] skipped agent \"" + (shared / "sidecar" / "velorin-sync").string() + "\": " + why),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[sidecar] skipped PYTHONPATH entry \"" + (shallow / ".." / ".." / "desktop").string() +
                     "\": " + why),
            std::string::npos)
      << out;

  // The same build once the folder is closed to others again: both are taken.
  if (!testing::other_user_available()) {
    // Run only when the user planted the files: another user's files would keep their owner after
    // the mode is changed, so the owner check could still refuse them.
    fs::permissions(shared, fs::perms::owner_all);
    EXPECT_EQ(locate_sidecar_from(deep, own_), planted);
    EXPECT_EQ(agent_python_path_from(shallow, std::nullopt), path_to_utf8(shallow / ".." / ".." / "desktop"));
  }
  fs::permissions(shared, fs::perms::owner_all);
}
#endif

TEST(AgentEnvironment, TokenOnlyWhenHeldNotifyModeAlways) {
  shell::DesktopConfig cfg = shell::default_config();
  platform::ProcessSpec spec;
  apply_agent_env(spec, cfg);
  EXPECT_EQ(spec.env_set, (std::vector<std::pair<std::string, std::string>>{{"VELORIN_AGENT_NOTIFY_MODE", "off"}}));

  // With a token held, its variable comes first and the notify mode follows; comparing whole
  // vectors fixes the order and rules out extra variables.
  cfg.auth_token = "";
  platform::ProcessSpec with_token;
  apply_agent_env(with_token, cfg);
  EXPECT_EQ(with_token.env_set, (std::vector<std::pair<std::string, std::string>>{
                                    {"VELORIN_AUTH_TOKEN", ""}, {"VELORIN_AGENT_NOTIFY_MODE", "off"}}));
}

}  // namespace
}  // namespace velorin::agent
