#pragma once
// Calls that must take effect in the order they were made (start at login's
// enable and disable: the last one asked is what stays on disk). The worker
// pool runs its tasks side by side; these run one after another, each after
// every call added before it has ended.

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace velorin::shell {

class OrderedCalls {
 public:
  using Refusal = std::function<void(const std::string& why)>;
  // Puts `body` on a worker; `refused` when none can be had.
  using Start = std::function<void(std::function<void()> body, Refusal refused)>;

  // Runs `task` after the tasks added before it. Where no worker can be
  // had, it and the tasks waiting with it are dropped and each one's
  // `refused` says why.
  void submit(std::function<void()> task, Refusal refused, const Start& start);

 private:
  struct Call {
    std::function<void()> task;
    Refusal refused;
  };
  void drain();
  void refuse_all(const std::string& why);

  std::mutex mutex_;
  std::deque<Call> calls_;
  bool draining_ = false;  // a worker runs the queue
};

}  // namespace velorin::shell
