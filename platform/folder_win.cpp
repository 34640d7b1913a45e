#include "platform/folder.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/wide.h"

// What <winternl.h> leaves out of NtCreateFile's vocabulary.
#ifndef FILE_OPEN
#define FILE_OPEN 0x00000001
#endif
#ifndef FILE_CREATE
#define FILE_CREATE 0x00000002
#endif
#ifndef FILE_OVERWRITE_IF
#define FILE_OVERWRITE_IF 0x00000005
#endif
#ifndef FILE_DIRECTORY_FILE
#define FILE_DIRECTORY_FILE 0x00000001
#endif
#ifndef FILE_SYNCHRONOUS_IO_NONALERT
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#endif
#ifndef FILE_NON_DIRECTORY_FILE
#define FILE_NON_DIRECTORY_FILE 0x00000040
#endif
#ifndef FILE_OPEN_FOR_BACKUP_INTENT
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000
#endif
#ifndef FILE_OPEN_REPARSE_POINT
#define FILE_OPEN_REPARSE_POINT 0x00200000
#endif
#ifndef OBJ_CASE_INSENSITIVE
#define OBJ_CASE_INSENSITIVE 0x00000040L
#endif

namespace velorin::platform {

// A folder handle that lists, traverses and reads attributes. Another
// program may still rename or delete the folder (FILE_SHARE_DELETE): what
// is done relative to the handle happens in the folder itself, wherever
// it went.
struct Folder::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { ::CloseHandle(h); }
};

struct ReadableFile::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

struct Owned {
  HANDLE h = INVALID_HANDLE_VALUE;
  Owned() = default;
  explicit Owned(HANDLE handle) : h(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  HANDLE release() {
    HANDLE out = h;
    h = INVALID_HANDLE_VALUE;
    return out;
  }
};

std::unexpected<std::string> win_failure(DWORD code) { return std::unexpected(win_error_text(code)); }
std::unexpected<std::string> status_failure(NTSTATUS status) { return win_failure(::RtlNtStatusToDosError(status)); }
std::unexpected<std::string> errno_failure(int code) { return std::unexpected(os_error_text(code)); }

constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);

// A name as the Win32 calls take it: they drop trailing blanks and dots
// from every part of a path, the system calls below do not. A name of
// nothing else stays as it is, for the system to refuse.
std::wstring win32_name(std::string_view name) {
  std::wstring wide = to_wide(name);
  std::size_t keep = wide.find_last_not_of(L" .");
  if (keep != std::wstring::npos) wide.resize(keep + 1);
  return wide;
}

// Opens `name` relative to the folder `dir`, never following a link there
// (FILE_OPEN_REPARSE_POINT) unless `follow`.
NTSTATUS open_relative(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                       Owned& out, bool follow = false, ULONG share = kShareAll) {
  std::wstring wide = win32_name(name);
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = static_cast<USHORT>(std::min<std::size_t>(wide.size() * sizeof(wchar_t), 0xFFFE));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  ULONG all = options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  if (!follow) all |= FILE_OPEN_REPARSE_POINT;
  NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                   disposition, all, nullptr, 0);
  if (NT_SUCCESS(status)) out.h = h;
  return status;
}

// Symbolic links and junctions are links; other reparse points (cloud
// placeholders, deduplicated files) are what they hold.
bool is_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

EntryKind kind_of(DWORD attributes, DWORD tag) {
  if (is_link(attributes, tag)) return EntryKind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

std::optional<EntryInfo> info_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
  EntryInfo info;
  info.kind = kind_of(tag.FileAttributes, tag.ReparseTag);
  FILE_STANDARD_INFO standard{};
  if (info.kind == EntryKind::file && ::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  }
  return info;
}

// Marks an open file (opened with DELETE) to go when its handle closes.
bool dispose(HANDLE h) {
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
}

// Renames the open entry `h` to `to_name` in the folder `to`; the status.
// Straight to the system call: the Win32 wrapper takes the name for a path
// of its own (under Wine it makes it absolute, against the current folder).
NTSTATUS rename_open(HANDLE h, HANDLE to, std::string_view to_name, bool replace) {
  std::wstring wide = win32_name(to_name);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + (wide.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = to;
  info->FileNameLength = static_cast<ULONG>(wide.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
}

std::expected<std::string, std::string> final_path(HANDLE h) {
  std::wstring out(512, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return win_failure(::GetLastError());
    if (n < out.size()) {
      out.resize(n);
      // The system's own form: "\\?\C:\..." and "\\?\UNC\host\share\...".
      if (out.starts_with(L"\\\\?\\UNC\\")) out = L"\\\\" + out.substr(8);
      else if (out.starts_with(L"\\\\?\\")) out = out.substr(4);
      return from_wide(out);
    }
    out.resize(n + 1);
  }
  return win_failure(ERROR_INSUFFICIENT_BUFFER);
}

// The link's own data: its target as the system stores it.
struct ReparseData {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  // A symbolic link has a ULONG of flags here; a junction has its names.
};
constexpr ULONG kSymlinkRelative = 1;

// Splits a Windows path text into where it starts ("" when relative to the
// link's folder) and its names.
Folder::LinkTarget split_target(std::wstring text) {
  Folder::LinkTarget target;
  if (text.starts_with(L"\\??\\UNC\\")) text = L"\\\\" + text.substr(8);
  else if (text.starts_with(L"\\??\\")) text = text.substr(4);
  std::size_t at = 0;
  if (text.size() >= 2 && text[1] == L':') {
    at = text.size() >= 3 && (text[2] == L'\\' || text[2] == L'/') ? 3 : 2;
    target.start = from_wide(text.substr(0, 2)) + "\\";
  } else if (text.starts_with(L"\\\\")) {
    // \\host\share\: the share is the start.
    std::size_t host_end = text.find_first_of(L"\\/", 2);
    std::size_t share_end = host_end == std::wstring::npos ? host_end : text.find_first_of(L"\\/", host_end + 1);
    at = share_end == std::wstring::npos ? text.size() : share_end + 1;
    target.start = from_wide(text.substr(0, at == text.size() ? at : at - 1)) + "\\";
  }
  while (at <= text.size()) {
    std::size_t next = text.find_first_of(L"\\/", at);
    if (next == std::wstring::npos) next = text.size();
    std::wstring part = text.substr(at, next - at);
    if (!part.empty() && part != L".") target.names.push_back(from_wide(part));
    at = next + 1;
  }
  return target;
}

// Copies through `step` over C runtime descriptors of the two handles
// (duplicated, so closing the descriptors leaves the handles open): until
// `size` bytes moved or the source ends; the count, or the failure's text.
std::expected<std::uint64_t, std::string> copy_handles(HANDLE in, HANDLE out, std::uint64_t size, CopyStep step) {
  auto descriptor = [](HANDLE h, int flags) {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), flags | _O_BINARY);
    if (fd < 0) ::CloseHandle(copy);
    return fd;
  };
  int in_fd = descriptor(in, _O_RDONLY);
  int out_fd = descriptor(out, _O_WRONLY);
  std::expected<std::uint64_t, std::string> moved = 0;
  if (in_fd < 0 || out_fd < 0) moved = std::unexpected(os_error_text(EMFILE));
  while (moved && *moved < size) {
    errno = 0;
    long n = step(in_fd, out_fd, static_cast<std::size_t>(size - *moved));
    if (n < 0) {
      if (errno == EINTR) continue;
      moved = std::unexpected(os_error_text(errno != 0 ? errno : EIO));
      break;
    }
    if (n == 0) break;
    *moved += static_cast<std::uint64_t>(n);
  }
  if (in_fd >= 0) ::_close(in_fd);
  if (out_fd >= 0) ::_close(out_fd);
  return moved;
}

}  // namespace

std::expected<Folder, std::string> Folder::open(const std::string& path) {
  HANDLE h = ::CreateFileW(to_wide(path).c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win_failure(::GetLastError());
  auto handle = std::make_shared<const Handle>(h);
  auto info = info_of(h);
  if (!info || info->kind != EntryKind::folder) return win_failure(ERROR_DIRECTORY);
  return Folder(std::move(handle));
}

std::expected<std::string, std::string> Folder::real_place() const { return final_path(handle_->h); }

std::expected<Folder::Identity, std::string> Folder::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_->h, &info)) return win_failure(::GetLastError());
  return Identity{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool place_within(std::string_view place, std::string_view folder) {
  // The system's names compare without case.
  auto lower = [](std::string_view text) {
    std::wstring wide = to_wide(text);
    if (!wide.empty()) ::CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return wide;
  };
  std::wstring p = lower(place);
  std::wstring f = lower(folder);
  if (!p.starts_with(f)) return false;
  return p.size() == f.size() || f.ends_with(L'\\') || p[f.size()] == L'\\';
}

std::optional<EntryInfo> Folder::look(std::string_view name, bool follow) const {
  Owned entry;
  if (!NT_SUCCESS(open_relative(handle_->h, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, entry, follow))) return std::nullopt;
  return info_of(entry.h);
}

// Any status reads as a missing entry here, as look() answers it.
std::expected<std::optional<EntryInfo>, std::string> Folder::find(std::string_view name) const { return look(name); }

std::expected<Folder, std::string> Folder::open_folder(std::string_view name) const {
  if (name == "..") {
    // A handle has no parent of its own: the real place's parent, opened by
    // its path (the walk checks where it leads).
    auto place = real_place();
    if (!place) return std::unexpected(place.error());
    std::wstring wide = to_wide(*place);
    std::size_t cut = wide.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut + 1 >= wide.size()) return Folder(handle_);  // a drive's root is its own parent
    std::wstring parent = wide.substr(0, cut);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
    return open(from_wide(parent));
  }
  Owned entry;
  NTSTATUS status = open_relative(handle_->h, name, kFolderAccess, FILE_OPEN, FILE_DIRECTORY_FILE, entry);
  if (!NT_SUCCESS(status)) {
    if (auto own = look(name); own && own->kind == EntryKind::link) return errno_failure(ELOOP);
    return status_failure(status);
  }
  auto info = info_of(entry.h);
  if (!info) return win_failure(::GetLastError());
  if (info->kind == EntryKind::link) return errno_failure(ELOOP);
  if (info->kind != EntryKind::folder) return win_failure(ERROR_DIRECTORY);
  return Folder(std::make_shared<const Handle>(entry.release()));
}

std::expected<Folder::LinkTarget, std::string> Folder::read_link(std::string_view name) const {
  Owned entry;
  NTSTATUS status = open_relative(handle_->h, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, entry);
  if (!NT_SUCCESS(status)) return status_failure(status);
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(entry.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                         &got, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_A_REPARSE_POINT) return std::unexpected(changed_meanwhile_text(name));
    return win_failure(error);
  }
  ReparseData head{};
  if (got < sizeof head) return win_failure(ERROR_INVALID_DATA);
  std::memcpy(&head, buffer.data(), sizeof head);
  std::size_t names_at = sizeof head;
  ULONG flags = 0;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < names_at + sizeof flags) return win_failure(ERROR_INVALID_DATA);
    std::memcpy(&flags, buffer.data() + names_at, sizeof flags);
    names_at += sizeof flags;
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return win_failure(ERROR_NOT_A_REPARSE_POINT);
  }
  const std::size_t from = names_at + head.substitute_offset;
  if (from + head.substitute_length > got) return win_failure(ERROR_INVALID_DATA);
  std::wstring text(head.substitute_length / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), buffer.data() + from, head.substitute_length);
  LinkTarget target = split_target(std::move(text));
  if ((flags & kSymlinkRelative) != 0 && !target.start.empty()) target.start.clear();  // a relative text never starts elsewhere
  return target;
}

std::expected<void, std::string> Folder::make_folder(std::string_view name) const {
  Owned made;
  NTSTATUS status = open_relative(handle_->h, name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, made);
  if (NT_SUCCESS(status)) return {};
  if (status != kNameCollision) return status_failure(status);
  auto own = look(name);
  if (!own) return status_failure(status);
  if (own->kind == EntryKind::link) return errno_failure(ELOOP);
  if (own->kind != EntryKind::folder) return errno_failure(ENOTDIR);
  return {};
}

std::expected<void, std::string> Folder::make_new_folder(std::string_view name) const {
  Owned made;
  NTSTATUS status = open_relative(handle_->h, name, FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE, made);
  if (status == kNameCollision) return errno_failure(EEXIST);
  if (!NT_SUCCESS(status)) return status_failure(status);
  return {};
}

std::expected<void, std::string> Folder::write_new(std::string_view name, std::string_view bytes,
                                                   std::optional<unsigned>) const {
  // The file inherits the folder's ACL: the POSIX mode has no meaning here.
  Owned file;
  NTSTATUS status = open_relative(handle_->h, name, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, file,
                                  false, 0);
  if (!NT_SUCCESS(status)) return status_failure(status);
  auto fail = [&](DWORD err) -> std::expected<void, std::string> {
    dispose(file.h);  // gone when its handle closes: no partial copy stays
    return win_failure(err);
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(file.h, p, chunk, &wrote, nullptr)) return fail(::GetLastError());
    p += wrote;
    left -= wrote;
  }
  if (!::FlushFileBuffers(file.h)) return fail(::GetLastError());
  if (!::CloseHandle(file.release())) return win_failure(::GetLastError());
  return {};
}

std::expected<void, std::string> Folder::rename(std::string_view name, const Folder& to, std::string_view to_name,
                                                bool replace) const {
  Owned entry;
  NTSTATUS status = open_relative(handle_->h, name, DELETE, FILE_OPEN, 0, entry);
  if (!NT_SUCCESS(status)) return status_failure(status);
  // While another program (the agent, say) has the target open, Windows
  // refuses to rename over it; readers hold it only a moment, so a
  // replacement is tried again for a while before its error is the answer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    NTSTATUS renamed = rename_open(entry.h, to.handle_->h, to_name, replace);
    if (NT_SUCCESS(renamed)) break;
    const DWORD error = ::RtlNtStatusToDosError(renamed);
    const bool held = replace && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
    auto target = to.look(to_name);
    if (!held || !target || target->kind == EntryKind::folder || std::chrono::steady_clock::now() >= until) {
      return win_failure(error);
    }
    ::Sleep(10);
  }
  return {};
}

std::expected<void, std::string> Folder::move_file(std::string_view name, const Folder& to, std::string_view to_name,
                                                   CopyStep step) const {
  Owned entry;
  NTSTATUS status = open_relative(handle_->h, name, DELETE | GENERIC_READ, FILE_OPEN, 0, entry);
  if (!NT_SUCCESS(status)) return status_failure(status);
  status = rename_open(entry.h, to.handle_->h, to_name, false);
  if (NT_SUCCESS(status)) return {};
  if (::RtlNtStatusToDosError(status) != ERROR_NOT_SAME_DEVICE) return status_failure(status);
  auto info = info_of(entry.h);
  if (!info || info->kind != EntryKind::file) return errno_failure(EINVAL);
  Owned copy;
  status = open_relative(to.handle_->h, to_name, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, copy,
                         false, 0);
  if (!NT_SUCCESS(status)) return status_failure(status);
  // From here the copy is ours: any failure disposes of it.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    dispose(copy.h);
    return std::unexpected(std::move(text));
  };
  auto moved = copy_handles(entry.h, copy.h, info->size, step);
  if (!moved) return fail(moved.error());
  LARGE_INTEGER copied{};
  if (!::GetFileSizeEx(copy.h, &copied)) return fail(win_error_text(::GetLastError()));
  if (*moved != info->size || static_cast<std::uint64_t>(copied.QuadPart) != info->size) return fail(os_error_text(EIO));
  if (!::FlushFileBuffers(copy.h)) return fail(win_error_text(::GetLastError()));
  if (!dispose(entry.h)) return fail(win_error_text(::GetLastError()));  // one copy, the original
  return {};
}

std::optional<std::string> Folder::sync() const {
  // NTFS journals the rename itself; a folder handle cannot be flushed.
  return std::nullopt;
}

std::expected<void, std::string> Folder::remove(std::string_view name) const {
  Owned entry;
  NTSTATUS status = open_relative(handle_->h, name, DELETE, FILE_OPEN, 0, entry);
  if (!NT_SUCCESS(status)) return status_failure(status);
  if (!dispose(entry.h)) return win_failure(::GetLastError());
  return {};
}

unsigned long Folder::volume() const {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle_->h, &info) ? info.dwVolumeSerialNumber : 0;
}

// Whether the tree of this folder may be removed whole: no folder on
// another volume (a mounted volume is a reparse point, which the walk
// never enters: it goes as a link), none deeper than the bound.
std::expected<void, std::string> Folder::survey(unsigned long volume, int depth) const {
  std::vector<std::string> folders;
  auto listed = list([&](const Listed& e) {
    if (e.kind == EntryKind::folder) folders.emplace_back(e.name);
    return true;
  });
  if (!listed) return listed;
  for (const auto& name : folders) {
    if (depth + 1 > kMostFolderDepth) return std::unexpected(std::string(kTooDeep));
    auto inner = open_folder(name);
    if (!inner) return std::unexpected(inner.error());
    if (inner->volume() != volume) return std::unexpected(std::string(kHoldsFileSystem));
    if (auto deeper = inner->survey(volume, depth + 1); !deeper) return deeper;
  }
  return {};
}

std::expected<void, std::string> Folder::remove_tree(std::string_view name) const {
  auto own = look(name);
  if (!own) return win_failure(ERROR_FILE_NOT_FOUND);
  if (own->kind != EntryKind::folder) return remove(name);
  {
    auto top = open_folder(name);
    if (!top) return std::unexpected(top.error());
    if (top->volume() != volume()) return std::unexpected(std::string(kHoldsFileSystem));
    if (auto fits = top->survey(top->volume(), 0); !fits) return fits;
  }
  return remove_walk(name, 0);
}

std::expected<void, std::string> Folder::remove_walk(std::string_view name, int depth) const {
  auto own = look(name);
  if (!own) return win_failure(ERROR_FILE_NOT_FOUND);
  if (own->kind != EntryKind::folder) return remove(name);
  if (depth > kMostFolderDepth) return std::unexpected(std::string(kTooDeep));
  {
    // Emptied first, and let go of before its own removal: a folder stays
    // in its parent while a handle to it is open.
    auto inner = open_folder(name);
    if (!inner) return std::unexpected(inner.error());
    std::vector<std::pair<std::string, EntryKind>> entries;
    auto listed = inner->list([&](const Listed& e) {
      entries.emplace_back(std::string(e.name), e.kind);
      return true;
    });
    if (!listed) return listed;
    for (const auto& [entry, kind] : entries) {
      auto removed = kind == EntryKind::folder ? inner->remove_walk(entry, depth + 1) : inner->remove(entry);
      if (!removed) return removed;
    }
  }
  return remove(name);
}

std::expected<ReadableFile, std::string> Folder::open_file(std::string_view name) const {
  Owned file;
  NTSTATUS status = open_relative(handle_->h, name, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, file);
  if (!NT_SUCCESS(status)) return status_failure(status);
  auto info = info_of(file.h);
  if (!info) return win_failure(::GetLastError());
  if (info->kind == EntryKind::link) return errno_failure(ELOOP);
  if (info->kind != EntryKind::file) return errno_failure(EINVAL);
  auto handle = std::make_unique<ReadableFile::Handle>();
  handle->h = file.release();
  return ReadableFile(std::move(handle));
}

std::expected<void, std::string> Folder::copy_in(std::string_view name, const Folder& from, std::string_view from_name,
                                                 CopyStep step) const {
  Owned in;
  NTSTATUS status = open_relative(from.handle_->h, from_name, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, in);
  if (!NT_SUCCESS(status)) return status_failure(status);
  auto source = info_of(in.h);
  if (!source) return win_failure(::GetLastError());
  if (source->kind == EntryKind::link) return errno_failure(ELOOP);
  if (source->kind != EntryKind::file) return errno_failure(EINVAL);
  // A hidden temporary sibling, named after the target only when whole;
  // the file inherits the folder's ACL, nothing of the source's.
  Owned out;
  std::string temp;
  for (int tries = 0; tries < 16; ++tries) {
    auto hex = random_hex(8);
    if (!hex) return std::unexpected(hex.error());
    temp = ".velorin-copy-" + *hex;
    status = open_relative(handle_->h, temp, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                           out, false, 0);
    if (status != kNameCollision) break;
  }
  if (!NT_SUCCESS(status)) return status_failure(status);
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    dispose(out.h);  // gone when its handle closes
    return std::unexpected(std::move(text));
  };
  auto moved = copy_handles(in.h, out.h, source->size, step);
  if (!moved) return fail(moved.error());
  LARGE_INTEGER made{};
  if (!::GetFileSizeEx(out.h, &made)) return fail(win_error_text(::GetLastError()));
  if (static_cast<std::uint64_t>(made.QuadPart) != *moved) return fail(os_error_text(EIO));
  if (!::FlushFileBuffers(out.h)) return fail(win_error_text(::GetLastError()));
  NTSTATUS renamed = rename_open(out.h, handle_->h, name, false);
  if (NT_SUCCESS(renamed)) return {};
  if (renamed != kNameCollision) return fail(win_error_text(::RtlNtStatusToDosError(renamed)));
  // The name is taken: the same bytes there are this copy already.
  auto same = [&]() {
    Owned there;
    if (!NT_SUCCESS(open_relative(handle_->h, name, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, there))) return false;
    auto info = info_of(there.h);
    if (!info || info->kind != EntryKind::file || info->size != *moved) return false;
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(out.h, zero, nullptr, FILE_BEGIN)) return false;
    std::vector<char> a(64 * 1024), b(64 * 1024);
    for (;;) {
      DWORD got_a = 0, got_b = 0;
      if (!::ReadFile(out.h, a.data(), static_cast<DWORD>(a.size()), &got_a, nullptr)) return false;
      if (!::ReadFile(there.h, b.data(), got_a == 0 ? 1 : got_a, &got_b, nullptr)) return false;
      if (got_a != got_b || std::memcmp(a.data(), b.data(), got_a) != 0) return false;
      if (got_a == 0) return true;
    }
  }();
  dispose(out.h);
  if (same) return {};
  return std::unexpected(std::string(kTargetExists));
}

std::expected<void, std::string> Folder::list(const std::function<bool(const Listed&)>& each) const {
  std::vector<unsigned char> buffer(64 * 1024);
  bool first = true;
  std::string name;
  for (;;) {
    if (!::GetFileInformationByHandleEx(handle_->h, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                        buffer.data(), static_cast<DWORD>(buffer.size()))) {
      DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return {};
      return win_failure(error);
    }
    first = false;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      std::wstring_view wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (wide != L"." && wide != L"..") {
        name = from_wide(wide);
        // With a reparse point the EaSize field holds its tag.
        EntryKind kind = kind_of(entry->FileAttributes, entry->EaSize);
        std::uint64_t size = kind == EntryKind::file ? static_cast<std::uint64_t>(entry->EndOfFile.QuadPart) : 0;
        if (!each(Listed{name, kind, size})) return {};
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

ReadableFile::ReadableFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;
ReadableFile::~ReadableFile() = default;

std::expected<std::size_t, std::string> ReadableFile::read(char* into, std::size_t room) {
  DWORD chunk = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
  DWORD got = 0;
  if (!::ReadFile(handle_->h, into, chunk, &got, nullptr)) return win_failure(::GetLastError());
  return static_cast<std::size_t>(got);
}

std::expected<void, std::string> ReadableFile::rewind() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handle_->h, zero, nullptr, FILE_BEGIN)) return win_failure(::GetLastError());
  return {};
}

std::uint64_t ReadableFile::size() const {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(handle_->h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

}  // namespace velorin::platform
