#pragma once
// The kind of a directory entry from what the POSIX calls report; for the
// Linux back ends of the listings (dir_reader.cpp, folder.cpp) only.

#include <dirent.h>
#include <sys/stat.h>

#include "platform/dir_reader.h"  // EntryKind

namespace velorin::platform {

// From a listing's d_type; DT_UNKNOWN when the file system does not say.
inline EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::folder;
    case DT_LNK: return EntryKind::link;
    case DT_UNKNOWN: return EntryKind::unknown;
    default: return EntryKind::other;
  }
}

// From a stat's mode, the entry itself (not followed).
inline EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

}  // namespace velorin::platform
