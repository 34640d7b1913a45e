// Calls that must take effect in the order made: on the real worker pool
// they run one at a time in that order however many workers are free, and
// where no worker can be had every waiting call is told, and the next call
// starts afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/ordered_calls.h"
#include "shell/task_pool.h"

namespace velorin::shell {
namespace {

using namespace std::chrono_literals;

TEST(OrderedCalls, RunOneAtATimeInTheOrderMadeOnABusyPool) {
  std::mutex mutex;
  std::vector<int> ran;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> on_state{false};  // what an enable/disable pair leaves
  {
    // The calls outlive the pool, whose end waits for the worker running them.
    shell::OrderedCalls calls;
    shell::TaskPool pool(shell::TaskPool::Limits{.cap = 8, .service_share = 4, .core = 8});
    auto start = [&pool](std::function<void()> body, shell::OrderedCalls::Refusal refused) {
      pool.submit(shell::Lane::Local, std::move(body), std::move(refused));
    };
    for (int i = 0; i < 200; ++i) {
      // Other work keeps the pool's workers coming and going meanwhile.
      pool.submit(shell::Lane::Local, [] { std::this_thread::sleep_for(50us); });
      calls.submit(
          [&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            // Enable on even, disable on odd: the last one asked is off.
            if (i % 3 == 0) std::this_thread::sleep_for(100us);
            on_state = i % 2 == 0;
            {
              std::lock_guard lock(mutex);
              ran.push_back(i);
            }
            running.fetch_sub(1);
          },
          {}, start);
    }
  }  // the pool ends after every queued task
  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(i);
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(on_state.load());
}

TEST(OrderedCalls, NoWorkerRefusesEveryWaitingCallAndTheNextCallStartsAgain) {
  shell::OrderedCalls calls;
  std::vector<std::function<void()>> started;
  bool refuse = false;
  std::vector<std::string> told;
  auto start = [&](std::function<void()> body, shell::OrderedCalls::Refusal refused) {
    if (refuse) {
      refused("no thread");
      return;
    }
    started.push_back(std::move(body));
  };
  std::vector<int> ran;
  // Three calls queue behind one worker that has not run yet.
  for (int i = 0; i < 3; ++i) {
    calls.submit([&ran, i] { ran.push_back(i); }, [&](const std::string& why) { told.push_back(why); }, start);
  }
  ASSERT_EQ(started.size(), 1u);
  started[0]();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // The next worker is refused: the call is told why and dropped.
  refuse = true;
  calls.submit([&ran] { ran.push_back(3); }, [&](const std::string& why) { told.push_back(why); }, start);
  EXPECT_EQ(told, (std::vector<std::string>{"no thread"}));
  // A later call gets a worker of its own again.
  refuse = false;
  calls.submit([&ran] { ran.push_back(4); }, {}, start);
  ASSERT_EQ(started.size(), 2u);
  started[1]();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 4}));
}

}  // namespace
}  // namespace velorin::shell
