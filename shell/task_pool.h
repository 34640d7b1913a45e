#pragma once
// The worker pool every command runs on. It grows when all workers are busy,
// so a command blocked on the network (the HTTP client has no time-out)
// never holds back the others; idle workers beyond the core retire.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace velorin {

class TaskPool {
 public:
  explicit TaskPool(std::size_t core_workers = 4);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();  // waits for queued and running tasks

  void submit(std::function<void()> task);

 private:
  void worker_loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  std::size_t core_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace velorin
