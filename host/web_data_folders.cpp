#include "host/web_data_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace velorin::host {
namespace {

constexpr const char* kAppFolder = "velorin-desktop";
constexpr const char* kEngineFolder = "webview";
// Made ahead of the engine, which would make them with the umask's mode.
constexpr std::initializer_list<const char*> kEngineDataFolders = {"localstorage"};
// The engine's folders are shallow; a deeper tree is not walked further.
constexpr int kWalkDepth = 8;

std::string os_error(const std::string& what, int error) { return what + ": " + std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Every part of `path` that is missing is made 0700 (an existing one is the
// user's own and stays as it is).
std::expected<void, std::string> make_missing(const std::string& path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(part, errno));
  }
  return {};
}

// A folder of ours inside `parent`: made 0700 when missing, else checked to
// be the user's own folder and set to 0700. Answers it open.
std::expected<int, std::string> own_folder(int parent, const std::string& parent_text, const char* name) {
  std::string text = parent_text + "/" + name;
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::unexpected(os_error(text, errno));
  // A link the user made (dotfiles) is followed; its folder must be theirs.
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error(text, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(text, errno));
  if (st.st_uid != ::getuid()) return std::unexpected(text + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(os_error(text, errno));
  return fd.release();
}

// What an earlier run or the engine left inside: folders 0700, files without
// any permission for the group or others. Links are not followed; entries
// of other users are left alone.
void tighten_tree(int folder, int depth) {
  if (depth > kWalkDepth) return;
  int copy = ::dup(folder);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::getuid()) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd child(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) continue;
      if ((st.st_mode & 07777) != 0700) (void)::fchmod(child.get(), 0700);
      tighten_tree(child.get(), depth + 1);
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      Fd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.get() >= 0) (void)::fchmod(file.get(), st.st_mode & 0700);
    }
  }
  ::closedir(dir);
}

// home/velorin-desktop/webview, with `inner` folders inside it.
std::expected<std::string, std::string> prepare_base(const std::string& home,
                                                     std::initializer_list<const char*> inner) {
  if (auto made = make_missing(home); !made) return std::unexpected(made.error());
  Fd top(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return std::unexpected(os_error(home, errno));
  auto app = own_folder(top.get(), home, kAppFolder);
  if (!app) return std::unexpected(app.error());
  Fd app_fd(*app);
  std::string app_text = home + "/" + kAppFolder;
  auto engine = own_folder(app_fd.get(), app_text, kEngineFolder);
  if (!engine) return std::unexpected(engine.error());
  Fd engine_fd(*engine);
  std::string engine_text = app_text + "/" + kEngineFolder;
  for (const char* name : inner) {
    auto made = own_folder(engine_fd.get(), engine_text, name);
    if (!made) return std::unexpected(made.error());
    ::close(*made);
  }
  tighten_tree(app_fd.get(), 0);
  return engine_text;
}

}  // namespace

PrivateFileMask::PrivateFileMask() : previous_(::umask(077)) {}

PrivateFileMask::~PrivateFileMask() { ::umask(static_cast<mode_t>(previous_)); }

std::expected<WebDataFolders, std::string> prepare_web_data_folders(const std::string& data_home,
                                                                     const std::string& cache_home) {
  auto data = prepare_base(data_home, kEngineDataFolders);
  if (!data) return std::unexpected("the web view's data folder: " + data.error());
  auto cache = prepare_base(cache_home, {});
  if (!cache) return std::unexpected("the web view's cache folder: " + cache.error());
  return WebDataFolders{*data, *cache};
}

}  // namespace velorin::host
