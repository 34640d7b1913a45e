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

// What to start. `env_set` adds or replaces variables of our own environment.
struct ProcessSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::vector<std::pair<std::string, std::string>> env_set;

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
  // Forced termination (SIGKILL); an exited child counts as terminated.
  std::expected<void, std::string> terminate();

 private:
  ChildProcess(long pid, int out_fd, int err_fd);

  std::mutex mutex_;  // guards reaped_ so no signal reaches a recycled pid
  long pid_;
  bool reaped_ = false;
  std::optional<int> exit_code_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;
};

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
