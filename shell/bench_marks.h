#pragma once
// The benchmarks' marks (bench/): lines on standard output that a benchmark
// times, written only when the run's switches ask for them. Product code
// makes one call per mark; with every switch off each call is a load and a
// return, and no text is built.

#include <string_view>

#include "shell/run_switches.h"

namespace velorin::shell::bench {

// Takes the run's switches; once, at start, before the first mark. Every
// mark is off until then.
void use(const shell::RunSwitches& switches);

// The start-up benchmark's marks (VELORIN_BENCH_STARTUP=1):
// "[bench] <what>"; the benchmark times each line's arrival.
void mark(std::string_view what);

// The state benchmark's marks (VELORIN_BENCH_STATE=1): "[bench] phase
// <what><more> <milliseconds since the epoch>"; the page's bridge writes its
// own in the same clock (bench/state/phases.js).
void phase(std::string_view what, std::string_view more = {});
bool phases_on();

// Whether the page's console goes to standard output, where the benchmarks
// read the page's own marks.
bool page_console_wanted();

// The first answer the page had: its mark, and whether the run ends now
// (VELORIN_BENCH_EXIT_AFTER_FIRST_COMMAND=1).
bool first_command_answered();

}  // namespace velorin::shell::bench
