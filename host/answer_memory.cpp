/*
 * Copies text into a sealed in-memory file and can keep one such file ready ahead of its use,
 * matched by revision. The mutex guards the descriptor and its revision together.
 */
#include "host/answer_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velorin::host {

std::expected<int, std::string> memory_file_with(std::string_view text) {
  // Without MFD_ALLOW_SEALING the fcntl call below would fail.
  int fd = memfd_create("velorin-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::unexpected(std::string("memfd_create: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero sets no errno, so EIO stands in.
      std::string why = std::string("write: ") + std::strerror(n < 0 ? errno : EIO);
      close(fd);
      return std::unexpected(why);
    }
    written += static_cast<std::size_t>(n);
  }
  // One memory may go to several documents, and to a web process started
  // after another one crashed: none of them can change what the next reads.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
    std::string why = std::string("seal: ") + std::strerror(errno);
    close(fd);
    return std::unexpected(why);
  }
  return fd;
}

AnswerMemoryAhead::~AnswerMemoryAhead() {
  if (fd_ >= 0) close(fd_);
}

void AnswerMemoryAhead::prepare(const std::string& revision, std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    // The revision outlives take, so a revision already handed out is not prepared again.
    if (!revision.empty() && revision == revision_) return;
  }
  // The copy is made outside the lock, so take need not wait for it.
  auto made = memory_file_with(text);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = made ? *made : -1;
  // Clearing the revision after a failure lets the next prepare try again.
  revision_ = made ? revision : std::string();
}

std::optional<int> AnswerMemoryAhead::take(const std::string& revision) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || revision.empty() || revision != revision_) return std::nullopt;
  // Ownership passes to the caller, who must close the descriptor.
  return std::exchange(fd_, -1);
}

}  // namespace velorin::host
