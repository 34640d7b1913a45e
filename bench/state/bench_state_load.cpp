// One process's reading of state.json: the copy every reader shares, with
// get_state's answer text and the whole document built (what a full reader
// such as load_state needs). HOME names the scratch profile. With --repeat
// the read is asked again and the second (unchanged) read's time is printed
// in microseconds beside the first.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "shell/state.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  auto micros = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  auto start = Clock::now();
  auto copy = velorin::shell::read_state();
  std::size_t size = copy->answer().text->size() + copy->document().size();
  auto first = Clock::now() - start;
  if (argc > 1 && std::strcmp(argv[1], "--repeat") == 0) {
    auto again_start = Clock::now();
    auto again = velorin::shell::read_state();
    size += again->answer().text->size() + again->document().size();
    auto second = Clock::now() - again_start;
    std::printf("%lld %lld\n", static_cast<long long>(micros(first)), static_cast<long long>(micros(second)));
  }
  return size > 0 ? 0 : 1;
}
