#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/entry_kind_posix.h"
#include "platform/files.h"
#include "platform/random.h"

namespace velorin::platform {

// An O_PATH descriptor of a folder: enough for every *at call, and opened
// with nothing but search permission on the way.
struct Folder::Handle {
  int fd = -1;
  explicit Handle(int d) : fd(d) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { ::close(fd); }
};

struct ReadableFile::Handle {
  int fd = -1;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error_text(code)); }

// The name as a C string; names never hold a NUL (the workspace refuses them).
std::string c_name(std::string_view name) { return std::string(name); }

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int d) : fd(d) {}
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int d = fd;
    fd = -1;
    return d;
  }
};

// Writes every byte, then forces them to disk; errno of the failure, or 0.
int write_all_and_sync(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

// Steps until `size` bytes moved or the source ends; the count moved, or
// the errno of the first failed step.
std::expected<std::uint64_t, int> copy_bytes(int in_fd, int out_fd, std::uint64_t size, CopyStep step) {
  std::uint64_t moved = 0;
  while (moved < size) {
    long n = step(in_fd, out_fd, static_cast<std::size_t>(size - moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    moved += static_cast<std::uint64_t>(n);
  }
  return moved;
}

// A regular file opened for reading, never through a link, and without
// blocking on a FIFO put there.
std::expected<Fd, int> open_regular(int dir_fd, const char* name, struct stat& st) {
  Fd in(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(errno);
  if (::fstat(in.fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return in;
}

// Codes beside errno's for a tree refused whole.
constexpr int kHoldsMountCode = -1;
constexpr int kTooDeepCode = -2;
// A listing's step that asks for no more entries.
constexpr int kListingStopped = -3;

std::unexpected<std::string> tree_failure(int code) {
  if (code == kHoldsMountCode) return std::unexpected(std::string(kHoldsFileSystem));
  if (code == kTooDeepCode) return std::unexpected(std::string(kTooDeep));
  return failure(code);
}

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

// Whether the entry `name` of `dir_fd` (a folder, not followed) is where
// another file system is mounted: another device, or the root of a mount
// (a bind mount of the same device shows only so). 0 when it is not.
int mount_check(int dir_fd, const char* name, dev_t dev) {
  struct statx sx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &sx) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev) return kHoldsMountCode;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return kHoldsMountCode;
  }
  return 0;
}

bool is_folder_entry(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The folder `name` of `dir_fd` entered by a walk at `depth`: on the file
// system `dev`, within the depth bound, opened without following, so a
// link put there meanwhile fails here and nothing behind it is touched.
// 0 with `inner` open, or -1 when the folder went meanwhile; else errno or
// a tree code.
int enter_folder(int dir_fd, const char* name, dev_t dev, int depth, int& inner) {
  inner = -1;
  if (int failed = mount_check(dir_fd, name, dev); failed != 0) return failed;
  if (depth + 1 > kMostFolderDepth) return kTooDeepCode;
  inner = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return errno == ENOENT ? 0 : errno;
  return 0;
}

// The listing of the open folder `dir_fd` (taken over), or null with errno
// in `err` and the descriptor closed.
DIR* open_listing(int dir_fd, int& err) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    err = errno;
    ::close(dir_fd);
  }
  return dir;
}

// Calls `step(entry)` for each entry of `dir` from where its listing
// stands, "." and ".." left out, until a step answers non-zero: that
// answer, errno of a failed read, or 0 once the listing ends.
template <typename Step>
int each_entry(DIR* dir, Step&& step) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (int failed = step(entry); failed != 0) return failed;
  }
}

// Looks the tree in the open folder `dir_fd` (taken over) over before a
// removal: every folder on the device `dev`, none a mount, none deeper than
// kMostFolderDepth below the top. 0, a tree code or errno.
int survey_tree(int dir_fd, dev_t dev, int depth) {
  int err = 0;
  DIR* dir = open_listing(dir_fd, err);
  if (dir == nullptr) return err;
  int failed = each_entry(dir, [&](const dirent* entry) {
    if (!is_folder_entry(::dirfd(dir), entry)) return 0;
    int inner = -1;
    if (int entered = enter_folder(::dirfd(dir), entry->d_name, dev, depth, inner); entered != 0 || inner < 0) {
      return entered;
    }
    return survey_tree(inner, dev, depth + 1);
  });
  ::closedir(dir);
  return failed;
}

// Everything inside the open folder `dir_fd` (taken over), removed depth
// first; errno of the first failure (or a tree code), or 0. The folder's
// own entry stays. Each folder is checked again as it is entered, so a
// mount made since the survey stops the removal at its edge.
int remove_contents(int dir_fd, dev_t dev, int depth) {
  int err = 0;
  DIR* dir = open_listing(dir_fd, err);
  if (dir == nullptr) return err;
  int failed = 0;
  // Entries removed while the listing runs may still be listed once more;
  // a second pass finds what a first one missed.
  for (int pass = 0; pass < 2 && failed == 0; ++pass) {
    ::rewinddir(dir);
    failed = each_entry(dir, [&](const dirent* entry) {
      const char* name = entry->d_name;
      if (entry->d_type != DT_DIR) {
        if (::unlinkat(::dirfd(dir), name, 0) == 0 || errno == ENOENT) return 0;
        if (errno != EISDIR) return errno;
      }
      int inner = -1;
      if (int entered = enter_folder(::dirfd(dir), name, dev, depth, inner); entered != 0 || inner < 0) {
        return entered;
      }
      if (int removed = remove_contents(inner, dev, depth + 1); removed != 0) return removed;
      if (::unlinkat(::dirfd(dir), name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
      return 0;
    });
  }
  ::closedir(dir);
  return failed;
}

// Whether the open files `a` and `b` hold the same bytes, from their starts.
bool same_bytes(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0) return false;
  std::vector<char> x(64 * 1024), y(64 * 1024);
  for (;;) {
    ssize_t n = ::read(a, x.data(), x.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      ssize_t m = ::read(b, y.data() + got, static_cast<std::size_t>(n) - got);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (n == 0) {
      char extra = 0;
      return ::read(b, &extra, 1) == 0;
    }
    if (std::memcmp(x.data(), y.data(), got) != 0) return false;
  }
}

}  // namespace

std::expected<Folder, std::string> Folder::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  return Folder(std::make_shared<const Handle>(fd));
}

std::expected<Folder::Identity, std::string> Folder::identity() const {
  struct stat st {};
  if (::fstat(handle_->fd, &st) != 0) return failure(errno);
  return Identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<std::string, std::string> Folder::real_place() const {
  // The kernel's name of the open folder itself, whatever happened to the
  // path it was reached by.
  const std::string link = "/proc/self/fd/" + std::to_string(handle_->fd);
  std::string out(256, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
    if (n < 0) return failure(errno);
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    out.resize(out.size() * 4);
  }
  return failure(ENAMETOOLONG);
}

bool place_within(std::string_view place, std::string_view folder) {
  if (!place.starts_with(folder)) return false;
  return place.size() == folder.size() || folder.ends_with('/') || place[folder.size()] == '/';
}

std::optional<EntryInfo> Folder::look(std::string_view name, bool follow) const {
  struct stat st {};
  if (::fstatat(handle_->fd, c_name(name).c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return EntryInfo{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                   static_cast<unsigned>(st.st_mode & 07777)};
}

std::expected<std::optional<EntryInfo>, std::string> Folder::find(std::string_view name) const {
  const std::string n = c_name(name);
  struct stat st {};
  if (::fstatat(handle_->fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A name too long for the system cannot be there either.
    if (errno == ENOENT || errno == ENAMETOOLONG) return std::nullopt;
    return failure(errno);
  }
  return EntryInfo{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                   static_cast<unsigned>(st.st_mode & 07777)};
}

std::expected<Folder, std::string> Folder::open_folder(std::string_view name) const {
  const std::string n = c_name(name);
  int fd = ::openat(handle_->fd, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_PATH with O_NOFOLLOW may open a link itself, or refuse it as no folder.
    int err = errno;
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(handle_->fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      err = ELOOP;
    }
    return failure(err);
  }
  Folder out(std::make_shared<const Handle>(fd));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure(errno);
  if (S_ISLNK(st.st_mode)) return failure(ELOOP);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  return out;
}

std::expected<Folder::LinkTarget, std::string> Folder::read_link(std::string_view name) const {
  const std::string n = c_name(name);
  std::string text(256, '\0');
  for (;;) {
    ssize_t got = ::readlinkat(handle_->fd, n.c_str(), text.data(), text.size());
    // EINVAL: the entry was a link when looked at and is none now.
    if (got < 0 && errno == EINVAL) return std::unexpected(changed_meanwhile_text(name));
    if (got < 0) return failure(errno);
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      break;
    }
    if (text.size() >= (1u << 16)) return failure(ENAMETOOLONG);
    text.resize(text.size() * 4);
  }
  LinkTarget target;
  if (text.starts_with('/')) target.start = "/";
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t slash = text.find('/', at);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(at, slash - at);
    if (!part.empty() && part != ".") target.names.push_back(std::move(part));
    at = slash + 1;
  }
  return target;
}

std::expected<void, std::string> Folder::make_folder(std::string_view name) const {
  const std::string n = c_name(name);
  if (::mkdirat(handle_->fd, n.c_str(), 0777) == 0) return {};
  if (errno != EEXIST) return failure(errno);
  struct stat st {};
  if (::fstatat(handle_->fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  if (S_ISLNK(st.st_mode)) return failure(ELOOP);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  return {};
}

std::expected<void, std::string> Folder::make_new_folder(std::string_view name) const {
  if (::mkdirat(handle_->fd, c_name(name).c_str(), 0777) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> Folder::write_new(std::string_view name, std::string_view bytes,
                                                   std::optional<unsigned> mode) const {
  const std::string n = c_name(name);
  Fd file(::openat(handle_->fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.fd < 0) return failure(errno);
  // From here the file is ours: a failure removes it rather than leave a
  // partial copy behind. The mode is a courtesy, never a condition.
  if (mode) (void)::fchmod(file.fd, *mode);
  int err = write_all_and_sync(file.fd, bytes);
  if (err == 0 && ::close(file.release()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(handle_->fd, n.c_str(), 0);
    return failure(err);
  }
  return {};
}

std::expected<void, std::string> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name,
                                                bool replace) const {
  if (::renameat2(handle_->fd, c_name(name).c_str(), to.handle_->fd, c_name(to_name).c_str(),
                  replace ? 0 : RENAME_NOREPLACE) != 0) {
    return failure(errno);
  }
  return {};
}

std::expected<void, std::string> Folder::move_file(std::string_view name, const Folder& to, std::string_view to_name,
                                                   CopyStep step) const {
  const std::string from = c_name(name);
  const std::string target = c_name(to_name);
  if (::renameat2(handle_->fd, from.c_str(), to.handle_->fd, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EXDEV) return failure(errno);
  struct stat st {};
  auto in = open_regular(handle_->fd, from.c_str(), st);
  if (!in) return failure(in.error());
  Fd out(::openat(to.handle_->fd, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  st.st_mode & 07777));
  if (out.fd < 0) return failure(errno);
  // From here the copy is ours: any failure removes it, so no partial copy stays.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    if (out.fd >= 0) ::close(out.release());
    ::unlinkat(to.handle_->fd, target.c_str(), 0);
    return failure(err);
  };
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto moved = copy_bytes(in->fd, out.fd, size, step);
  if (!moved) return fail(moved.error());
  struct stat copied {};
  if (::fstat(out.fd, &copied) != 0) return fail(errno);
  if (*moved != size || static_cast<std::uint64_t>(copied.st_size) != size) return fail(EIO);
  if (::fsync(out.fd) != 0) return fail(errno);
  if (::close(out.release()) != 0) return fail(errno);
  if (::unlinkat(handle_->fd, from.c_str(), 0) != 0) return fail(errno);  // one copy, the original
  return {};
}

std::optional<std::string> Folder::sync() const {
  Fd dir(::openat(handle_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0 || ::fsync(dir.fd) != 0) return os_error_text(errno);
  return std::nullopt;
}

std::expected<void, std::string> Folder::remove(std::string_view name) const {
  const std::string n = c_name(name);
  if (::unlinkat(handle_->fd, n.c_str(), 0) == 0) return {};
  if (errno != EISDIR) return failure(errno);
  if (::unlinkat(handle_->fd, n.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> Folder::remove_tree(std::string_view name) const {
  const std::string n = c_name(name);
  struct stat st {};
  if (::fstatat(handle_->fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(handle_->fd, n.c_str(), 0) != 0) return failure(errno);
    return {};
  }
  // The folder itself mounted here: all it holds lies on another file system.
  struct stat parent {};
  if (::fstat(handle_->fd, &parent) != 0) return failure(errno);
  if (int mounted = mount_check(handle_->fd, n.c_str(), parent.st_dev); mounted != 0) return tree_failure(mounted);
  int look = ::openat(handle_->fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (look < 0) return failure(errno);
  if (int refused = survey_tree(look, st.st_dev, 0); refused != 0) return tree_failure(refused);
  int inner = ::openat(handle_->fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return failure(errno);
  if (int err = remove_contents(inner, st.st_dev, 0); err != 0) return tree_failure(err);
  if (::unlinkat(handle_->fd, n.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
  return {};
}

std::expected<ReadableFile, std::string> Folder::open_file(std::string_view name) const {
  struct stat st {};
  auto in = open_regular(handle_->fd, c_name(name).c_str(), st);
  if (!in) return failure(in.error());
  auto handle = std::make_unique<ReadableFile::Handle>();
  handle->fd = in->release();
  return ReadableFile(std::move(handle));
}

std::expected<void, std::string> Folder::copy_in(std::string_view name, const Folder& from, std::string_view from_name,
                                                 CopyStep step) const {
  struct stat st {};
  auto in = open_regular(from.handle_->fd, c_name(from_name).c_str(), st);
  if (!in) return failure(in.error());
  // A short hidden name beside the target, which the filters never take
  // for a document, so the agent never uploads a copy half made.
  std::string temp;
  Fd out;
  for (int tries = 0; tries < 16 && out.fd < 0; ++tries) {
    auto hex = random_hex(8);
    if (!hex) return std::unexpected(hex.error());
    temp = ".velorin-copy-" + *hex;
    out.fd = ::openat(handle_->fd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out.fd < 0 && errno != EEXIST) return failure(errno);
  }
  if (out.fd < 0) return failure(EEXIST);
  auto drop_temp = [&] {
    if (out.fd >= 0) ::close(out.release());
    ::unlinkat(handle_->fd, temp.c_str(), 0);
  };
  auto fail = [&](int err) -> std::expected<void, std::string> {
    drop_temp();
    return failure(err);
  };
  // A source that shrinks while copied gives what it still holds.
  auto moved = copy_bytes(in->fd, out.fd, static_cast<std::uint64_t>(st.st_size), step);
  if (!moved) return fail(moved.error());
  struct stat made {};
  if (::fstat(out.fd, &made) != 0) return fail(errno);
  if (static_cast<std::uint64_t>(made.st_size) != *moved) return fail(EIO);
  if (::fsync(out.fd) != 0) return fail(errno);
  const std::string target = c_name(name);
  int renamed = ::renameat2(handle_->fd, temp.c_str(), handle_->fd, target.c_str(), RENAME_NOREPLACE);
  if (renamed != 0 && errno == EINVAL) {
    // A file system without the no-replace rename: a hard link never replaces either.
    renamed = ::linkat(handle_->fd, temp.c_str(), handle_->fd, target.c_str(), 0);
    if (renamed == 0) ::unlinkat(handle_->fd, temp.c_str(), 0);
  }
  if (renamed != 0) {
    int err = errno;
    if (err != EEXIST) return fail(err);
    // The name is taken: the same bytes there are this copy already (an
    // import run again); anything else is the user's and stays as it is.
    struct stat there {};
    auto held = open_regular(handle_->fd, target.c_str(), there);
    const bool same = held && same_bytes(out.fd, held->fd);
    drop_temp();
    if (same) return {};
    return std::unexpected(std::string(kTargetExists));
  }
  if (::close(out.release()) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> Folder::list(const std::function<bool(const Listed&)>& each) const {
  int fd = ::openat(handle_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  int err = 0;
  DIR* dir = open_listing(fd, err);
  if (dir == nullptr) return failure(err);
  int failed = each_entry(dir, [&](const dirent* entry) {
    EntryKind kind = kind_of_type(entry->d_type);
    std::uint64_t size = 0;
    if (kind == EntryKind::file || kind == EntryKind::unknown) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;  // gone since the listing named it: passed over
      }
      kind = kind_of_mode(st.st_mode);
      if (kind == EntryKind::file) size = static_cast<std::uint64_t>(st.st_size);
    }
    return each(Listed{entry->d_name, kind, size}) ? 0 : kListingStopped;
  });
  ::closedir(dir);
  if (failed != 0 && failed != kListingStopped) return failure(failed);
  return {};
}

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;
ReadableFile::~ReadableFile() = default;

std::expected<std::size_t, std::string> ReadableFile::read(char* into, std::size_t room) {
  for (;;) {
    ssize_t n = ::read(handle_->fd, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(errno);
  }
}

std::expected<void, std::string> ReadableFile::rewind() {
  if (::lseek(handle_->fd, 0, SEEK_SET) != 0) return failure(errno);
  return {};
}

std::uint64_t ReadableFile::size() const {
  struct stat st {};
  return ::fstat(handle_->fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace velorin::platform
