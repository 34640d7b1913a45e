#pragma once
// Driving the fake agent from tests: its plan, its records and waits.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/command.h"

namespace velorin::testing {

inline void set_fake_plan(const std::vector<std::string>& steps) {
  ::setenv("VELORIN_FAKE_PLAN", Json(steps).dump().c_str(), 1);
}

// Every record the fake agent wrote into `dir`, one per started agent.
inline std::vector<Json> fake_records(const std::filesystem::path& dir) {
  std::vector<Json> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    out.push_back(Json::parse(text.str()));
  }
  return out;
}

// Polls `done` every 10 ms for at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// True while `pid` exists, as a running process or as a zombie.
inline bool process_exists(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace velorin::testing
