/*
 * Implements the file and process steps of platform/files.h on the Win32 API. Most functions open
 * a handle, work on it and turn a failure into the OS's text, or into nullopt or false where the
 * caller needs no reason. The file functions keep their handle in a small owner that closes it on
 * every return path. Stamps come from one helper working on an open handle, so a read and its
 * stamp concern the same file even if the path is replaced meanwhile. Error codes are per thread
 * and short-lived, so they are fetched before any further system call.
 */
#include "platform/files.h"

#include <windows.h>
#include <shlobj.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/bounded_read.h"
#include "platform/large_memory.h"
#include "platform/wide.h"

namespace velorin::platform {
namespace {

// Closes its handle at the end of the scope. It must not be copied, as both copies would close the
// same handle. It suits CreateFileW, which fails with INVALID_HANDLE_VALUE; OpenProcess fails with
// null, so the process functions below close theirs by hand.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// For readers: others may still write, rename or delete the file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// For example, 116444736010000000 steps is one second past the UNIX epoch: the difference of
// 10000000 steps times 100 gives 1000000000 ns.
std::int64_t filetime_unix_ns(const FILETIME& t) {
  ULARGE_INTEGER v;
  v.LowPart = t.dwLowDateTime;
  v.HighPart = t.dwHighDateTime;
  // 100 ns steps since 1601-01-01.
  return (static_cast<std::int64_t>(v.QuadPart) - 116444736000000000LL) * 100;
}

// Call it directly after the failed call, before anything else can overwrite the thread's error
// code.
std::expected<void, std::string> last_error() { return std::unexpected(win_error_text(::GetLastError())); }

// Attributes of the entry itself (a link is not followed); nullopt when absent.
std::optional<DWORD> own_attributes(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return a;
}

// A folder gives nullopt too, so callers get stamps of files only.
std::optional<FileStamp> stamp_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  FileStamp s;
  s.device = info.dwVolumeSerialNumber;
  // The index and the size each arrive as two 32-bit halves: high 1 and low 5 make 4294967301.
  s.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.mtime_ns = filetime_unix_ns(info.ftLastWriteTime);
  return s;
}

}  // namespace

// For errno codes only; codes from GetLastError are numbered differently and go through
// win_error_text.
std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned) {
  // The folders inherit the ACL of the profile they are made in, which
  // already keeps other users out: the POSIX mode has no meaning here.
  if (dir.empty()) return {};
  // Grows the path part by part: for C:\a\b, "C:" and "C:\" are skipped as roots, then C:\a and
  // C:\a\b are made.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path() || partial == partial.root_name()) continue;
    if (!::CreateDirectoryW(partial.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_error();
    }
  }
  // ERROR_ALREADY_EXISTS is also the answer when a plain file has the name, so the last entry is
  // checked to be a folder.
  auto a = own_attributes(dir.native());
  if (!a) return last_error();
  if (!(*a & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(win_error_text(ERROR_DIRECTORY));
  return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned) {
  // CREATE_NEW fails if the name is taken, and share mode 0 keeps others from opening the file
  // until it is closed.
  Handle f{::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (!f.ok()) return last_error();
  // Removes the partial file. The code comes in as an argument because closing and deleting may
  // change the last error, and the close comes first because the handle does not share deletion.
  auto fail = [&](DWORD err) -> std::expected<void, std::string> {
    ::CloseHandle(f.h);
    f.h = INVALID_HANDLE_VALUE;
    ::DeleteFileW(path.c_str());
    return std::unexpected(win_error_text(err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile counts in 32 bits, so larger data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5 GiB.
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(f.h, p, chunk, &wrote, nullptr)) return fail(::GetLastError());
    p += wrote;
    left -= wrote;
  }
  if (!::FlushFileBuffers(f.h)) return fail(::GetLastError());
  // Closed by hand so that a failing close is reported; the owner is emptied first so that its
  // destructor does not close the handle again.
  HANDLE h = f.h;
  f.h = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) {
    DWORD err = ::GetLastError();
    ::DeleteFileW(path.c_str());
    return std::unexpected(win_error_text(err));
  }
  return {};
}

std::expected<Replaced, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // While another program (the agent, say) has the target open, Windows
  // refuses to rename over it; readers hold it only a moment, so the
  // rename is tried again for a while before its error is the answer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Write-through: the call returns once the rename is on disk, which is
  // what the folder sync does on Linux.
  while (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved first, since the attribute query below may overwrite it.
    const DWORD error = ::GetLastError();
    const DWORD target = ::GetFileAttributesW(to.c_str());
    // Access denied has lasting causes too, such as a folder at the target; only an existing
    // target that is no folder is worth waiting for.
    const bool held = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                      target != INVALID_FILE_ATTRIBUTES && !(target & FILE_ATTRIBUTE_DIRECTORY);
    if (!held || std::chrono::steady_clock::now() >= until) return std::unexpected(win_error_text(error));
    ::Sleep(10);
  }
  return Replaced{};
}

std::filesystem::path home_dir() {
  // HOME first, as the Linux build reads it, so tests and MSYS shells can
  // point the program elsewhere.
  for (const wchar_t* name : {L"HOME", L"USERPROFILE"}) {
    if (const wchar_t* v = ::_wgetenv(name); v != nullptr && *v != L'\0') return std::filesystem::path(v);
  }
  // The buffer is to be freed whether or not the call succeeds, and freeing null does nothing. On
  // failure the path stays empty.
  PWSTR profile = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) out = profile;
  ::CoTaskMemFree(profile);
  return out;
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool process_running(long pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Being refused access proves that the process exists, under another user for instance.
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides.
  bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

// Unlike process_running, a process that may not be opened gives nullopt here, as its times cannot
// be read.
std::optional<std::int64_t> process_start_ns(long pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  bool ok = ::GetProcessTimes(h, &created, &exited, &kernel, &user) && ::GetExitCodeProcess(h, &code) &&
            code == STILL_ACTIVE;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return filetime_unix_ns(created);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  // Access 0 asks for metadata only, with no right to read the content. The backup flag lets a
  // folder open as well, which stamp_of then turns down.
  Handle f{::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!f.ok()) return std::nullopt;
  return stamp_of(f.h);
}

std::optional<StampedBytes> read_stamped_file(const std::filesystem::path& path, std::size_t spare) {
  Handle f{::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr)};
  if (!f.ok()) return std::nullopt;
  auto stamp = stamp_of(f.h);
  if (!stamp) return std::nullopt;
  StampedBytes out{std::string(), *stamp};
  bool at_end = false;
  bool failed = false;
  while (!at_end && !failed) {
    const std::size_t kept = out.bytes.size();
    // The extra byte leaves room for the read that returns 0 and so proves the end. With 1000
    // bytes and a spare of 64 the buffer is 1065; if the file has grown to fill it, the next is
    // 1065 * 2 + 4096 + 64 = 6290.
    const std::size_t size = kept == 0 ? static_cast<std::size_t>(stamp->size) + 1 + spare : kept * 2 + 4096 + spare;
    // The new room is not zeroed first, and the returned count becomes the length, so unwritten
    // bytes never show. Bytes from earlier rounds are kept.
    out.bytes.resize_and_overwrite(size, [&](char* data, std::size_t room) {
      advise_huge_pages(data, room);
      std::size_t used = kept;
      while (used < room) {
        DWORD want = room - used > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room - used);
        DWORD got = 0;
        if (!::ReadFile(f.h, data + used, want, &got, nullptr)) {
          failed = true;
          break;
        }
        if (got == 0) {
          at_end = true;
          break;
        }
        used += got;
      }
      return used;
    });
  }
  if (failed) return std::nullopt;
  return out;
}

std::expected<BoundedBytes, std::string> read_bounded_file(const std::string& path, std::uint64_t limit) {
  Handle f{::CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr)};
  if (!f.ok()) return std::unexpected(win_error_text(::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.h, &size)) return std::unexpected(win_error_text(::GetLastError()));
  // The callbacks borrow the plain handle; `f` still owns it and closes it after the read returns.
  HANDLE h = f.h;
  return read_within_limit(
      static_cast<std::uint64_t>(size.QuadPart), limit,
      [h](char* into, std::size_t room) -> std::expected<std::size_t, std::string> {
        DWORD chunk = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
        DWORD got = 0;
        if (!::ReadFile(h, into, chunk, &got, nullptr)) return std::unexpected(win_error_text(::GetLastError()));
        return static_cast<std::size_t>(got);
      },
      [h]() -> std::uint64_t {
        LARGE_INTEGER now{};
        return ::GetFileSizeEx(h, &now) ? static_cast<std::uint64_t>(now.QuadPart) : 0;
      });
}

long kernel_copy_step(int in_fd, int out_fd, std::size_t max) {
  // The descriptors are the C runtime's, over the handles platform/folder opens.
  char buffer[1 << 16];
  // One step moves at most 64 KiB whatever `max` is, so the caller repeats it: 100000 bytes take
  // steps of 65536 and 34464 when reads come back full.
  unsigned want = max < sizeof buffer ? static_cast<unsigned>(max) : static_cast<unsigned>(sizeof buffer);
  int got = ::_read(in_fd, buffer, want);
  if (got <= 0) return got;
  // A write may take fewer bytes than asked. The source's offset has already moved past them all,
  // so the rest must go out before the count is returned.
  for (int done = 0; done < got;) {
    int n = ::_write(out_fd, buffer + done, static_cast<unsigned>(got - done));
    if (n < 0) return -1;
    done += n;
  }
  return got;
}

bool remove_file(const std::filesystem::path& path) { return ::DeleteFileW(path.c_str()) != 0; }

std::FILE* open_for_reading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

}  // namespace velorin::platform
