/*
 * Keeps three atomic switches in one static and tests them before writing benchmark lines to
 * standard output. They start off, use() copies the run's choices in, and every other function
 * reads them. Until use() has run, marks print nothing and the queries answer false.
 */
#include "shell/bench_marks.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "shell/trace.h"

namespace velorin::shell::bench {
namespace {

// The run's switches, handed in once by the entry point; off until then.
struct Switches {
  std::atomic<bool> startup{false};
  std::atomic<bool> phases{false};
  std::atomic<bool> exit_after_first{false};
};
Switches& switches() {
  static Switches on;
  return on;
}

// Relaxed order is enough: each switch stands alone and no other data is published through it.
bool on(const std::atomic<bool>& flag) { return flag.load(std::memory_order_relaxed); }

}  // namespace

void use(const shell::RunSwitches& run) {
  switches().startup.store(run.bench_startup);
  switches().phases.store(run.bench_state);
  switches().exit_after_first.store(run.bench_exit_after_first_command);
}

void mark(std::string_view what) {
  if (!on(switches().startup)) return;
  shell::print_line("[bench] " + std::string(what));
}

bool phases_on() { return on(switches().phases); }

void phase(std::string_view what, std::string_view more) {
  if (!phases_on()) return;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  double ms = std::chrono::duration<double, std::milli>(since_epoch).count();
  // A present-day stamp such as " 1700000000000.123" takes 18 characters and the terminator, well
  // inside 32.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " %.3f", ms);
  std::string line = "[bench] phase ";
  line.append(what).append(more).append(stamp);
  shell::print_line(line);
}

bool page_console_wanted() { return on(switches().startup) || phases_on(); }

// The line and the verdict differ: with only the start-up switch on, the line is printed and the
// answer is still false, so the run goes on.
bool first_command_answered() {
  // The exit's own line, which bench/startup waits for, with or without
  // the start-up marks.
  if (on(switches().startup) || on(switches().exit_after_first)) shell::print_line("[bench] first command answered");
  return on(switches().exit_after_first);
}

}  // namespace velorin::shell::bench
