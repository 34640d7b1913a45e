#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <glib.h>

#include "host/state_watch.h"
#include "shell/state.h"
#include "tests/support/file_times.h"
#include "tests/support/scratch_home.h"

namespace velorin::host {
namespace {

using namespace std::chrono_literals;

// Runs the default main loop until `until` holds or `limit` has passed.
template <typename Until>
bool run_loop(Until until, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!until() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
  return until();
}

struct Readings {
  std::vector<std::chrono::steady_clock::time_point> at;
  StateWatch::ReadAhead read_ahead() {
    return [this](std::function<void()> done) {
      at.push_back(std::chrono::steady_clock::now());
      done();
    };
  }
};

void write_settled(const testing::ScratchHome& home, const std::string& name, const std::string& text) {
  home.write(".velorin-desktop/" + name, text);
  testing::set_modification_time(home.data_dir() / name, std::chrono::system_clock::now() - 60s);
}

TEST(StateWatch, ReadsAgainAfterTheStateChangesAndNotForOtherFiles) {
  testing::ScratchHome home;
  std::filesystem::create_directories(home.data_dir());
  Readings readings;
  StateWatch watch(home.data_dir(), "state.json", shell::state_settles_in, readings.read_ahead());
  run_loop([] { return false; }, 200ms);  // the monitor in place

  write_settled(home, "config.json", "{}");
  run_loop([] { return false; }, 300ms);
  EXPECT_TRUE(readings.at.empty());

  // Replaced by a rename, as every writer of the file does.
  write_settled(home, ".state.json.1.2.tmp", R"({"files":{}})");
  std::filesystem::rename(home.data_dir() / ".state.json.1.2.tmp", home.data_dir() / "state.json");
  ASSERT_TRUE(run_loop([&] { return !readings.at.empty(); }, 5000ms));
  run_loop([] { return false; }, 300ms);
  EXPECT_EQ(readings.at.size(), 1u);
}

TEST(StateWatch, WaitsForAFreshTimeToSettleAndReadsAtMostOnceASecond) {
  testing::ScratchHome home;
  std::filesystem::create_directories(home.data_dir());
  Readings readings;
  StateWatch watch(home.data_dir(), "state.json", shell::state_settles_in, readings.read_ahead());
  run_loop([] { return false; }, 200ms);

  // Written just now: a copy read before one step of the clock has passed
  // would not be kept, so the reading waits for it.
  auto written = std::chrono::steady_clock::now();
  home.write(".velorin-desktop/state.json", R"({"files":{}})");
  ASSERT_TRUE(run_loop([&] { return !readings.at.empty(); }, 5000ms));
  // The file's time comes from the kernel's coarse clock, a few
  // milliseconds behind the one read here.
  EXPECT_GE(readings.at[0] - written, 90ms);

  // Changes in quick succession: another reading, and none sooner than a
  // second after the one before (the monitor may report a change late, which
  // costs a reading of an unchanged file, a look at its stamp).
  for (int i = 0; i < 5; ++i) {
    write_settled(home, "state.json", R"({"files":{"a":)" + std::to_string(i) + "}}");
    run_loop([] { return false; }, 20ms);
  }
  ASSERT_TRUE(run_loop([&] { return readings.at.size() >= 2; }, 5000ms));
  run_loop([] { return false; }, 1500ms);
  EXPECT_LE(readings.at.size(), 3u);
  for (std::size_t i = 1; i < readings.at.size(); ++i) EXPECT_GE(readings.at[i] - readings.at[i - 1], 990ms) << i;
}

}  // namespace
}  // namespace velorin::host
