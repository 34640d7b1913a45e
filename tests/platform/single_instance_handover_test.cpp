// The Windows lock's hand-over between two launches for one data folder: the first one
// answers from its main loop; one whose loop does not run counts as not
// answering once the limit has passed, with its process id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <glib.h>
#endif

#include "platform/files.h"
#include "platform/single_instance.h"

namespace velorin::platform {
namespace {

using namespace std::chrono_literals;

// A first program that answers is waited for however busy the machine is;
// one that never answers is given longer than the default, so the wait
// shows that the limit asked for is the one kept.
constexpr auto kAnswerLimit = 60s;
constexpr auto kStuckLimit = kHandOverLimit + 1s;

// One turn of the main thread's loop: GLib's context, or the thread's
// window messages on Windows.
void run_main_loop_once() {
#ifdef _WIN32
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  ::Sleep(1);
#else
  g_main_context_iteration(nullptr, FALSE);
#endif
}

// The names of the lock on Windows come from the folder's text, never
// from what is in it.
std::filesystem::path unique_key(const char* name) {
  return std::filesystem::path("C:/test/single-instance") / name / std::to_string(process_id());
}

TEST(SingleInstance, AnAnsweringFirstProgramTakesTheHandOver) {
  InstanceClaim first = claim_single_instance(unique_key("answers"));
  ASSERT_EQ(first.kind, InstanceClaim::Kind::first) << first.error;
  std::atomic<int> activations = 0;
  first.listener->on_activate([&] { ++activations; });

  auto second = std::async(std::launch::async, [] { return claim_single_instance(unique_key("answers"), kAnswerLimit).kind; });
  // The first program's loop runs while the second one waits.
  while (second.wait_for(0s) != std::future_status::ready) run_main_loop_once();
  EXPECT_EQ(second.get(), InstanceClaim::Kind::handed_over);
  EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, AFirstProgramWhoseLoopIsStuckDoesNotAnswer) {
  InstanceClaim first = claim_single_instance(unique_key("stuck"));
  ASSERT_EQ(first.kind, InstanceClaim::Kind::first) << first.error;
  auto start = std::chrono::steady_clock::now();
  // Nobody iterates the main context: the first program is hung.
  InstanceClaim second = claim_single_instance(unique_key("stuck"), kStuckLimit);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.kind, InstanceClaim::Kind::not_answering);
  EXPECT_EQ(second.first_pid, process_id());
  EXPECT_GE(took, kStuckLimit - 50ms);  // the wait is timed in whole milliseconds
  EXPECT_LT(took, kStuckLimit + 30s);
}

}  // namespace
}  // namespace velorin::platform
