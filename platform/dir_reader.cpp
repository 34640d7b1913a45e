/*
 * Lists a folder through a POSIX directory stream kept in dir_. Both ways of opening get a
 * descriptor first and turn it into a stream, which then owns it until the destructor's closedir.
 * open_child and stat look names up relative to that descriptor, so they stay with the opened
 * folder even if its path is renamed meanwhile.
 */
#include "platform/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/entry_kind_posix.h"

namespace velorin::platform {

std::unique_ptr<DirReader> DirReader::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DirReader>(new DirReader(dir));
}

std::unique_ptr<DirReader> DirReader::open_child(std::string_view name) const {
  // A string_view need not end in a zero byte, which openat requires, hence the copy.
  std::string owned(name);
  int fd = ::openat(::dirfd(static_cast<DIR*>(dir_)), owned.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DirReader>(new DirReader(dir));
}

DirReader::~DirReader() { ::closedir(static_cast<DIR*>(dir_)); }

std::optional<DirReader::Entry> DirReader::next() {
  DIR* dir = static_cast<DIR*>(dir_);
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno only for the error.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) return std::nullopt;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    return Entry{name, kind_of_type(entry->d_type)};
  }
}

std::optional<EntryMeta> DirReader::stat(std::string_view name) const {
  std::string owned(name);
  struct stat st{};
  if (::fstatat(::dirfd(static_cast<DIR*>(dir_)), owned.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  EntryMeta meta;
  meta.kind = kind_of_mode(st.st_mode);
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  meta.mtime_nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return meta;
}

}  // namespace velorin::platform
