#pragma once
// Counting what the next sync would consider: the allowed files inside the
// roots' group folders, sorted into new, changed and unchanged against the
// sync agent's records. Reads listings and entry metadata only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/state.h"

namespace velorin::workspace {

struct EstimateCounts {
  std::uint64_t candidate = 0;
  std::uint64_t new_files = 0;
  std::uint64_t changed = 0;
  std::uint64_t unchanged = 0;

  bool operator==(const EstimateCounts&) const = default;
};

// A top-level folder name ending in "[tag]", the tag made only of ASCII
// letters, digits, "-" and "_".
bool has_strict_group_tag(std::string_view name);

// Never fails and writes nothing: what cannot be listed or read adds nothing.
EstimateCounts estimate_scan(const std::vector<std::string>& roots, const shell::KnownFilesIndex& index);

}  // namespace velorin::workspace
