/*
 * Linux primitives for creating, replacing, reading and copying files, and for telling processes
 * apart by pid and start time. write_new_file syncs a complete file and replace_file then renames
 * it over the target, so a reader of the target sees either the old content or the new. Both
 * whole-file readers take the size from the descriptor they read, so a path replaced meanwhile
 * cannot mix two files. The functions keep no state of their own between calls.
 */
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bounded_read.h"
#include "platform/large_memory.h"

namespace velorin::platform {

// Code 2, for instance, gives "No such file or directory (os error 2)".
std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// Makes each prefix in turn: "/a/b" tries "/", "/a", then "/a/b". Existing levels are accepted and
// keep their mode; the umask still narrows that of new ones.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  // EEXIST also comes back when a regular file holds the name, so the end result is checked. stat
  // follows links, so a link to a folder passes.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                unsigned mode) {
  // O_EXCL makes an existing path, even a dangling link, fail here, before any cleanup could
  // unlink somebody else's file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // From here the file is ours: a failure removes it rather than leave a
  // partial copy behind.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(os_error_text(err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  // Does not go through fail, which would close again: Linux releases the descriptor even when
  // close reports an error.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

// Once the rename has succeeded the new file is in place, so a later failure to sync the folder is
// reported in unsynced and not as an error. The folder sync is what makes the rename itself
// survive a crash.
std::expected<Replaced, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
  std::filesystem::path folder = to.parent_path();
  // A bare name such as "a.txt" has an empty parent, which open would reject.
  if (folder.empty()) folder = ".";
  Replaced done;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    done.unsynced = os_error_text(errno);
    return done;
  }
  if (::fsync(fd) != 0) done.unsynced = os_error_text(errno);
  ::close(fd);
  return done;
}

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

long process_id() { return static_cast<long>(::getpid()); }

// Signal 0 delivers nothing and only checks the target; EPERM means the process exists but belongs
// to another user. Zero and negative pids are refused first because kill takes them as process
// groups.
bool process_running(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::int64_t> process_start_ns(long pid) {
  if (pid <= 0) return std::nullopt;
  // Field 22 of /proc/PID/stat is the start in clock ticks since boot; the
  // command name (field 2) may hold spaces and parentheses, so count from
  // its last ')'.
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  unsigned long long start_ticks = 0;
  // The text after ')' begins with field 3, so counting starts there.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (start_ticks == 0) return std::nullopt;
  std::ifstream boot_file("/proc/stat");
  long long boot_seconds = -1;
  // Only the first word of each line is compared; the getline below drops the rest, using key as
  // scratch space.
  for (std::string key; boot_file >> key;) {
    if (key == "btime") {
      boot_file >> boot_seconds;
      break;
    }
    std::getline(boot_file, key);
  }
  long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (boot_seconds < 0 || ticks_per_second <= 0) return std::nullopt;
  // Boot time 1,700,000,000 s and 12,345 ticks at 100 per second give 1,700,000,123.45 s, returned
  // in nanoseconds.
  long double seconds = static_cast<long double>(boot_seconds) +
                        static_cast<long double>(start_ticks) / static_cast<long double>(ticks_per_second);
  return static_cast<std::int64_t>(seconds * 1e9L);
}

namespace {
FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}
}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_of(st);
}

// The stamp is taken before the bytes, so a write during the read leaves a stamp older than the
// file's, and a later file_stamp normally differs.
std::optional<StampedBytes> read_stamped_file(const std::filesystem::path& path, std::size_t spare) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  StampedBytes out{std::string(), stamp_of(st)};
  // Sized from the stamp (one more byte shows a writer still appending),
  // grown while one is; read straight into the text, never zero-filled first,
  // into huge pages where it is large (advised before the read touches it).
  bool at_end = false;
  bool failed = false;
  while (!at_end && !failed) {
    const std::size_t kept = out.bytes.size();
    // With no spare, a 100-byte file gets room for 101: the read that finds nothing for the last
    // byte proves the end. If that byte is filled too, the next round has 101 * 2 + 4096 = 4298.
    const std::size_t size = kept == 0 ? static_cast<std::size_t>(st.st_size) + 1 + spare : kept * 2 + 4096 + spare;
    out.bytes.resize_and_overwrite(size, [&](char* data, std::size_t room) {
      advise_huge_pages(data, room);
      // The bytes kept from earlier rounds survive the regrowth, so reading resumes behind them.
      std::size_t used = kept;
      while (used < room) {
        ssize_t n = ::read(fd, data + used, room - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          (n == 0 ? at_end : failed) = true;
          break;
        }
        used += static_cast<std::size_t>(n);
      }
      return used;
    });
  }
  // errno keeps the failed call's reason past the close.
  const int reason = errno;
  ::close(fd);
  if (failed) {
    errno = reason;
    return std::nullopt;
  }
  return out;
}

std::expected<BoundedBytes, std::string> read_bounded_file(const std::string& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  // A placeholder; both branches below overwrite it.
  std::expected<BoundedBytes, std::string> out = std::unexpected(std::string());
  if (::fstat(fd, &st) != 0) {
    out = std::unexpected(os_error_text(errno));
  } else {
    // The limit is applied by read_within_limit; the callbacks supply one read, where 0 means the
    // end of the file, and the file's present size, or 0 when that cannot be told.
    out = read_within_limit(
        static_cast<std::uint64_t>(st.st_size), limit,
        [fd](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
          for (;;) {
            ssize_t n = ::read(fd, into, room);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(os_error_text(errno));
          }
        },
        [fd]() -> std::uint64_t {
          struct stat now {};
          return ::fstat(fd, &now) == 0 ? static_cast<std::uint64_t>(now.st_size) : 0;
        });
  }
  ::close(fd);
  return out;
}

// Copies at most max bytes and may copy fewer, so callers loop until 0 (end of input) or a
// negative result with errno set. Null offsets make both calls use and advance the descriptors'
// own positions.
long kernel_copy_step(int in_fd, int out_fd, std::size_t max) {
  ssize_t n = ::copy_file_range(in_fd, nullptr, out_fd, nullptr, max, 0);
  // These errors mean this pair of files or this kernel cannot do the copy. Nothing has moved yet,
  // so sendfile starts at the same position.
  if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
    n = ::sendfile(out_fd, in_fd, nullptr, max);
  }
  return static_cast<long>(n);
}

// Removes a link itself, not its target, and fails on a folder.
bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

// Null on failure; otherwise the caller must fclose the stream.
std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

}  // namespace velorin::platform
