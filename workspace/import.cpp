#include "workspace/import.h"

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "platform/files.h"
#include "platform/text.h"
#include "shell/config.h"
#include "workspace/files.h"
#include "workspace/filters.h"
#include "workspace/io_error.h"
#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// One spelling of the source, so that the layout below the destination is
// relative to it: "src/", "src//" and "src/." are "src".
std::string without_trailing_parts(std::string_view path) {
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(path.size() > 2 ? 2 : 1);
    } else {
      return std::string(path);
    }
  }
}

std::string canonical_or_same(const std::string& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  return ec ? path : canon.string();
}

// Folders below the destination that exist and are no links, so one walk
// checks each of them once.
class TargetFolders {
 public:
  explicit TargetFolders(std::string dest) : dest_(std::move(dest)) {}

  // Makes the folders of `rel` (a path below the destination) up to, not
  // including, its last part.
  std::expected<void, std::string> make_parents_of(std::string_view rel) {
    std::size_t slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view dir = rel.substr(0, slash);
    if (made_.contains(std::string(dir))) return {};
    for (std::size_t at = 0; at != std::string_view::npos;) {
      std::size_t next = dir.find('/', at);
      std::string prefix(dir.substr(0, next));
      at = next == std::string_view::npos ? next : next + 1;
      if (prefix.empty() || made_.contains(prefix)) continue;
      if (auto made = platform::make_dir_no_follow(path_join(dest_, prefix)); !made) return made;
      made_.insert(std::move(prefix));
    }
    return {};
  }

 private:
  std::string dest_;
  std::unordered_set<std::string> made_;
};

std::expected<void, std::string> copy_one(const std::string& from, const std::string& dest, std::string_view rel,
                                          TargetFolders& folders) {
  if (auto made = folders.make_parents_of(rel); !made) return made;
  return platform::copy_file_no_follow(from, path_join(dest, rel));
}

std::expected<void, std::string> walk(const std::string& base, const std::string& current, const std::string& dest,
                                      TargetFolders& folders, std::uint64_t& copied, std::uint64_t& skipped) {
  std::error_code ec;
  fs::directory_iterator it(current, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::file_status own = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(own)) continue;
    std::string path = it->path().string();
    std::string name = platform::utf8_sanitize(it->path().filename().string());
    if (fs::is_directory(own)) {
      if (is_ignored_dir(name)) continue;
      if (auto inner = walk(base, path, dest, folders, copied, skipped); !inner) return inner;
      continue;
    }
    if (!is_allowed_file(name)) {
      ++skipped;
      continue;
    }
    std::string_view rel = path;
    if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/') {
      rel.remove_prefix(base.size() + 1);
    }
    while (rel.starts_with('/')) rel.remove_prefix(1);
    if (auto done = copy_one(path, dest, rel, folders); !done) return done;
    ++copied;
  }
  if (ec) return std::unexpected(io_error_text(ec));
  return {};
}

// Each folder of `dest` below `root` must be a real folder, not a link.
std::expected<void, std::string> refuse_linked_folders(const std::string& root, const std::string& dest) {
  auto rest = path_after(dest, root);
  if (!rest) return {};
  std::string at = root;
  for (const auto& part : path_parts(*rest)) {
    at = path_join(at, part.text);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) {
      return std::unexpected(io_error_text(std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> copy_tree_filtered(const std::string& base, const std::string& current,
                                                    const std::string& dest, std::uint64_t& copied,
                                                    std::uint64_t& skipped) {
  TargetFolders folders(dest);
  return walk(base, current, dest, folders, copied, skipped);
}

std::expected<void, std::string> copy_top_level_filtered(const std::string& source, const std::string& dest,
                                                         std::uint64_t& copied, std::uint64_t& skipped) {
  TargetFolders folders(dest);
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::file_status own = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(own) || fs::is_directory(own)) continue;
    std::string raw = it->path().filename().string();
    if (!is_allowed_file(platform::utf8_sanitize(raw))) {
      ++skipped;
      continue;
    }
    if (auto done = copy_one(it->path().string(), dest, raw, folders); !done) return done;
    ++copied;
  }
  if (ec) return std::unexpected(io_error_text(ec));
  return {};
}

Reply import_folder(const DesktopConfig& cfg, const std::string& source_text, const std::string& dest_folder,
                    std::optional<bool> include_subfolders) {
  Roots roots = roots_of(cfg);
  const std::string source_path = without_trailing_parts(source_text);
  std::error_code ec;
  if (!fs::is_directory(fs::status(source_path, ec))) return fail("Source folder not found.");
  std::string_view trimmed = trim_slashes(platform::trim_unicode(dest_folder));
  if (trimmed.empty()) return fail("Destination folder is required.");
  auto dest = resolve_in_primary(roots, std::string(trimmed));
  if (!dest) return fail(dest.error());
  if (auto linked = refuse_linked_folders(roots.primary, *dest); !linked) return fail(linked.error());
  fs::create_directories(*dest, ec);
  if (ec) return fail(io_error_text(ec));
  if (path_starts_with(canonical_or_same(*dest), canonical_or_same(source_path))) {
    return fail("Destination cannot be inside the source folder.");
  }

  ImportResult result;
  result.dest = platform::utf8_sanitize(*dest);
  result.include_subfolders = include_subfolders.value_or(true);
  auto copied = result.include_subfolders
                    ? copy_tree_filtered(source_path, source_path, *dest, result.copied, result.skipped)
                    : copy_top_level_filtered(source_path, *dest, result.copied, result.skipped);
  if (!copied) return fail(copied.error());
  // Keys in alphabetical order, the order of the record too.
  return Json{{"copied", result.copied},
              {"dest", result.dest},
              {"include_subfolders", result.include_subfolders},
              {"skipped", result.skipped}};
}

}  // namespace velorin::workspace
