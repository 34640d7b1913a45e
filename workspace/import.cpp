#include "workspace/import.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/folder.h"
#include "platform/path_utf8.h"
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

// The folders below the destination, each made (or found) and entered
// without following a link. Only the chain of the last file's folders is
// held open, so a tree holds as many folders open as it is deep.
class TargetFolders {
 public:
  explicit TargetFolders(platform::Folder dest) : dest_(std::move(dest)) {}

  // The folder of `rel`'s last part (a path below the destination), its
  // folders made first, and that part.
  std::expected<platform::Spot, std::string> spot_for(std::string_view rel) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= rel.size();) {
      std::size_t next = find_path_separator(rel, at);
      if (next == std::string_view::npos) next = rel.size();
      if (next > at) parts.push_back(rel.substr(at, next - at));
      at = next + 1;
    }
    if (parts.empty()) return std::unexpected(io_error_text(std::make_error_code(std::errc::invalid_argument)));
    const std::size_t folders = parts.size() - 1;
    std::size_t same = 0;
    while (same < chain_.size() && same < folders && chain_[same].first == parts[same]) ++same;
    while (chain_.size() > same) chain_.pop_back();
    for (std::size_t k = same; k < folders; ++k) {
      const platform::Folder& parent = k == 0 ? dest_ : chain_[k - 1].second;
      if (auto made = parent.make_folder(parts[k]); !made) return std::unexpected(made.error());
      auto inner = parent.open_folder(parts[k]);
      if (!inner) return std::unexpected(inner.error());
      chain_.emplace_back(std::string(parts[k]), std::move(*inner));
    }
    return platform::Spot{folders == 0 ? dest_ : chain_.back().second, std::string(parts.back())};
  }

 private:
  platform::Folder dest_;
  std::vector<std::pair<std::string, platform::Folder>> chain_;
};

std::expected<void, std::string> copy_one(const std::string& from, std::string_view rel, TargetFolders& folders) {
  auto spot = folders.spot_for(rel);
  if (!spot) return std::unexpected(spot.error());
  return spot->folder.copy_in(spot->name, from);
}

std::expected<void, std::string> walk(const std::string& base, const std::string& current, TargetFolders& folders,
                                      std::uint64_t& copied, std::uint64_t& skipped) {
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
      if (auto inner = walk(base, path, folders, copied, skipped); !inner) return inner;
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
    if (auto done = copy_one(path, rel, folders); !done) return done;
    ++copied;
  }
  if (ec) return std::unexpected(io_error_text(ec));
  return {};
}

}  // namespace

std::expected<void, std::string> copy_tree_filtered(const std::string& base, const std::string& current,
                                                    const platform::Folder& dest, std::uint64_t& copied,
                                                    std::uint64_t& skipped) {
  TargetFolders folders(dest);
  return walk(base, current, folders, copied, skipped);
}

std::expected<void, std::string> copy_top_level_filtered(const std::string& source, const platform::Folder& dest,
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
    if (auto done = copy_one(path_to_utf8(it->path()), raw, folders); !done) return done;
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
  if (auto inside = resolve_place_in_primary(roots, std::string(trimmed)); !inside) return fail(inside.error());
  // Made and filled through real folders only: no link below the root on
  // the way, none among the folders made, none at a file copied.
  auto dest = resolve_place_in_primary(roots, std::string(trimmed), platform::Links::refuse);
  if (!dest) return fail(dest.error());
  auto folder = make_folders(*dest);
  if (!folder) return fail(folder.error());
  auto real = folder->real_place();
  if (path_starts_with(real ? *real : dest->text, canonical_or_same(source_path))) {
    return fail("Destination cannot be inside the source folder.");
  }

  ImportResult result;
  result.dest = platform::utf8_sanitize(dest->text);
  result.include_subfolders = include_subfolders.value_or(true);
  auto copied = result.include_subfolders
                    ? copy_tree_filtered(source_path, source_path, *folder, result.copied, result.skipped)
                    : copy_top_level_filtered(source_path, *folder, result.copied, result.skipped);
  if (!copied) return fail(copied.error());
  // Keys in alphabetical order, the order of the record too.
  return Json{{"copied", result.copied},
              {"dest", result.dest},
              {"include_subfolders", result.include_subfolders},
              {"skipped", result.skipped}};
}

}  // namespace velorin::workspace
