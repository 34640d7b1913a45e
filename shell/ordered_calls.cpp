/*
 * Runs queued tasks in order on one worker at a time: a submit that finds no drain active starts
 * one, and a refused start empties the queue.
 */
#include "shell/ordered_calls.h"

#include <utility>

namespace velorin::shell {

void OrderedCalls::submit(std::function<void()> task, Refusal refused, const Start& start) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(task), std::move(refused)});
    if (draining_) return;
    draining_ = true;
  }
  // Called with the lock released, since drain and refuse_all both take it and might run before
  // start returns.
  start([this] { drain(); }, [this](const std::string& why) { refuse_all(why); });
}

void OrderedCalls::drain() {
  for (;;) {
    Call call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) {
        // Cleared under the lock that saw the queue empty, so a call added afterwards starts a new
        // drain.
        draining_ = false;
        return;
      }
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call.task();
  }
}

void OrderedCalls::refuse_all(const std::string& why) {
  std::deque<Call> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(calls_);
    draining_ = false;
  }
  for (Call& call : dropped) {
    if (call.refused) call.refused(why);
  }
}

}  // namespace velorin::shell
