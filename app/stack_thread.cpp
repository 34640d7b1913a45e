/*
 * Runs the work on a joined POSIX thread, passing a Job by pointer to carry the callable in and
 * the outcome back.
 */
#include "app/stack_thread.h"

#include <pthread.h>

namespace velorin {
namespace {

struct Job {
  const std::function<void()>* work;
  bool threw = false;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception leaving a thread's start function would end the whole program, so it becomes a
  // flag.
  try {
    (*job->work)();
  } catch (...) {
    job->threw = true;
  }
  return nullptr;
}

}  // namespace

StackThreadResult run_on_stack_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return StackThreadResult::cannot_create;
  // Lives on the caller's stack, which holds because the join below precedes the return.
  Job job{&work};
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return StackThreadResult::cannot_create;
  pthread_join(thread, nullptr);
  return job.threw ? StackThreadResult::failed : StackThreadResult::finished;
}

}  // namespace velorin
