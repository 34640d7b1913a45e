#include "workspace/import.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/config.h"
#include "workspace/files.h"
#include "workspace/filters.h"
#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && is_path_separator(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_path_separator(text.back())) text.remove_suffix(1);
  return text;
}

// One spelling of the source, so that the layout below the destination is
// relative to it: "src/", "src//" and "src/." are "src". A root keeps its
// own separator ("/", and "C:\" on Windows).
std::string without_trailing_parts(std::string_view path) {
  auto parts = path_parts(path);
  const std::size_t root = !parts.empty() && parts[0].kind == PathPart::Kind::Root ? parts[0].text.size() : 0;
  const std::size_t keep = std::max<std::size_t>(root, 1);
  for (;;) {
    if (path.size() > keep && is_path_separator(path.back())) {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.back() == '.' && is_path_separator(path[path.size() - 2]) &&
               path.size() - 1 >= keep) {
      path.remove_suffix(path.size() > keep + 1 ? 2 : 1);
    } else {
      return std::string(path);
    }
  }
}

std::string canonical_or_same(const std::string& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path_from_utf8(path), ec);
  return ec ? path : path_to_utf8(canon);
}

// Folders below the destination that exist and are no links, so one walk
// checks each of them once.
class TargetFolders {
 public:
  explicit TargetFolders(std::string dest) : dest_(std::move(dest)) {}

  // Makes the folders of `rel` (a path below the destination) up to, not
  // including, its last part.
  std::expected<void, std::string> make_parents_of(std::string_view rel) {
    std::size_t slash = rfind_path_separator(rel);
    if (slash == std::string_view::npos) return {};
    std::string_view dir = rel.substr(0, slash);
    if (made_.contains(std::string(dir))) return {};
    for (std::size_t at = 0; at != std::string_view::npos;) {
      std::size_t next = find_path_separator(dir, at);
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
  fs::directory_iterator it(path_from_utf8(current), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::file_status own = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(own)) continue;
    std::string path = path_to_utf8(it->path());
    std::string name = platform::utf8_sanitize(path_to_utf8(it->path().filename()));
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
    if (path.size() > base.size() && path.starts_with(base) &&
        (is_path_separator(path[base.size()]) || (!base.empty() && is_path_separator(base.back())))) {
      rel.remove_prefix(base.size());
    }
    while (!rel.empty() && is_path_separator(rel.front())) rel.remove_prefix(1);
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
    if (fs::is_symlink(fs::symlink_status(path_from_utf8(at), ec))) {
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
  fs::directory_iterator it(path_from_utf8(source), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::file_status own = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(own) || fs::is_directory(own)) continue;
    std::string raw = path_to_utf8(it->path().filename());
    if (!is_allowed_file(platform::utf8_sanitize(raw))) {
      ++skipped;
      continue;
    }
    if (auto done = copy_one(path_to_utf8(it->path()), dest, raw, folders); !done) return done;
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
  if (!fs::is_directory(fs::status(path_from_utf8(source_path), ec))) return fail("Source folder not found.");
  std::string_view trimmed = trim_slashes(platform::trim_unicode(dest_folder));
  if (trimmed.empty()) return fail("Destination folder is required.");
  auto dest = resolve_in_primary(roots, std::string(trimmed));
  if (!dest) return fail(dest.error());
  if (auto linked = refuse_linked_folders(roots.primary, *dest); !linked) return fail(linked.error());
  fs::create_directories(path_from_utf8(*dest), ec);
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
