#include "platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace velorin::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The length the file must be cut to so that it ends after a line feed
// (0 when it holds none); `size` when it already does.
std::expected<off_t, int> whole_lines_length(int fd, off_t size) {
  if (size == 0) return size;
  char last = 0;
  ssize_t got = ::pread(fd, &last, 1, size - 1);
  if (got < 0) return std::unexpected(errno);
  if (got == 1 && last == '\n') return size;
  char buffer[4096];
  off_t end = size - 1;  // the last byte is known not to be a line feed
  while (end > 0) {
    off_t start = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
    ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(end - start), start);
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    for (ssize_t i = n; i > 0; --i)
      if (buffer[i - 1] == '\n') return start + i;
    end = start;
  }
  return 0;
}

}  // namespace

std::expected<void, std::string> append_whole_line(const std::filesystem::path& path, std::string_view line) {
  Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));

  auto keep = whole_lines_length(fd.get(), st.st_size);
  if (!keep) return std::unexpected(os_error_text(keep.error()));
  if (*keep != st.st_size && ::ftruncate(fd.get(), *keep) != 0) return std::unexpected(os_error_text(errno));

  ssize_t wrote = ::write(fd.get(), line.data(), line.size());
  if (wrote == static_cast<ssize_t>(line.size())) return {};
  int error = wrote < 0 ? errno : ENOSPC;  // a short write: the device is full
  (void)::ftruncate(fd.get(), *keep);
  return std::unexpected(os_error_text(error));
}

}  // namespace velorin::platform
