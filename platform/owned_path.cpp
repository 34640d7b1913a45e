#include "platform/owned_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/files.h"

namespace velorin::platform {

namespace fs = std::filesystem;

namespace {

// More links than this on one path: the OS gives up too (ELOOP).
constexpr int kMaxLinks = 40;

// `passed` is a folder the walk goes on through. One others may write
// into is still passed when it is sticky (/tmp): they may add entries but
// never rename or remove ours, and every entry below is checked in turn;
// the entry the path names gets no such leave.
std::optional<std::string> not_ours(const std::string& shown, const struct stat& st, bool passed) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return shown + " is owned by another user";
  // A link's own mode means nothing; its folder and its target are checked.
  if (S_ISLNK(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
  if (passed && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  return shown + " is writable by other users";
}

}  // namespace

std::optional<std::string> path_open_to_others(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::current_path(ec) / path;
  if (ec) return os_error_text(ec.value());

  // Resolves the path one name at a time as the kernel does, each name
  // looked up only in a folder already found to be ours; a link's target
  // goes in front of the names still to come.
  std::deque<fs::path> rest;
  for (const auto& part : absolute.relative_path()) rest.push_back(part);
  fs::path here = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return "/: " + os_error_text(errno);
  if (auto why = not_ours("/", st, !rest.empty())) return why;
  int links = 0;
  while (!rest.empty()) {
    fs::path name = rest.front();
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      here = here.parent_path();
      continue;
    }
    fs::path next = here / name;
    if (::lstat(next.c_str(), &st) != 0) return next.string() + ": " + os_error_text(errno);
    if (auto why = not_ours(next.string(), st, !rest.empty())) return why;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return next.string() + ": " + os_error_text(ELOOP);
      fs::path target = fs::read_symlink(next, ec);
      if (ec) return next.string() + ": " + os_error_text(ec.value());
      std::deque<fs::path> spliced;
      for (const auto& part : target.relative_path()) spliced.push_back(part);
      rest.insert(rest.begin(), spliced.begin(), spliced.end());
      if (target.is_absolute()) here = "/";
      continue;
    }
    if (!rest.empty() && !S_ISDIR(st.st_mode)) return next.string() + ": " + os_error_text(ENOTDIR);
    here = std::move(next);
  }
  return std::nullopt;
}

}  // namespace velorin::platform
