#pragma once
// The run's switches from the environment, read once at start by the entry
// point and handed to the host, the transport and the trace marks, so no
// one reads the environment where a switch is used. Each holds only when
// its variable says so exactly, and the tests' ones only under automation
// (docs/testing.md, "Environment variables").

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velorin::shell {

struct RunSwitches {
  // VELORIN_AUTOMATION=1: WebDriver may drive the main view.
  bool automation = false;
  // VELORIN_TEST_COMPOSITING=1 under automation: the engine's own drawing.
  bool test_compositing = false;
  // VELORIN_TEST_OWN_DIALOGS=1 under automation: the page's confirm and
  // prompt keep the program's own dialogs, which WebDriver's alert commands
  // cannot answer (under automation they are otherwise the engine's).
  bool test_own_dialogs = false;
  // VELORIN_TEST_STALL_MS under automation: a shorter stall rule.
  std::optional<std::chrono::milliseconds> test_stall;
  // VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND=1: exit after the first answer.
  bool bench_exit_after_first_command = false;
  // VELORIN_BENCH_STARTUP=1: the start-up benchmark's marks.
  bool bench_startup = false;
  // VELORIN_BENCH_STATE=1: the state benchmark's phase marks.
  bool bench_state = false;
  // VELORIN_BENCH_PAGE_SCRIPT with VELORIN_BENCH_STATE=1 under automation:
  // the driver the host adds to the page.
  std::optional<std::string> bench_page_script;
  // VELORIN_BENCH_STATE_COLD=1 with VELORIN_BENCH_STATE=1: state.json is not
  // read ahead when it changes, so every first read is read by its call.
  bool bench_state_cold = false;
  // VELORIN_ALLOW_CORE_DUMPS=1: the process stays dumpable and may leave a
  // core file, for debugging; by default it is neither.
  bool allow_core_dumps = false;
};

// `variable` answers a variable's value, or null when it is unset.
RunSwitches run_switches_from(const std::function<const char*(const char*)>& variable);
// From this process's environment.
RunSwitches read_run_switches();

}  // namespace velorin::shell
