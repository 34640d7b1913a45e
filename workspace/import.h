#pragma once
// Folder import: the documents of any folder copied into a folder of the
// primary root, so that the sync agent picks them up. Only files the file
// filters allow are copied; ignored folders and links stay behind.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/folder.h"
#include "shell/command.h"

namespace velorin::shell {
struct DesktopConfig;
}

namespace velorin::workspace {

struct ImportResult {
  std::uint64_t copied = 0;
  std::string dest;
  bool include_subfolders = true;
  std::uint64_t skipped = 0;
};

// The whole tree of `source` into `dest`, walked by descriptor (no link
// followed on either side). Folders appear only as parents of copied
// files. A failure answers how many files were copied and where and why
// the copy stopped; the file it stopped at leaves nothing behind.
std::expected<void, std::string> copy_tree_filtered(const platform::Folder& source, const platform::Folder& dest,
                                                    std::uint64_t& copied, std::uint64_t& skipped);
// Only the files directly in `source`.
std::expected<void, std::string> copy_top_level_filtered(const platform::Folder& source, const platform::Folder& dest,
                                                         std::uint64_t& copied, std::uint64_t& skipped);

// {"copied", "dest", "include_subfolders", "skipped"} in that order.
Reply import_folder(const shell::DesktopConfig& cfg, const std::string& source_path, const std::string& dest_folder,
                    std::optional<bool> include_subfolders);

}  // namespace velorin::workspace
