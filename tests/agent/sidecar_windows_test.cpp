// The agent's names and PYTHONPATH as Windows writes them: executables end
// in ".exe", path lists are separated by ';' and a quoted part may hold one.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/sidecar.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(SidecarOnWindows, CandidatesAreExecutablesByTheirSuffix) {
  testing::ScratchHome home;
  testing::unset_env("VELORIN_SIDECAR");
  const fs::path exe = home.path() / "a" / "b" / "c" / "bin";
  const fs::path own = exe / "velorin-desktop.exe";
  touch(own);
  touch(exe / "velorin-sync");
  EXPECT_EQ(locate_sidecar_from(exe, own), std::nullopt) << "a name without its suffix is no program";
  touch(exe / "VelorinSync.exe");
  EXPECT_EQ(locate_sidecar_from(exe, own), exe / "VelorinSync.exe");
  touch(exe / "velorin-sync.exe");
  EXPECT_EQ(locate_sidecar_from(exe, own), exe / "velorin-sync.exe");
}

TEST(SidecarOnWindows, PythonPathListsSplitAndJoinWithSemicolons) {
  testing::ScratchHome home;
  const fs::path exe = home.path() / "a" / "b" / "c" / "bin";
  fs::create_directories(exe / ".." / ".." / "desktop");
  const std::string package = (exe / ".." / ".." / "desktop").string();
  struct Case {
    const char* inherited;
    std::optional<std::string> tail;  // after the package folder; nullopt: no value
  };
  const Case cases[] = {
      {"C:\\p1;D:\\p2", ";C:\\p1;D:\\p2"},
      {";C:\\p1;;D:\\p2;", ";C:\\p1;D:\\p2"},            // empty entries dropped
      {"\"C:\\a;b\";D:\\p2", ";\"C:\\a;b\";D:\\p2"},     // a quoted part keeps its ';'
      {"\"C:\\plain\"", ";C:\\plain"},                   // quotes that hide nothing go
      {"C:/forward/slashes", ";C:/forward/slashes"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = agent_python_path_from(exe, std::string(c.inherited));
    if (!c.tail) {
      EXPECT_EQ(got, std::nullopt) << c.inherited;
    } else {
      EXPECT_EQ(got, package + *c.tail) << c.inherited;
    }
  }
}

}  // namespace
}  // namespace velorin::agent
