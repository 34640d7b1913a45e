#pragma once
// std::latch's interface on a mutex and a condition variable: mingw's
// std::latch (GCC 12's atomic wait without a futex) loses wake-ups under
// Wine, and a test's worker then waits for ever.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velorin::testing {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mutex_);
    count_ -= n;
    if (count_ <= 0) done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return count_ <= 0; });
  }
  bool try_wait() {
    std::lock_guard lock(mutex_);
    return count_ <= 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::ptrdiff_t count_;
};

}  // namespace velorin::testing
