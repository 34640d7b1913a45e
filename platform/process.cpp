/*
 * Starts programs with posix_spawn and follows each one until its exit status has been collected.
 * ChildProcess::spawn builds pipes, file actions, attributes, argv and envp, then hands the read
 * ends to a ChildProcess. From there the output flows through PipeReader, while try_wait, wait and
 * terminate share the pid and reaped_ under one mutex. run_to_end joins these steps: it drains
 * both pipes first and waits only afterwards. run_in_foreground goes its own shorter way, without
 * pipes or a ChildProcess. Errors travel as OS text in std::expected, so errno has to be read
 * before another call can change it.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/files.h"

extern char** environ;

namespace velorin::platform {

void limit_heap_arenas() { ::mallopt(M_ARENA_MAX, 2); }

std::optional<std::string> forbid_memory_dumps() {
  // Both the soft and the hard limit become 0, so an unprivileged process cannot raise it again
  // later.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return "RLIMIT_CORE: " + os_error_text(errno);
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return "PR_SET_DUMPABLE: " + os_error_text(errno);
  return std::nullopt;
}

namespace {

// Owns the spawn attribute objects and the pipe ends for one start.
struct SpawnParts {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Each flag is set only after its init call succeeded, so the destructor never destroys an
  // object that was not initialised.
  bool actions_ok = false;
  bool attr_ok = false;
  // -1 marks an end that is not ours to close: not yet made, already closed, or handed to a
  // PipeReader.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};

  ~SpawnParts() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// Moves a descriptor above the standard ones (closing the original), so
// the dup2 onto 1 and 2 in the child can never clobber a pipe end.
int lift_above_stdio(int fd) {
  // With our standard input closed, pipe2 may hand out 0; F_DUPFD_CLOEXEC then gives the lowest
  // free number from 3 up and keeps close-on-exec set.
  if (fd > 2) return fd;
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close may overwrite errno, and make_pipe reads the fcntl error from it.
  int err = errno;
  ::close(fd);
  errno = err;
  return lifted;
}

// A close-on-exec pipe; on failure the ends made so far stay in `ends` for
// the owner to close.
int make_pipe(int ends[2]) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return errno;
  ends[0] = lift_above_stdio(raw[0]);
  int err = ends[0] < 0 ? errno : 0;
  // The second end is lifted even when the first failed, because otherwise raw[1] would stay open
  // with no owner. The first error was saved above, as this call can change errno.
  ends[1] = lift_above_stdio(raw[1]);
  if (err == 0 && ends[1] < 0) err = errno;
  return err;
}

// Our environment with the additions applied (same name replaces).
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    // An entry without "=" counts as a name in full, since find then gives npos. With PATH in
    // env_set, the inherited "PATH=/bin" is skipped here and the new value is appended after the
    // loop.
    std::string_view name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env_set) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(item);
  }
  for (const auto& [key, value] : spec.env_set) out.push_back(key + "=" + value);
  return out;
}

// Exit code 3 stays 3, and death by SIGKILL (9) gives 137. A program that itself exits with 137
// looks the same.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void reap_in_background(pid_t pid) {
  // The pid is captured by value because the thread outlives the ChildProcess that started it.
  auto reap = [pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (...) {
    // No thread to spare: take it now if it has already ended.
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace

PipeReader::~PipeReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> PipeReader::read_some(char* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

ChildProcess::ChildProcess(long pid, int out_fd, int err_fd, bool group_leader)
    : pid_(pid), group_leader_(group_leader), stdout_(std::make_unique<PipeReader>(out_fd)), stderr_(std::make_unique<PipeReader>(err_fd)) {}

ChildProcess::~ChildProcess() {
  if (!reaped_) reap_in_background(static_cast<pid_t>(pid_));
}

std::expected<std::shared_ptr<ChildProcess>, std::string> ChildProcess::spawn(const ProcessSpec& spec) {
  SpawnParts parts;
  if (int e = make_pipe(parts.out)) return std::unexpected(os_error_text(e));
  if (int e = make_pipe(parts.err)) return std::unexpected(os_error_text(e));

  if (int e = posix_spawn_file_actions_init(&parts.actions)) return std::unexpected(os_error_text(e));
  parts.actions_ok = true;
  // The child runs these actions in the order added. Closing from 3 up must come last, since it
  // also closes the pipe ends that the two dup2 steps copy from.
  int e = posix_spawn_file_actions_addopen(&parts.actions, 0, "/dev/null", O_RDONLY, 0);
  if (!e) e = posix_spawn_file_actions_adddup2(&parts.actions, parts.out[1], 1);
  if (!e) e = posix_spawn_file_actions_adddup2(&parts.actions, parts.err[1], 2);
  // Close-on-exec covers our own descriptors; this also covers those that
  // libraries opened without it.
  if (!e) e = posix_spawn_file_actions_addclosefrom_np(&parts.actions, 3);
  if (e) return std::unexpected(os_error_text(e));

  if (int e2 = posix_spawnattr_init(&parts.attr)) return std::unexpected(os_error_text(e2));
  parts.attr_ok = true;
  sigset_t all_signals;
  sigset_t no_signals;
  // An ignored signal and the signal mask both survive exec, so the child would inherit ours; it
  // gets default actions and an empty mask instead. SIGKILL and SIGSTOP are left out because their
  // action cannot be changed.
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  e = posix_spawnattr_setsigdefault(&parts.attr, &all_signals);
  if (!e) e = posix_spawnattr_setsigmask(&parts.attr, &no_signals);
  // Group 0 means a new group numbered as the child's own pid, which is what lets terminate()
  // address it by negating the pid.
  if (!e && spec.own_process_group) e = posix_spawnattr_setpgroup(&parts.attr, 0);
  if (!e) e = posix_spawnattr_setflags(&parts.attr, flags);
  if (e) return std::unexpected(os_error_text(e));

  std::string program = spec.program.string();
  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> argv;
  argv.push_back(program.data());
  // posix_spawn wants non-const pointers, so the arguments are copied. The strings in args and env
  // must not be moved or resized once their pointers are taken.
  std::vector<std::string> args = spec.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& item : env) envp.push_back(item.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  e = spec.search_path ? posix_spawnp(&pid, program.c_str(), &parts.actions, &parts.attr, argv.data(), envp.data())
                       : posix_spawn(&pid, program.c_str(), &parts.actions, &parts.attr, argv.data(), envp.data());
  if (e) return std::unexpected(os_error_text(e));

  ::close(parts.out[1]);
  ::close(parts.err[1]);
  // Our copies of the write ends had to be closed, or the readers would never see the end of the
  // stream. Resetting them to -1 keeps the destructor from closing the same numbers again.
  parts.out[1] = parts.err[1] = -1;
  std::shared_ptr<ChildProcess> child(new ChildProcess(pid, parts.out[0], parts.err[0], spec.own_process_group));
  // The two PipeReaders own the read ends now, so SpawnParts must let go of them.
  parts.out[0] = parts.err[0] = -1;
  return child;
}

std::unique_ptr<PipeReader> ChildProcess::take_stdout() {
  std::lock_guard lock(mutex_);
  return std::move(stdout_);
}

std::unique_ptr<PipeReader> ChildProcess::take_stderr() {
  std::lock_guard lock(mutex_);
  return std::move(stderr_);
}

std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  // The lock covers both the waitpid and the update of reaped_, so terminate() cannot signal
  // between the moment the pid is freed and the moment that is recorded.
  std::lock_guard lock(mutex_);
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    int err = errno;
    // The pid is no longer ours to wait for or to signal.
    reaped_ = true;
    return std::unexpected(os_error_text(err));
  }
  if (got == 0) return std::optional<int>();
  reaped_ = true;
  exit_code_ = decode_status(status);
  return exit_code_;
}

std::expected<int, std::string> ChildProcess::wait() {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) {
      // Reaped without a code means that an earlier waitpid failed, so there is no status left to
      // report.
      if (exit_code_) return *exit_code_;
      return std::unexpected(os_error_text(ECHILD));
    }
  }
  // Wait without reaping, so the pid stays ours while the lock is free;
  // try_wait then reaps it.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  // ECHILD is let through because another thread may have reaped the child in the meantime;
  // try_wait then returns the code it stored.
  if (rc != 0 && errno != ECHILD) return std::unexpected(os_error_text(errno));
  auto code = try_wait();
  if (!code) return std::unexpected(code.error());
  if (!*code) return std::unexpected(os_error_text(ECHILD));
  return **code;
}

std::expected<void, std::string> ChildProcess::terminate() {
  std::lock_guard lock(mutex_);
  if (reaped_) return {};
  // The group id is the leader's pid; it stays ours while the leader is
  // unreaped, as the pid does.
  const pid_t target = group_leader_ ? -static_cast<pid_t>(pid_) : static_cast<pid_t>(pid_);
  // For a leader with pid 1234 the target is -1234, the whole group. SIGKILL is only sent here;
  // the child still has to be reaped by a wait or by the destructor.
  if (::kill(target, SIGKILL) != 0 && errno != ESRCH) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

std::expected<FinishedProcess, std::string> run_to_end(const ProcessSpec& spec) {
  auto started = ChildProcess::spawn(spec);
  if (!started) return std::unexpected(started.error());
  std::shared_ptr<ChildProcess> child = std::move(*started);
  auto out_pipe = child->take_stdout();
  auto err_pipe = child->take_stderr();
  FinishedProcess done;
  struct Stream {
    PipeReader* pipe;
    std::string* sink;
    bool open;
  };
  Stream streams[2] = {{out_pipe.get(), &done.out, true}, {err_pipe.get(), &done.err, true}};
  std::string failure;
  char buffer[8192];
  while ((streams[0].open || streams[1].open) && failure.empty()) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (auto& stream : streams) {
      if (!stream.open) continue;
      fds[count] = {stream.pipe->fd(), POLLIN, 0};
      // Ended streams are skipped, so positions in fds and streams can differ: once output has
      // ended, error sits in fds[0] and polled[0] points to streams[1].
      polled[count++] = &stream;
    }
    int ready = ::poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = os_error_text(errno);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read returning 0 is what marks the stream as ended.
      if (fds[i].revents == 0) continue;
      auto got = polled[i]->pipe->read_some(buffer, sizeof buffer);
      if (!got) {
        failure = got.error();
        break;
      }
      if (*got == 0) {
        polled[i]->open = false;
      } else {
        polled[i]->sink->append(buffer, *got);
      }
    }
  }
  // The kill comes before the wait: nobody reads the pipes any more, so a child blocked on a full
  // one would never exit by itself.
  if (!failure.empty()) {
    (void)child->terminate();
    (void)child->wait();
    return std::unexpected(failure);
  }
  auto code = child->wait();
  if (!code) return std::unexpected(code.error());
  done.exit_code = *code;
  return done;
}

std::filesystem::path own_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

}  // namespace velorin::platform

namespace velorin::platform {

std::expected<ExitStatus, std::string> run_in_foreground(const std::string& program,
                                                         const std::vector<std::string>& args) {
  // One vector holds the program and its arguments, and it is complete before the argv pointers
  // into it are taken.
  std::vector<std::string> items;
  items.reserve(args.size() + 1);
  items.push_back(program);
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& item : items) argv.push_back(item.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions)) return std::unexpected(os_error_text(e));
  // Only the standard streams go with it; close-on-exec misses what
  // libraries opened without it.
  int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // With no attributes given, the child stays in our process group and keeps our signal mask and
  // ignored signals, unlike one from ChildProcess::spawn.
  if (!e) e = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e) return std::unexpected(os_error_text(e));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  // Code and signal stay apart here: a child killed by SIGKILL gives signal 9 and no code, not
  // 137.
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

}  // namespace velorin::platform
