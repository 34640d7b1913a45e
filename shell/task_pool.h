#pragma once
// The worker pool every command runs on, on at most kWorkerCap threads.
// Commands that call the service may wait on the network for up to the
// transport's stall limit, so they run in a lane of their own that may use
// only kServiceShare of the threads: commands on local files, state and
// settings always find a thread, or wait only behind other local ones.
// Calls beyond what may run now wait in their lane's queue, in order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "shell/lane.h"

namespace velorin::shell {

// The one cap on the pool's threads; service commands may take up to
// kServiceShare of them at once, the rest stay for local ones.
inline constexpr std::size_t kWorkerCap = 40;
inline constexpr std::size_t kServiceShare = kWorkerCap - 8;

class TaskPool {
 public:
  // Starts a thread that runs `body`; throws (std::system_error) when the
  // system gives none. Tests hand in one that fails.
  using ThreadStarter = std::function<void(std::function<void()> body)>;
  // Told why a task could not be run; called outside the pool's lock.
  using Refusal = std::function<void(const std::string& why)>;

  struct Limits {
    std::size_t cap = kWorkerCap;
    std::size_t service_share = kServiceShare;
    std::size_t core = 4;  // idle workers up to this many stay
    // Workers beyond what the last spell of this length needed retire.
    std::chrono::milliseconds spell{30000};
  };

  TaskPool();
  explicit TaskPool(Limits limits, ThreadStarter start = {});
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  ~TaskPool();  // waits for queued and running tasks

  // Queues `task` in its lane. When the task needs a new thread and none can
  // be made, the task is dropped and `refused` says why; no exception leaves.
  void submit(Lane lane, std::function<void()> task, Refusal refused = {});

  std::size_t threads() const;  // alive now, for tests and diagnostics

 private:
  struct Queue {
    std::deque<std::function<void()>> tasks;
    std::size_t running = 0;
  };
  void worker_loop();
  // Queued tasks that a free worker could start now (mutex_ held).
  std::size_t runnable() const;
  // The next task a worker may take, with its lane (mutex_ held).
  bool take(std::function<void()>& task, Lane& lane);
  // Tasks running at once, the most of the current and the last spell.
  void note_busy();
  bool surplus() const;

  Limits limits_;
  ThreadStarter start_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  Queue local_;
  Queue service_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
  std::chrono::steady_clock::time_point spell_start_ = std::chrono::steady_clock::now();
  std::size_t busy_peak_ = 0;       // this spell
  std::size_t last_busy_peak_ = 0;  // the spell before
  bool stopping_ = false;
};

}  // namespace velorin::shell
