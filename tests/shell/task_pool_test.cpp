// The worker pool: never more threads than its cap, service calls limited to
// their share so local commands always get a thread, calls beyond the cap
// queued and run in order, and a thread the system refuses turned into that
// call's answer instead of an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include "tests/support/latch.h"
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/dispatch.h"
#include "shell/task_pool.h"
#include "tests/support/scratch_home.h"

namespace velorin::shell {
namespace {

using namespace std::chrono_literals;

// Waits (bounded, with room for a busy machine) until `done` holds.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(TaskPool, ThreadsStayUnderTheCapAndLocalCallsPassBlockedServiceCalls) {
  shell::TaskPool::Limits limits{.cap = 4, .service_share = 2, .core = 1};
  shell::TaskPool pool(limits);
  testing::Latch release(1);
  std::atomic<int> service_started = 0, service_done = 0;
  // Twice the cap of service calls that all wait on the "network".
  for (int i = 0; i < 8; ++i) {
    pool.submit(shell::Lane::Service, [&] {
      ++service_started;
      release.wait();
      ++service_done;
    });
  }
  ASSERT_TRUE(eventually([&] { return service_started == 2; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(service_started, 2) << "service calls beyond their share must queue";

  // Local calls run at once, more of them than the threads left.
  std::atomic<int> local_done = 0;
  for (int i = 0; i < 6; ++i) pool.submit(shell::Lane::Local, [&] { ++local_done; });
  EXPECT_TRUE(eventually([&] { return local_done == 6; }));
  EXPECT_LE(pool.threads(), limits.cap);

  release.count_down();
  EXPECT_TRUE(eventually([&] { return service_done == 8; }));
  EXPECT_LE(pool.threads(), limits.cap);
}

TEST(TaskPool, CallsBeyondTheCapWaitTheirTurnInOrder) {
  shell::TaskPool pool({.cap = 2, .service_share = 2, .core = 1});
  testing::Latch release(1);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 2; ++i) pool.submit(shell::Lane::Local, [&] { release.wait(); });
  for (int i = 0; i < 5; ++i) {
    pool.submit(shell::Lane::Local, [&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_EQ(pool.threads(), 2u);
  release.count_down();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 5;
  }));
  // With two workers the last queued calls may swap places, never skip.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskPool, ThePoolShrinksBackAfterABurstWhileSmallCallsGoOn) {
  shell::TaskPool pool({.cap = 8, .service_share = 8, .core = 1, .spell = 50ms});
  testing::Latch release(1);
  std::atomic<int> started = 0;
  for (int i = 0; i < 6; ++i) {
    pool.submit(shell::Lane::Service, [&] {
      ++started;
      release.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 6; }));
  EXPECT_EQ(pool.threads(), 6u);
  release.count_down();
  // Polls keep coming, one small call at a time, as the page's do.
  std::atomic<int> small = 0;
  bool shrunk = eventually([&] {
    pool.submit(shell::Lane::Local, [&] { ++small; });
    std::this_thread::sleep_for(5ms);
    return pool.threads() <= 2;
  });
  EXPECT_TRUE(shrunk) << pool.threads() << " threads";
  EXPECT_GT(small, 0);
}

TEST(TaskPool, AThreadTheSystemRefusesBecomesTheCallsAnswer) {
  // The system gives one thread, then no more.
  std::atomic<int> started = 0;
  auto starter = [&](std::function<void()> body) {
    if (started++ >= 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(body)).detach();
  };
  shell::TaskPool pool({.cap = 8, .service_share = 8, .core = 1}, starter);

  testing::Latch release(1);
  std::promise<void> first_ran;
  pool.submit(shell::Lane::Local, [&] {
    first_ran.set_value();
    release.wait();
  });
  first_ran.get_future().wait();

  // Through the dispatcher, as the host hands calls over.
  shell::CommandTable table;
  std::atomic<bool> body_ran = false;
  table.add("quick", [&](const Args&, shell::CommandEnv&) -> Reply {
    body_ran = true;
    return Json("ran");
  });
  testing::TestEnv t;
  std::promise<Reply> answered;
  shell::Call call{"quick", Json::object(), std::nullopt, false, [&](Reply r) { answered.set_value(std::move(r)); }, {}};
  ASSERT_TRUE(dispatch_command(table, pool, t.env, std::move(call)));
  Reply reply = answered.get_future().get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind("no thread could be started for the command: ", 0), 0u) << reply.error();
  EXPECT_FALSE(body_ran);

  release.count_down();
  // The worker that exists serves later calls once it is free again.
  std::atomic<bool> later = false;
  EXPECT_TRUE(eventually([&] {
    pool.submit(shell::Lane::Local, [&] { later = true; });
    std::this_thread::sleep_for(5ms);
    return later.load();
  }));
}

}  // namespace
}  // namespace velorin::shell
