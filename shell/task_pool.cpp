#include "shell/task_pool.h"

#include <algorithm>
#include <exception>
#include <thread>

namespace velorin::shell {
namespace {

void start_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace

TaskPool::TaskPool() : TaskPool(Limits{}) {}

TaskPool::TaskPool(Limits limits, ThreadStarter start) : limits_(limits), start_(std::move(start)) {
  if (limits_.cap == 0) limits_.cap = 1;
  limits_.service_share = std::clamp<std::size_t>(limits_.service_share, 1, limits_.cap);
  if (!start_) start_ = &start_detached;
}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [this] { return workers_ == 0; });
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_;
}

std::size_t TaskPool::runnable() const {
  std::size_t service_free =
      service_.running < limits_.service_share ? limits_.service_share - service_.running : 0;
  return local_.tasks.size() + std::min(service_.tasks.size(), service_free);
}

bool TaskPool::take(std::function<void()>& task, Lane& lane) {
  if (!local_.tasks.empty()) {
    task = std::move(local_.tasks.front());
    local_.tasks.pop_front();
    lane = Lane::Local;
    return true;
  }
  if (!service_.tasks.empty() && service_.running < limits_.service_share) {
    task = std::move(service_.tasks.front());
    service_.tasks.pop_front();
    lane = Lane::Service;
    return true;
  }
  return false;
}

void TaskPool::note_busy() {
  auto now = std::chrono::steady_clock::now();
  if (now - spell_start_ >= limits_.spell) {
    last_busy_peak_ = busy_peak_;
    busy_peak_ = 0;
    spell_start_ = now;
  }
  busy_peak_ = std::max(busy_peak_, local_.running + service_.running);
}

// More workers than the busiest moment of the last two spells needed, plus
// one: the pool shrinks back once a burst (a silent service) is over, even
// while small calls keep every idle worker waking now and then.
bool TaskPool::surplus() const {
  std::size_t needed = std::max(busy_peak_, last_busy_peak_) + 1;
  return workers_ > std::max(limits_.core, needed);
}

void TaskPool::submit(Lane lane, std::function<void()> task, Refusal refused) {
  std::unique_lock lock(mutex_);
  Queue& queue = lane == Lane::Local ? local_ : service_;
  queue.tasks.push_back(std::move(task));
  // Every task that may run now must find a free worker at once: a service
  // call blocked on the network must not delay the ones behind it.
  if (idle_ >= runnable() || workers_ >= limits_.cap) {
    wake_.notify_one();
    return;
  }
  ++workers_;
  try {
    start_([this] { worker_loop(); });
    return;
  } catch (const std::exception& e) {
    --workers_;
    // Nobody took it: no worker was free, and the lock was held throughout.
    queue.tasks.pop_back();
    lock.unlock();
    if (refused) refused(std::string("no thread could be started for the command: ") + e.what());
  }
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> task;
    Lane lane = Lane::Local;
    if (take(task, lane)) {
      Queue& queue = lane == Lane::Local ? local_ : service_;
      ++queue.running;
      note_busy();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task answers its own errors; one that still throws must not end
        // the program.
      }
      task = nullptr;
      lock.lock();
      --queue.running;
      if (stopping_) wake_.notify_all();  // idle workers re-check whether all is done
      continue;
    }
    auto drained = [this] { return stopping_ && local_.tasks.empty() && service_.tasks.empty(); };
    if (drained()) break;
    note_busy();
    if (surplus()) break;
    ++idle_;
    bool woke = wake_.wait_for(lock, limits_.spell, [&] { return drained() || runnable() > 0; });
    --idle_;
    // Extra workers retire after a quiet spell; the core stays.
    if (!woke && workers_ > limits_.core) break;
  }
  --workers_;
  drained_.notify_all();
}

}  // namespace velorin::shell
