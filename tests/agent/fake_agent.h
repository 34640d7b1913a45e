#pragma once
// Driving the fake agent from tests: its plan, its records and waits.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/command.h"
#include "tests/agent/os_forms.h"

namespace velorin::testing {

inline void set_fake_plan(const std::vector<std::string>& steps) { set_env("VELORIN_FAKE_PLAN", Json(steps).dump()); }

// A file the fake agent put in place by renaming it. On Windows the rename
// keeps the file open for deletion a moment longer, and an open without
// FILE_SHARE_DELETE (as the C runtime's) is refused meanwhile.
inline std::string read_put_file(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (std::ifstream in{path, std::ios::binary}) {
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("cannot open " + path.string());
}

// Every record the fake agent wrote into `dir`, one per started agent.
inline std::vector<Json> fake_records(const std::filesystem::path& dir) {
  std::vector<Json> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    out.push_back(Json::parse(read_put_file(entry.path())));
  }
  return out;
}

// Polls `done` every 10 ms for at most `limit` (long enough for a program
// started under Wine on a busy machine; a test that passes waits far less).
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace velorin::testing
