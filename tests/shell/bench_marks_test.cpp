/*
 * Turns on one benchmark switch at a time, captures standard output and checks which marks appear
 * and whether the first answered command asks for an exit. The switches given to bench::use stay
 * in force until the next call, so each use here ends by putting the defaults back.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/bench_marks.h"

namespace velorin::shell {
namespace {

// What the marks write, with the given switches in force.
std::string marks_written(const shell::RunSwitches& switches, bool& exits) {
  bench::use(switches);
  ::testing::internal::CaptureStdout();
  bench::mark("main entered");
  bench::phase("get_state", " arrived");
  exits = bench::first_command_answered();
  std::string out = ::testing::internal::GetCapturedStdout();
  bench::use(shell::RunSwitches{});
  return out;
}

TEST(BenchMarks, EachBenchmarksMarksOnlyUnderItsOwnSwitch) {
  // Starts as true, so the first EXPECT_FALSE shows that the call really set it.
  bool exits = true;
  EXPECT_EQ(marks_written(shell::RunSwitches{}, exits), "") << "off by default";
  EXPECT_FALSE(exits);
  EXPECT_FALSE(bench::phases_on());
  EXPECT_FALSE(bench::page_console_wanted());

  shell::RunSwitches startup;
  startup.bench_startup = true;
  EXPECT_EQ(marks_written(startup, exits), "[bench] main entered\n[bench] first command answered\n");
  EXPECT_FALSE(exits);

  shell::RunSwitches state;
  state.bench_state = true;
  std::string phases = marks_written(state, exits);
  // regex_match covers the whole output, so any other mark would fail it. The line ends in a
  // number with three decimals, such as 12.345.
  EXPECT_TRUE(std::regex_match(phases, std::regex(R"(\[bench\] phase get_state arrived \d+\.\d{3}\n)"))) << phases;

  shell::RunSwitches exit_after;
  exit_after.bench_exit_after_first_command = true;
  EXPECT_EQ(marks_written(exit_after, exits), "[bench] first command answered\n");
  EXPECT_TRUE(exits);

  bench::use(state);
  EXPECT_TRUE(bench::phases_on());
  EXPECT_TRUE(bench::page_console_wanted());
  bench::use(shell::RunSwitches{});
}

}  // namespace
}  // namespace velorin::shell
