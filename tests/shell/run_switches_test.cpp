// The run's switches as docs/testing.md gives each variable: exactly "1"
// turns one on, and the tests' own ones hold only under automation.
#include <chrono>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "shell/run_switches.h"

namespace velorin::shell {
namespace {

using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

// Runs the parser against a map instead of the process's own environment, so no case can leak a
// variable into the next or pick one up from the machine running the tests.
shell::RunSwitches switches_of(const Environment& env) {
  return shell::run_switches_from([&](const char* name) -> const char* {
    auto it = env.find(name);
    // A missing name answers null while a name set to nothing answers "", so the "nothing set" and
    // "stall empty" rows reach the parser differently. The pointer is into the map's own string
    // and holds only while env lives; a map written in the call itself lasts to the end of that
    // full expression.
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(RunSwitches, EachVariableHoldsOnlyUnderItsRule) {
  struct Case {
    const char* what;
    Environment env;
    bool automation, compositing;
    // No value means no stall: the text "0" is expected to give nullopt, not 0ms.
    std::optional<std::chrono::milliseconds> stall;
    bool exit_after_first, startup, state;
    std::optional<std::string> page_script;
  };
  // Values are positional, in the order of Case's fields, so a new field needs a value in every
  // row. The stall rows show the rule at work: "300" alone gives nothing, "300" with automation
  // gives 300ms, and "300ms", "0" and "" give nothing even with automation. The exit, start-up and
  // state marks are expected on without automation, but the page script needs both automation and
  // the state marks.
  const Case cases[] = {
      {"nothing set", {}, false, false, std::nullopt, false, false, false, std::nullopt},
      {"automation", {{"VELORIN_AUTOMATION", "1"}}, true, false, std::nullopt, false, false, false, std::nullopt},
      {"automation not exactly 1", {{"VELORIN_AUTOMATION", "true"}}, false, false, std::nullopt, false, false, false,
       std::nullopt},
      {"compositing without automation", {{"VELORIN_TEST_COMPOSITING", "1"}}, false, false, std::nullopt, false,
       false, false, std::nullopt},
      {"compositing under automation",
       {{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_COMPOSITING", "1"}},
       true, true, std::nullopt, false, false, false, std::nullopt},
      {"stall without automation", {{"VELORIN_TEST_STALL_MS", "300"}}, false, false, std::nullopt, false, false,
       false, std::nullopt},
      {"stall under automation",
       {{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_STALL_MS", "300"}},
       true, false, 300ms, false, false, false, std::nullopt},
      {"stall not a whole number", {{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_STALL_MS", "300ms"}}, true, false,
       std::nullopt, false, false, false, std::nullopt},
      {"stall zero", {{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_STALL_MS", "0"}}, true, false, std::nullopt,
       false, false, false, std::nullopt},
      {"stall empty", {{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_STALL_MS", ""}}, true, false, std::nullopt, false,
       false, false, std::nullopt},
      {"exit after the first command", {{"VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND", "1"}}, false, false,
       std::nullopt, true, false, false, std::nullopt},
      {"start-up marks", {{"VELORIN_BENCH_STARTUP", "1"}}, false, false, std::nullopt, false, true, false,
       std::nullopt},
      {"page script without state marks", {{"VELORIN_BENCH_PAGE_SCRIPT", "reads.js"}}, false, false, std::nullopt,
       false, false, false, std::nullopt},
      {"page script with state marks, not under automation",
       {{"VELORIN_BENCH_STATE", "1"}, {"VELORIN_BENCH_PAGE_SCRIPT", "reads.js"}},
       false, false, std::nullopt, false, false, true, std::nullopt},
      {"page script with state marks under automation",
       {{"VELORIN_AUTOMATION", "1"}, {"VELORIN_BENCH_STATE", "1"}, {"VELORIN_BENCH_PAGE_SCRIPT", "reads.js"}},
       true, false, std::nullopt, false, false, true, "reads.js"},
  };
  for (const Case& c : cases) {
    // Names the row in every failure below; the checks don't stop the loop, so one run reports all
    // the rows that differ.
    SCOPED_TRACE(c.what);
    shell::RunSwitches s = switches_of(c.env);
    EXPECT_EQ(s.automation, c.automation);
    EXPECT_EQ(s.test_compositing, c.compositing);
    EXPECT_EQ(s.test_stall, c.stall);
    EXPECT_EQ(s.bench_exit_after_first_command, c.exit_after_first);
    EXPECT_EQ(s.bench_startup, c.startup);
    EXPECT_EQ(s.bench_state, c.state);
    EXPECT_EQ(s.bench_page_script, c.page_script);
  }
}

// Automation is set in none of these, so the middle line also shows that the cold switch needs the
// state marks alone.
TEST(RunSwitches, ColdStateReadsOnlyWithTheStateMarks) {
  EXPECT_FALSE(switches_of({{"VELORIN_BENCH_STATE_COLD", "1"}}).bench_state_cold);
  EXPECT_TRUE(switches_of({{"VELORIN_BENCH_STATE", "1"}, {"VELORIN_BENCH_STATE_COLD", "1"}}).bench_state_cold);
  EXPECT_FALSE(switches_of({{"VELORIN_BENCH_STATE", "1"}, {"VELORIN_BENCH_STATE_COLD", "yes"}}).bench_state_cold);
}

TEST(RunSwitches, OwnDialogsUnderAutomationOnly) {
  // Each variable is tried without the other, then both with a value other than "1"; only the last
  // row, both exactly "1", turns the switch on.
  const std::pair<Environment, bool> cases[] = {
      {{}, false},
      {{{"VELORIN_TEST_OWN_DIALOGS", "1"}}, false},
      {{{"VELORIN_AUTOMATION", "1"}}, false},
      {{{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_OWN_DIALOGS", "yes"}}, false},
      {{{"VELORIN_AUTOMATION", "1"}, {"VELORIN_TEST_OWN_DIALOGS", "1"}}, true},
  };
  for (const auto& [env, own] : cases) EXPECT_EQ(switches_of(env).test_own_dialogs, own);
}

}  // namespace
}  // namespace velorin::shell
