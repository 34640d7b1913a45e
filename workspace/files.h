#pragma once
// The file commands of the roots: listing, preview, opening, writing and
// creating. Each resolves its path inside the roots first; the command
// table wraps them with the settings read afresh.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "shell/command.h"
#include "workspace/resolve.h"

namespace velorin::shell {
struct DesktopConfig;
}
namespace velorin {
namespace platform {
class Opener;
}
}  // namespace velorin

namespace velorin::workspace {

inline constexpr std::uint64_t kDefaultPreviewBytes = 1000000;
// Images, PDFs and other binaries cross the bridge whole, in Base64, and the
// view then decodes them: above this they are not read at all (the page
// offers to open them with the system).
inline constexpr std::uint64_t kPreviewFileLimit = 64ull << 20;
// A text preview is cut here whatever `maxBytes` asks: the text crosses the
// bridge JSON-escaped (a control byte takes six) and becomes nodes in the view.
inline constexpr std::uint64_t kTextPreviewLimit = 16ull << 20;

Roots roots_of(const shell::DesktopConfig& cfg);

// {"items": [DirItem...], "path": resolved folder, "root": chosen root}.
// With `collation` (a locale tag) the items come folders first, then in the
// order of names that a page's Intl.Collator of that locale gives; without
// it (or for a tag the system has no collation of) in the folder's order.
Reply list_dir(const Roots& roots, const std::optional<std::string>& path, const std::optional<std::string>& root_path,
               const std::optional<std::string>& collation = std::nullopt);

// A text preview of at most `max_bytes` (and kTextPreviewLimit), or the
// whole file in Base64; a whole file above kPreviewFileLimit answers
// "File too large to preview (N bytes)" without being read.
Reply read_file(const Roots& roots, const std::string& rel_path, std::uint64_t max_bytes);

// read_file's reading, its bulk kept as bytes: the text it answers (UTF-8,
// each ill-formed sequence replaced) or the whole file, and its other
// members as they stand in its answer.
struct FileBytes {
  std::string kind;
  std::string mime;
  std::string name;
  bool truncated = false;  // text only
  std::string bytes;
};
std::expected<FileBytes, std::string> read_file_bytes(const Roots& roots, const std::string& rel_path,
                                                      std::uint64_t max_bytes);
// read_file's answer of such a reading.
Json read_file_answer(FileBytes read);

// Creates missing parents, then replaces the file through a temporary
// sibling; with `create_new` only a new file is made, and an existing entry
// of that name fails the write with EEXIST's text.
Reply write_file(const Roots& roots, const std::string& rel_path, const std::string& data_base64,
                 bool create_new = false);

// With `create_new` a name already there is refused ("... already exists").
Reply create_folder(const Roots& roots, const std::string& name, const std::optional<std::string>& parent,
                    bool create_new = false);

Reply open_path(const Roots& roots, const std::string& rel_path, platform::Opener& opener);

}  // namespace velorin::workspace
