/*
 * Runs the interpreter check against copies of the fake agent, and compares the variables that the
 * network and agent helpers add to a process spec. The fixture gives the fake agent a record
 * folder in a scratch home and puts the PATH back afterwards. The check tests set a plan first,
 * then call the check, since the copy reads its plan from the environment it is started with. The
 * network test starts no program: it sets proxy variables in the test process itself and reads the
 * spec that results.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/environment.h"
#include "agent/sidecar.h"
#include "shell/config.h"
#include "platform/env_var.h"
#include "platform/path_utf8.h"
#include "tests/agent/fake_agent.h"
#include "tests/agent/os_forms.h"
#include "tests/support/scratch_home.h"

namespace velorin::agent {
namespace {

namespace fs = std::filesystem;
using platform::path_to_utf8;

// The stand-in interpreter is a copy of the fake agent, which takes the
// check's command line, records it, and follows the plan set before each call.
class EnvironmentCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept because a test here replaces the PATH of the whole test process. An empty optional
    // means there was none, and TearDown then unsets it again instead of leaving an empty value.
    old_path_ = platform::env_var("PATH");
    records_ = home_.path() / "records";
    fs::create_directories(records_);
    testing::set_env("VELORIN_FAKE_RECORD_DIR", path_to_utf8(records_));
  }
  void TearDown() override {
    if (old_path_) {
      testing::set_env("PATH", *old_path_);
    } else {
      testing::unset_env("PATH");
    }
    testing::unset_env("VELORIN_FAKE_RECORD_DIR");
    testing::unset_env("VELORIN_FAKE_PLAN");
  }

  // Copies the fake agent to bin/ under the system's form of `name` and returns the full path.
  // Overwriting lets a test ask for the same name twice.
  fs::path interpreter(const std::string& name) {
    fs::path file = home_.path() / "bin" / platform::path_from_utf8(testing::program_name(name));
    fs::create_directories(file.parent_path());
    fs::copy_file(VELORIN_FAKE_AGENT, file, fs::copy_options::overwrite_existing);
    return file;
  }

  testing::ScratchHome home_;
  fs::path records_;
  std::optional<std::string> old_path_;
};

TEST_F(EnvironmentCheck, TheExitCodeDecidesAndTheErrorOutputIsTheAnswer) {
  const std::string missing_module =
      "Traceback (most recent call last):\n  File \"<string>\", line 1\nModuleNotFoundError: No module named 'plyer'\n";
  // "good" passes although its output is not "ok" and its error stream is not empty, because the
  // exit code is 0. "silent" fails with an empty text, as code 3 came with no error output. In
  // "bad-bytes" the byte ff comes back as EF BF BD, the UTF-8 form of U+FFFD.
  struct Case {
    std::string name;
    std::vector<std::string> plan;
    Reply expected;
  } cases[] = {
      {"good", {"out:not-ok-at-all", "err:noise", "exit:0"}, Json("ok")},
      {"lacking",
       {"err:Traceback (most recent call last):", "err:  File \"<string>\", line 1",
        "err:ModuleNotFoundError: No module named 'plyer'", "exit:1"},
       fail(missing_module)},
      {"silent", {"exit:3"}, fail("")},
      {"bad-bytes", {"errhex:62616420ff20627974650a", "exit:1"}, fail("bad \xEF\xBF\xBD byte\n")},
      // Far more than a pipe holds on both streams: both are read at once.
      {"chatty", {"fill:300000:o", "errfill:300000:e", "exit:2"}, fail(std::string(300000, 'e'))},
  };
  const fs::path python = interpreter("python");
  for (const auto& c : cases) {
    testing::set_fake_plan(c.plan);
    EXPECT_EQ(test_environment(path_to_utf8(python)), c.expected) << c.name;
  }
  // One record per run, so five cases leave five. A directory listing has no promised order, so
  // the loop asks the same arguments of each record and matches none to its case.
  auto records = testing::fake_records(records_);
  ASSERT_EQ(records.size(), std::size(cases));
  for (const auto& record : records) {
    EXPECT_EQ(record["args"], Json({"-c", "import httpx,watchdog,plyer,velorin_desktop; print('ok')"}));
  }
}

TEST_F(EnvironmentCheck, PythonIsLookedUpOnThePathOnlyWhenNoneIsGiven) {
  testing::set_fake_plan({"exit:0"});
  interpreter("python");
  // The PATH holds nothing but the scratch bin folder, so the python found there is the copy and
  // not one installed on the machine.
  testing::set_env("PATH", path_to_utf8(home_.path() / "bin"));
  EXPECT_EQ(test_environment(std::nullopt), Reply(Json("ok")));
  // This folder is never created, so the lookup has nowhere to find a python.
  testing::set_env("PATH", path_to_utf8(home_.path() / "empty"));
  EXPECT_EQ(test_environment(std::nullopt), Reply(fail(testing::missing_program_error())));
  EXPECT_EQ(test_environment(std::string()), Reply(fail(testing::missing_program_error())))
      << "an empty path is no fallback to python";
  EXPECT_EQ(test_environment(path_to_utf8(home_.path() / "nothing")), Reply(fail(testing::missing_program_error())));
}

// The interpreter's own path may hold any name.
TEST_F(EnvironmentCheck, AnInterpreterUnderANonAsciiName) {
  testing::set_fake_plan({"exit:0"});
  // The name holds spaces as well as multi-byte characters, so it must reach the start of the
  // process as one piece.
  const fs::path python = interpreter("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac python");
  EXPECT_EQ(test_environment(path_to_utf8(python)), Reply(Json("ok")));
}

// The agent goes the way the program's requests go: each proxy setting
// the program takes (lower case first) under both names, nothing the user
// did not set, and the CA variables left as they are inherited.
TEST(AgentNetworkEnvironment, TheProxiesTheProgramUsesUnderBothNames) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                         "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  // A proxy set on the machine that runs the tests would otherwise turn up in `env_set` and fail
  // the comparison.
  for (const char* n : names) testing::unset_env(n);
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Env set;
    Env agent;  // added to the agent's environment
  };
  const Case cases[] = {
      {{}, {}},
      {{{"https_proxy", "http://p1:3128"}}, {{"https_proxy", "http://p1:3128"}, {"HTTPS_PROXY", "http://p1:3128"}}},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}},
       {{"https_proxy", "http://low:2"}, {"HTTPS_PROXY", "http://low:2"}}},
      {{{"HTTP_PROXY", "http://up:1"}, {"NO_PROXY", "*.corp.example"}},
       {{"http_proxy", "http://up:1"}, {"HTTP_PROXY", "http://up:1"}, {"no_proxy", "*.corp.example"},
        {"NO_PROXY", "*.corp.example"}}},
      {{{"all_proxy", "socks5://s:1080"}, {"SSL_CERT_FILE", "/etc/x.pem"}},
       {{"all_proxy", "socks5://s:1080"}, {"ALL_PROXY", "socks5://s:1080"}}},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : c.set) testing::set_env(name, value);
    platform::ProcessSpec spec;
    apply_network_env(spec);
#ifdef _WIN32
    EXPECT_TRUE(spec.env_set.empty());  // one name is both there
#else
    EXPECT_EQ(spec.env_set, c.agent);
#endif
    // Without this the https_proxy of the third case would still be set in the fourth and add two
    // entries to it.
    for (const auto& [name, value] : c.set) testing::unset_env(name);
  }
  // The agent's whole addition, token and mode beside the proxy.
  testing::set_env("https_proxy", "http://p1:3128");
  // The default config brings no token entry: the mode comes first, then the proxy pair.
  shell::DesktopConfig cfg = shell::default_config();
  platform::ProcessSpec spec;
  apply_agent_env(spec, cfg);
#ifndef _WIN32
  EXPECT_EQ(spec.env_set, (Env{{"VELORIN_AGENT_NOTIFY_MODE", "off"},
                               {"https_proxy", "http://p1:3128"},
                               {"HTTPS_PROXY", "http://p1:3128"}}));
#endif
  testing::unset_env("https_proxy");
}

}  // namespace
}  // namespace velorin::agent
