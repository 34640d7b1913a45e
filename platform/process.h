#pragma once
// Child processes: a program started with its argument items unchanged, the
// inherited environment plus additions, standard input from the null
// device, standard output and error on two pipes, and no other descriptor
// of ours. Every child is reaped by a thread of ours, so none stays a zombie.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velorin::platform {

// Called first in main: the heap of this process grows by few arenas, so
// a large document read on one worker thread and read again on another
// reuses the memory freed by the first instead of growing a second heap.
void limit_heap_arenas();

// Keeps this process's memory (the session token among it) out of core
// files and away from other programs of the user, as password managers do:
// on Linux no core file (RLIMIT_CORE 0) and not dumpable (PR_SET_DUMPABLE
// 0, which also keeps ptrace and /proc/PID/mem of other non-root programs
// out). Programs it starts get the OS's default again at exec. On Windows,
// where no such flag exists, error reports leave the heap out. The OS's
// text when a step failed.
std::optional<std::string> forbid_memory_dumps();

// What to start. `env_set` adds or replaces variables of our own environment.
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::vector<std::pair<std::string, std::string>> env_set;
  // A program name without a slash is looked up in PATH (posix_spawnp);
  // off, it is taken as a path relative to the working folder.
  bool search_path = false;
  // The child leads a process group of its own, and terminate() ends the
  // whole group, so helpers it started do not outlive a stop.
  bool own_process_group = false;

  void set_env(std::string name, std::string value);
};

// The read end of one of the child's output pipes; closed on destruction.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Bytes read (0 at the end of the stream), or the OS error text.
  std::expected<std::size_t, std::string> read_some(char* buffer, std::size_t capacity);
  int fd() const { return fd_; }

 private:
  int fd_;
};

class ChildProcess {
 public:
  // Starts the program; the OS error text ("message (os error N)") on failure.
  static std::expected<std::shared_ptr<ChildProcess>, std::string> spawn(const ProcessSpec& spec);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child not yet reaped is handed to a reaper thread; it is not stopped.
  ~ChildProcess();

  long pid() const { return pid_; }

  // Each pipe can be taken once; nothing the second time.
  std::unique_ptr<PipeReader> take_stdout();
  std::unique_ptr<PipeReader> take_stderr();

  // Without waiting: nothing while it runs, else its exit code (128 plus the
  // signal number for a child killed by a signal), or the OS error text.
  std::expected<std::optional<int>, std::string> try_wait();
  // Blocks until the child has exited; its code as above.
  std::expected<int, std::string> wait();
  // Forced termination (SIGKILL, to its whole group when it leads one); an
  // exited child counts as terminated.
  std::expected<void, std::string> terminate();

 private:
  ChildProcess(long pid, int out_fd, int err_fd, bool group_leader);

  std::mutex mutex_;  // guards reaped_ so no signal reaches a recycled pid
  long pid_;
  bool group_leader_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;
  void* os_handles_ = nullptr;  // Windows: the process and job handles
};

// A program run to its end with both outputs collected at once (neither
// pipe can fill up and stall it while the other is read).
struct FinishedProcess {
  int exit_code = 0;  // 128 plus the signal number for a killed child
  std::string out;
  std::string err;
};
// The start's OS error text, or a read or wait failure's.
std::expected<FinishedProcess, std::string> run_to_end(const ProcessSpec& spec);
// How a child waited for in the foreground ended: an exit code, or the
// number of the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

// Starts `program`, looked up through PATH when it holds no "/", with our
// own standard streams and environment, and waits for it to end. The OS
// error text when it cannot be started.
std::expected<ExitStatus, std::string> run_in_foreground(const std::string& program,
                                                         const std::vector<std::string>& args);

// The running executable's own path; empty when it cannot be found.
std::filesystem::path own_executable_path();

}  // namespace velorin::platform
