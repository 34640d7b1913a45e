#pragma once
// File-system steps that need the OS directly: private folders, exclusive
// creation that never follows a link, forced writes, and the process id.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::platform {

// The OS's text for errno-style codes: "message (os error N)".
std::string os_error_text(int code);

// Creates `dir` and its missing ancestors; newly made folders get `mode`.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode);

// Creates `path` exclusively (never through a link), writes all bytes,
// forces them to disk and closes it.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                unsigned mode);

// rename(2): replaces an existing target in one step, then forces the
// folder's entry to disk, so a power cut after a save cannot bring back the
// old file. The rename decides the outcome: once it is done the target
// holds the new bytes, so a folder that could not be synced is told in
// `unsynced` (the OS's text) for the caller to log, never as a failure.
struct Replaced {
  std::optional<std::string> unsynced;
};
std::expected<Replaced, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// The user's profile folder ($HOME, else the password database); empty when unknown.
std::filesystem::path home_dir();

long process_id();

// Whether a process with this id runs now (it may belong to another user).
bool process_running(long pid);
// When the process with this id started, in nanoseconds since the UNIX
// epoch, to about a second; nullopt when it does not run or is unknown.
std::optional<std::int64_t> process_start_ns(long pid);

// Which file a path names and which version of it: the same unchanged file
// while all four agree (an atomic replacement changes the inode, an
// in-place write the size or the modification time).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // since the UNIX epoch
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file (links followed); nullopt when there is none.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

struct StampedBytes {
  std::string bytes;
  FileStamp stamp;  // taken before reading: a later change shows in the next stamp
};
// The whole content of a regular file; nullopt when it cannot be opened or
// read (on POSIX systems errno then tells why).
// The text keeps room for `spare` more bytes past its end (a parser that
// reads ahead of the last byte, such as simdjson's, then needs no copy).
std::optional<StampedBytes> read_stamped_file(const std::filesystem::path& path, std::size_t spare = 0);
// At most `limit` bytes of a file, for readers that must not hold a huge
// one. The size comes from fstat on the opened descriptor, and at most
// limit + 1 bytes are read, so a file that grows after the check is still
// told as too large; then `bytes` is empty and `size` is at least limit + 1.
struct BoundedBytes {
  std::string bytes;
  std::uint64_t size = 0;
  bool too_large = false;
};
std::expected<BoundedBytes, std::string> read_bounded_file(const std::string& path, std::uint64_t limit);

// One step of a copy between two open files, at their own offsets: moves at
// most `max` bytes and answers how many, 0 at the source's end, or -1 with
// errno set. The copies of platform/folder.h take it as a parameter so that
// tests can make a step fail as a failing disk would.
using CopyStep = long (*)(int in_fd, int out_fd, std::size_t max);
// copy_file_range(2), or sendfile(2) where the kernel cannot use it between the two.
long kernel_copy_step(int in_fd, int out_fd, std::size_t max);

// unlink(2): removes the file (or link) at `path`; true when it was removed.
bool remove_file(const std::filesystem::path& path);

// The file opened for reading in binary mode with the C library, the path
// taken in the OS's own form; nullptr when it cannot be opened.
std::FILE* open_for_reading(const std::filesystem::path& path);

}  // namespace velorin::platform
