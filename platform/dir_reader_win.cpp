#include "platform/dir_reader.h"

#include <windows.h>

#include "platform/wide.h"

namespace velorin::platform {
namespace {

struct Listing {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // `data` holds an entry not yet handed out
  std::wstring folder;   // with a trailing separator
  std::string name;
};

// Symbolic links and junctions are links; other reparse points (cloud
// placeholders, deduplicated files) are what they hold.
EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return EntryKind::link;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::file;
}

std::int64_t unix_100ns(const FILETIME& t) {
  ULARGE_INTEGER v;
  v.LowPart = t.dwLowDateTime;
  v.HighPart = t.dwHighDateTime;
  return static_cast<std::int64_t>(v.QuadPart) - 116444736000000000LL;
}

}  // namespace

std::unique_ptr<DirReader> DirReader::open(const std::string& path) {
  auto listing = std::make_unique<Listing>();
  listing->folder = to_wide(path);
  if (listing->folder.empty()) return nullptr;
  if (listing->folder.back() != L'\\' && listing->folder.back() != L'/') listing->folder += L'\\';
  std::wstring pattern = listing->folder + L"*";
  listing->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing->find == INVALID_HANDLE_VALUE) {
    // A drive root with no entries at all lists nothing, but is a folder.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    DWORD a = ::GetFileAttributesW(listing->folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  } else {
    listing->pending = true;
  }
  return std::unique_ptr<DirReader>(new DirReader(listing.release()));
}

std::unique_ptr<DirReader> DirReader::open_child(std::string_view name) const {
  // Listings here go by path: the entry is entered only while it is a
  // folder and no link or junction.
  auto* listing = static_cast<Listing*>(dir_);
  std::wstring path = listing->folder + to_wide(name);
  DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return nullptr;
  }
  return open(from_wide(path));
}

DirReader::~DirReader() {
  auto* listing = static_cast<Listing*>(dir_);
  if (listing->find != INVALID_HANDLE_VALUE) ::FindClose(listing->find);
  delete listing;
}

std::optional<DirReader::Entry> DirReader::next() {
  auto* listing = static_cast<Listing*>(dir_);
  if (listing->find == INVALID_HANDLE_VALUE) return std::nullopt;
  for (;;) {
    if (!listing->pending && !::FindNextFileW(listing->find, &listing->data)) return std::nullopt;
    listing->pending = false;
    std::wstring_view name(listing->data.cFileName);
    if (name == L"." || name == L"..") continue;
    listing->name = from_wide(name);
    return Entry{listing->name, kind_of(listing->data.dwFileAttributes, listing->data.dwReserved0)};
  }
}

std::optional<EntryMeta> DirReader::stat(std::string_view name) const {
  auto* listing = static_cast<Listing*>(dir_);
  std::wstring path = listing->folder + to_wide(name);
  // FindFirstFile reports the entry itself (a link is not followed) with
  // its reparse tag.
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  EntryMeta meta;
  meta.kind = kind_of(data.dwFileAttributes, data.dwReserved0);
  meta.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  std::int64_t t = unix_100ns(data.ftLastWriteTime);
  std::int64_t sec = t / 10'000'000;
  std::int64_t rem = t % 10'000'000;
  if (rem < 0) {
    rem += 10'000'000;
    --sec;
  }
  meta.mtime_sec = sec;
  meta.mtime_nsec = rem * 100;
  return meta;
}

}  // namespace velorin::platform
