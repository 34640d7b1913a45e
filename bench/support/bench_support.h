#pragma once
// What the C++ benchmarks share: timing one piece of work, the median of
// runs, running a reference tool to its end, and the side-by-side line.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velorin::bench {

inline double millis(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a tool to its end, reading (and dropping) all it prints; answers the
// bytes it printed. A tool that cannot start or fails ends the benchmark.
inline std::size_t run_tool(const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec spec{program, std::move(args), {}};
  auto child = platform::ChildProcess::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), child.error().c_str());
    std::exit(1);
  }
  auto out = (*child)->take_stdout();
  char buffer[65536];
  std::size_t total = 0;
  while (true) {
    auto n = out->read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  auto code = (*child)->wait();
  if (!code || *code != 0) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::exit(1);
  }
  return total;
}

// One line: our median, the reference's, and their ratio.
inline void report(const char* what, const std::vector<double>& ours, const char* ref_name,
                   const std::vector<double>& ref) {
  double a = median(ours), b = median(ref);
  std::printf("%-34s %9.2f ms   %-46s %9.2f ms   ratio %.2f\n", what, a, ref_name, b, a / b);
}

}  // namespace velorin::bench
