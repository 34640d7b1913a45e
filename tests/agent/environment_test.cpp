#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent/environment.h"
#include "tests/support/scratch_home.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;

class EnvironmentCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) old_path_ = path;
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // A stand-in interpreter: a shell script that records its arguments.
  std::string interpreter(const std::string& name, const std::string& body) {
    fs::path file = home_.path() / "bin" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                               (home_.path() / (name + ".args")).string() + "\"\n" + body + "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }

  testing::ScratchHome home_;
  std::string old_path_;
};

TEST_F(EnvironmentCheck, TheExitCodeDecidesAndTheErrorOutputIsTheAnswer) {
  const std::string missing_module =
      "Traceback (most recent call last):\n  File \"<string>\", line 1\nModuleNotFoundError: No module named 'plyer'\n";
  struct Case {
    std::string name;
    std::string body;
    Reply expected;
  } cases[] = {
      {"good", "echo not-ok-at-all; echo noise >&2; exit 0", Json("ok")},
      {"lacking", "cat >&2 <<'END'\n" + missing_module + "END\nexit 1", fail(missing_module)},
      {"silent", "exit 3", fail("")},
      {"bad-bytes", "printf 'bad \\377 byte\\n' >&2; exit 1", fail("bad \xEF\xBF\xBD byte\n")},
      // Far more than a pipe holds on both streams: both are read at once.
      {"chatty", "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; exit 2",
       fail(std::string(300000, 'e'))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test_environment(interpreter(c.name, c.body)), c.expected) << c.name;
  }
  std::ifstream args(home_.path() / "good.args");
  std::string text((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "-c\nimport httpx,watchdog,plyer,velorin_desktop; print('ok')\n");
}

TEST_F(EnvironmentCheck, PythonIsLookedUpOnThePathOnlyWhenNoneIsGiven) {
  interpreter("python", "exit 0");
  ::setenv("PATH", (home_.path() / "bin").c_str(), 1);
  EXPECT_EQ(test_environment(std::nullopt), Reply(Json("ok")));
  ::setenv("PATH", (home_.path() / "empty").c_str(), 1);
  EXPECT_EQ(test_environment(std::nullopt), Reply(fail("No such file or directory (os error 2)")));
  EXPECT_EQ(test_environment(std::string()), Reply(fail("No such file or directory (os error 2)")))
      << "an empty path is no fallback to python";
  EXPECT_EQ(test_environment((home_.path() / "nothing").string()),
            Reply(fail("No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace velorin
