#include "shell/task_pool.h"

#include <thread>

namespace velorin {

TaskPool::TaskPool(std::size_t core_workers) : core_(core_workers == 0 ? 1 : core_workers) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [this] { return workers_ == 0; });
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued task must find a free worker at once: a task blocked on the
  // network must not delay the ones behind it.
  if (idle_ < queue_.size()) {
    ++workers_;
    std::thread([this] { worker_loop(); }).detach();
  } else {
    wake_.notify_one();
  }
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = wake_.wait_for(lock, std::chrono::seconds(30),
                               [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Extra workers retire after a quiet spell; the core stays.
    if (!woke && workers_ > core_) break;
  }
  --workers_;
  drained_.notify_all();
}

}  // namespace velorin
