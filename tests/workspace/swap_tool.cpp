// The attacker of the race tests: exchanges two entries (a folder and a
// link) with renameat2(RENAME_EXCHANGE) as fast as it can, so that both
// names always exist and each is, at any moment, either the folder or the
// link. Optionally as another user, dropped to before the first exchange.
//
//   swap-tool A B [UID GID]
//
// Prints "swapping" once it runs, exchanges until its standard input ends
// (or 300 s passed, or 10^9 exchanges were made), leaves A as it found it,
// and prints the count of exchanges.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exchange(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0;
}

bool input_ended() {
  pollfd in{0, POLLIN, 0};
  return ::poll(&in, 1, 0) > 0;  // readable: its writer closed it (nothing else is sent)
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: swap-tool A B [UID GID]\n");
    return 2;
  }
  if (argc == 5) {
    const auto uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
    const auto gid = static_cast<gid_t>(std::strtoul(argv[4], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      std::perror("swap-tool: dropping privileges");
      return 3;
    }
  }
  std::printf("swapping\n");
  std::fflush(stdout);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  unsigned long long done = 0;
  for (; done < 1000000000ull; ++done) {
    if (done % 256 == 0 && (input_ended() || std::chrono::steady_clock::now() > until)) break;
    if (!exchange(argv[1], argv[2])) {
      std::perror("swap-tool: exchange");
      return 4;
    }
  }
  if (done % 2 == 1 && exchange(argv[1], argv[2])) ++done;
  std::printf("%llu\n", done);
  return 0;
}
