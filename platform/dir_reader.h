#pragma once
// Reading a folder listing the way a scan needs it: the entry's kind as the
// listing reports it, and its own size and time (a link is never followed)
// only when asked for, so a walk costs one listing per folder and one stat
// per file it keeps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velorin::platform {

enum class EntryKind { file, folder, link, other, unknown };

struct EntryMeta {
  EntryKind kind = EntryKind::unknown;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;   // since the UNIX epoch; negative before it
  std::int64_t mtime_nsec = 0;  // 0..999,999,999
};

class DirReader {
 public:
  // Nothing when the folder cannot be opened (missing, no access, not a folder).
  static std::unique_ptr<DirReader> open(const std::string& path);
  // The folder `name` in this one, never through a link (a link put there
  // meanwhile is not entered); nothing when it cannot be opened.
  std::unique_ptr<DirReader> open_child(std::string_view name) const;

  DirReader(const DirReader&) = delete;
  DirReader& operator=(const DirReader&) = delete;
  ~DirReader();

  struct Entry {
    std::string_view name;  // valid until the next call of next()
    EntryKind kind;         // unknown when the file system does not say
  };
  // The next entry but "." and ".."; nothing at the end or on a read error.
  std::optional<Entry> next();

  // The named entry's own metadata (no-follow stat relative to the open
  // folder); nothing when it cannot be read.
  std::optional<EntryMeta> stat(std::string_view name) const;

 private:
  explicit DirReader(void* dir) : dir_(dir) {}
  void* dir_;
};

}  // namespace velorin::platform
