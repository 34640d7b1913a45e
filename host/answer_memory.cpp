#include "host/answer_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velorin {

std::expected<int, std::string> memory_file_with(std::string_view text) {
  int fd = memfd_create("velorin-answer", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("memfd_create: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::string("write: ") + std::strerror(n < 0 ? errno : EIO);
      close(fd);
      return std::unexpected(why);
    }
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace velorin
