#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process.h"

namespace velorin::platform {
namespace {

// What a second process of the same user gets when it reads another's
// environment, where the token of the agent's runs would be: 0 when it
// could, else errno.
int read_environ_of(pid_t pid) {
  int fd = ::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char byte = 0;
  ssize_t got = ::read(fd, &byte, 1);
  int code = got < 0 ? errno : 0;
  ::close(fd);
  return code;
}

// Runs in a child that is no longer root (root reads every process): the
// target forbids dumps on a signal from the reader, which reads before and
// after. Exit status: 0 when all held, else the step that failed.
int reader_and_target() {
  if (::getuid() == 0 && ::setresgid(65534, 65534, 65534) != 0) return 10;
  if (::getuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) return 11;
  // A change of user leaves a process non-dumpable; the target starts as
  // any program of the user does.
  if (::prctl(PR_SET_DUMPABLE, 1) != 0) return 16;
  int go[2];
  int done[2];
  if (::pipe(go) != 0 || ::pipe(done) != 0) return 12;
  pid_t target = ::fork();
  if (target == 0) {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    bool ok = !forbid_memory_dumps();
    rlimit core{};
    ok = ok && ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    ok = ok && ::prctl(PR_GET_DUMPABLE) == 0;
    char answer = ok ? 'y' : 'n';
    (void)::write(done[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  int result = 0;
  if (read_environ_of(target) != 0) result = 13;
  char byte = 'g';
  (void)::write(go[1], &byte, 1);
  char answer = 0;
  if (::read(done[0], &answer, 1) != 1 || answer != 'y') result = result ? result : 14;
  if (result == 0 && read_environ_of(target) != EACCES) result = 15;
  ::kill(target, SIGKILL);
  ::waitpid(target, nullptr, 0);
  return result;
}

TEST(MemoryDumps, ForbiddenProcessIsClosedToTheUsersOtherPrograms) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(reader_and_target());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "13: readable before, 14: the flags were not set, 15: readable after";
}

}  // namespace
}  // namespace velorin::platform
