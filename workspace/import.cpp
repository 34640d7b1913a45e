#include "workspace/import.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/folder.h"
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
    if (parts.empty()) return std::unexpected(platform::io_error_text(std::make_error_code(std::errc::invalid_argument)));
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

// Where a copy stopped: the entry's path below the source, and why.
struct Stop {
  std::string rel;
  std::string reason;
};

std::string joined(const std::vector<std::string>& parts, std::string_view last) {
  std::string out;
  for (const auto& part : parts) out += part + "/";
  return out + std::string(last);
}

struct Entry {
  std::string name;
  platform::EntryKind kind;
};

// The entries of `folder`, read whole before anything is done with them,
// so that no listing stays open while the walk goes deeper.
std::expected<std::vector<Entry>, std::string> entries_of(const platform::Folder& folder) {
  std::vector<Entry> out;
  auto listed = folder.list([&](const platform::Folder::Listed& e) {
    out.push_back(Entry{std::string(e.name), e.kind});
    return true;
  });
  if (!listed) return std::unexpected(listed.error());
  return out;
}

// How deep the folders below `folder` that the copy enters go, counted
// only up to the bound: whether the walk may start at all.
std::expected<bool, Stop> within_depth(const platform::Folder& folder, std::vector<std::string>& at, int depth) {
  auto entries = entries_of(folder);
  if (!entries) return std::unexpected(Stop{joined(at, ""), entries.error()});
  for (const Entry& e : *entries) {
    if (e.kind != platform::EntryKind::folder || is_ignored_dir(platform::utf8_sanitize(e.name))) continue;
    if (depth + 1 > platform::kMostFolderDepth) return false;
    auto inner = folder.open_folder(e.name);
    if (!inner) continue;  // gone or swapped meanwhile: the copy itself tells
    at.push_back(e.name);
    auto deep = within_depth(*inner, at, depth + 1);
    at.pop_back();
    if (!deep || !*deep) return deep;
  }
  return true;
}

// The source walked by descriptor: each folder opened from its parent
// without following a link, each file opened the same way, so that nothing
// swapped in under the source while it is copied leads elsewhere.
std::expected<void, Stop> walk(const platform::Folder& folder, std::vector<std::string>& at, bool deep,
                               TargetFolders& targets, std::uint64_t& copied, std::uint64_t& skipped) {
  auto entries = entries_of(folder);
  if (!entries) return std::unexpected(Stop{joined(at, ""), entries.error()});
  for (const Entry& e : *entries) {
    const std::string name = platform::utf8_sanitize(e.name);
    if (e.kind == platform::EntryKind::link) continue;
    if (e.kind == platform::EntryKind::folder) {
      if (!deep || is_ignored_dir(name)) continue;
      if (at.size() + 1 > static_cast<std::size_t>(platform::kMostFolderDepth)) {
        return std::unexpected(Stop{joined(at, e.name), platform::kTooDeep});
      }
      auto inner = folder.open_folder(e.name);
      if (!inner) return std::unexpected(Stop{joined(at, e.name), inner.error()});
      at.push_back(e.name);
      auto done = walk(*inner, at, deep, targets, copied, skipped);
      at.pop_back();
      if (!done) return done;
      continue;
    }
    if (!is_allowed_file(name)) {
      ++skipped;
      continue;
    }
    const std::string rel = joined(at, e.name);
    auto spot = targets.spot_for(rel);
    if (!spot) return std::unexpected(Stop{rel, spot.error()});
    if (auto done = spot->folder.copy_in(spot->name, folder, e.name); !done) return std::unexpected(Stop{rel, done.error()});
    ++copied;
  }
  return {};
}

std::string stopped_text(std::uint64_t copied, const Stop& stop) {
  return "Copied " + std::to_string(copied) + (copied == 1 ? " file" : " files") + ", then stopped at \"" +
         platform::utf8_sanitize(stop.rel) + "\": " + stop.reason;
}

}  // namespace

std::expected<void, std::string> copy_tree_filtered(const platform::Folder& source, const platform::Folder& dest,
                                                    std::uint64_t& copied, std::uint64_t& skipped) {
  TargetFolders targets(dest);
  std::vector<std::string> at;
  if (auto done = walk(source, at, true, targets, copied, skipped); !done) {
    return std::unexpected(stopped_text(copied, done.error()));
  }
  return {};
}

std::expected<void, std::string> copy_top_level_filtered(const platform::Folder& source, const platform::Folder& dest,
                                                         std::uint64_t& copied, std::uint64_t& skipped) {
  TargetFolders targets(dest);
  std::vector<std::string> at;
  if (auto done = walk(source, at, false, targets, copied, skipped); !done) {
    return std::unexpected(stopped_text(copied, done.error()));
  }
  return {};
}

Reply import_folder(const shell::DesktopConfig& cfg, const std::string& source_text, const std::string& dest_folder,
                    std::optional<bool> include_subfolders) {
  Roots roots = roots_of(cfg);
  const std::string source_path = without_trailing_parts(source_text);
  std::error_code ec;
  if (!fs::is_directory(fs::status(path_from_utf8(source_path), ec))) return fail("Source folder not found.");
  std::string_view trimmed = trim_slashes(platform::trim_unicode(dest_folder));
  if (trimmed.empty()) return fail("Destination folder is required.");
  if (auto inside = resolve_place_in_primary(roots, std::string(trimmed)); !inside) return fail(inside.error());
  // The source as the folder it is now (a link to it followed once, by
  // the user's choice); below it nothing is followed.
  auto source = platform::Folder::open(source_path);
  if (!source) return fail("Source folder not found.");
  const bool deep = include_subfolders.value_or(true);
  if (deep) {
    std::vector<std::string> at;
    auto fits = within_depth(*source, at, 0);
    if (!fits) return fail(stopped_text(0, fits.error()));
    if (!*fits) return fail(platform::kTooDeep);
  }
  // Made and filled through real folders only: no link below the root on
  // the way, none among the folders made, none at a file copied.
  auto dest = resolve_place_in_primary(roots, std::string(trimmed), platform::Links::refuse);
  if (!dest) return fail(dest.error());
  auto folder = make_folders(*dest);
  if (!folder) return fail(folder.error());
  auto real = folder->real_place();
  auto source_real = source->real_place();
  if (path_starts_with(real ? *real : dest->text, source_real ? *source_real : canonical_or_same(source_path))) {
    return fail("Destination cannot be inside the source folder.");
  }

  ImportResult result;
  result.dest = platform::utf8_sanitize(dest->text);
  result.include_subfolders = deep;
  auto copied = deep ? copy_tree_filtered(*source, *folder, result.copied, result.skipped)
                     : copy_top_level_filtered(*source, *folder, result.copied, result.skipped);
  if (!copied) return fail(copied.error());
  // Keys in alphabetical order, the order of the record too.
  return Json{{"copied", result.copied},
              {"dest", result.dest},
              {"include_subfolders", result.include_subfolders},
              {"skipped", result.skipped}};
}

}  // namespace velorin::workspace
