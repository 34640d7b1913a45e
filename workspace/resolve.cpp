#include "workspace/resolve.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/root_identity.h"
#include "workspace/path_text.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;

const char* const kOutside = "Path outside root";
// What the OS layer says of such a name; checked up front because the C
// calls would silently cut the path at the NUL and judge a different one.
const char* const kNul = "file name contained an unexpected NUL byte";

// Linux's longest path text: anything longer fails with "File name too long".
constexpr std::size_t kPathMax = 4096;

#ifdef _WIN32
// Windows' longest path, in UTF-16 units. Linux refuses a longer text at
// once; here the standard library takes it apart level by level first (12 s
// of a core per call for 20,000 levels under Wine), so it is refused unseen.
constexpr std::size_t kLongestWindowsPath = 32767;

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte: one unit
    if (byte >= 0xF0) ++units;           // four bytes: a surrogate pair
  }
  return units;
}
#endif

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

// Its metadata can be read, links followed.
bool readable(const std::string& path) {
  std::error_code ec;
  (void)fs::status(path_from_utf8(path), ec);
  return !ec;
}

// An entry of that name exists, links not followed.
bool entry_exists(const std::string& path) {
  std::error_code ec;
  (void)fs::symlink_status(path_from_utf8(path), ec);
  return !ec;
}

// An existing ancestor: its text and how many of the names it took.
struct Existing {
  std::string path;
  std::size_t names;
};

// The nearest existing ancestor (or the path itself) among `base` joined
// with the first k of `names` whose metadata can be read through its links
// (a dangling link or a loop is climbed past); nullopt when even `base` is
// gone.
std::optional<Existing> nearest_existing(const std::string& base, const std::vector<std::string_view>& names) {
  // One text cut back level by level: a page can send thousands of levels.
  std::string p = base;
  std::vector<std::size_t> ends{p.size()};
  for (auto name : names) {
    if (p.empty() || !is_path_separator(p.back())) p += kPathSeparator;
    p += name;
    ends.push_back(p.size());
  }
  for (std::size_t k = names.size() + 1; k-- > 0;) {
    p.resize(ends[k]);
    if (p.size() >= kPathMax) continue;  // the OS refuses it unseen; spare the slow path parse
    if (!entry_exists(p) || !readable(p)) continue;
    return Existing{p, k};
  }
  return std::nullopt;
}

std::expected<std::string, std::string> canonical_text(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path_from_utf8(path), ec);
  if (ec) return std::unexpected(platform::io_error_text(ec));
  return platform::path_to_utf8(c);
}

// Where `path` really is, links followed: its nearest existing ancestor's
// canonical form with the missing rest appended (".." folded by text, as
// nothing below a missing part can be reached anyway); none when nothing of
// it exists.
std::optional<std::string> real_location(const std::string& path) {
  std::string base = ".";
  std::vector<std::string_view> names;
  for (const auto& part : path_parts(path)) {
    if (part.kind == PathPart::Kind::Root) base = std::string(part.text);
    else if (part.kind != PathPart::Kind::Cur) names.push_back(part.text);
  }
  auto existing = nearest_existing(base, names);
  if (!existing) return std::nullopt;
  auto canon = canonical_text(existing->path);
  if (!canon) return std::nullopt;
  std::string out = std::move(*canon);
  for (std::size_t j = existing->names; j < names.size(); ++j) {
    if (names[j] == "..") {
      // Never above the root part ("/", or "C:\\" on Windows).
      auto parts = path_parts(out);
      std::size_t keep = !parts.empty() && parts[0].kind == PathPart::Kind::Root ? parts[0].end : 0;
      std::size_t slash = out.size();
      while (slash > keep && !is_path_separator(out[slash - 1])) --slash;
      out.resize(std::max(keep, slash > 0 ? slash - 1 : 0));
    } else {
      out = path_join(out, names[j]);
    }
  }
  return out;
}

// Where the directory entry that `path` names lies: its parent's real
// location and its own last name, the name itself not followed. A path that
// ends in no name ("/", "a/..") names the folder it leads to.
std::optional<std::string> entry_location(const std::string& path) {
  auto parts = path_parts(path);
  if (parts.empty() || parts.back().kind != PathPart::Kind::Name) return real_location(path);
  const PathPart& last = parts.back();
  std::string parent = path.substr(0, last.end - last.text.size());
  auto where = real_location(parent.empty() ? std::string(".") : parent);
  if (!where) return std::nullopt;
  return path_join(*where, last.text);
}

// The names a walk takes from `parts`, starting at `from`: "." parts are
// gone already, ".." stays a step up. Windows folds ".." by text before it
// looks at the disk, so there a ".." after a name takes the name away.
std::vector<std::string_view> walk_names(const std::vector<PathPart>& parts, std::size_t from) {
  std::vector<std::string_view> names;
  for (std::size_t k = from; k < parts.size(); ++k) {
    if (parts[k].kind == PathPart::Kind::Name) {
      names.push_back(parts[k].text);
    } else if (parts[k].kind == PathPart::Kind::Parent) {
#ifdef _WIN32
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
        continue;
      }
#endif
      names.push_back("..");
    }
  }
  return names;
}

// The root's folder as it was chosen; only the default root is made when
// missing (shell/root_identity.h).
std::expected<platform::Folder, std::string> open_root(const std::string& root) { return shell::open_checked_root(root); }

Place existing_place(const platform::Folder& root, std::string text, platform::Walked walked) {
  return Place{std::move(text), root, true, std::move(walked.entry), std::move(walked.target), walked.info, {}};
}

// Why a walk failed, as the resolution answers it.
std::string refusal(const platform::WalkError& error) {
  switch (error.fault) {
    case platform::WalkFault::linked:
    case platform::WalkFault::failed: return error.text;
    default: return kOutside;
  }
}

}  // namespace

Placed resolve_place(const std::string& root, const std::string& candidate, platform::Links links) {
  if (root.find('\0') != std::string::npos || candidate.find('\0') != std::string::npos) return refuse(kNul);
  auto root_folder = open_root(root);
  if (!root_folder) return refuse(root_folder.error());

  std::string joined = path_is_absolute(candidate) ? candidate : path_join(root, candidate);
  auto whole = path_parts(joined);
  auto head = path_parts(root);
  bool below_root = head.size() <= whole.size();
  for (std::size_t k = 0; below_root && k < head.size(); ++k) below_root = whole[k] == head[k];

  // As it stands: walked from the root when it is spelt below it, else
  // from where it starts, links followed and the end checked to be inside.
  std::optional<platform::Folder> start;
  std::size_t from = head.size();
  if (!below_root) {
    from = !whole.empty() && whole[0].kind == PathPart::Kind::Root ? 1 : 0;
    if (auto opened = platform::Folder::open(from == 1 ? std::string(whole[0].text) : std::string("."))) start = *opened;
  }
  if (below_root || start) {
    auto walked = platform::walk_below(*root_folder, walk_names(whole, from), links, start);
    if (walked && walked->complete) return existing_place(*root_folder, joined, std::move(*walked));
    if (!walked) {
      const auto& error = walked.error();
      bool missing = error.fault == platform::WalkFault::dangling || error.fault == platform::WalkFault::loop ||
                     (error.fault == platform::WalkFault::outside && !error.found);
      if (!missing) return refuse(refusal(error));
    }
  }

  // Missing: walk the part after the root as configured, folding ".." lexically.
  if (!below_root) return refuse(kOutside);
  std::vector<std::string_view> names;
  for (std::size_t k = head.size(); k < whole.size(); ++k) {
    switch (whole[k].kind) {
      case PathPart::Kind::Cur: break;
      case PathPart::Kind::Parent:
        if (names.empty()) return refuse(kOutside);
        names.pop_back();
        break;
      case PathPart::Kind::Name: names.push_back(whole[k].text); break;
      case PathPart::Kind::Root: return refuse("Absolute path not allowed");
    }
  }
  std::string rel;
  for (auto name : names) {
    if (!rel.empty()) rel += kPathSeparator;
    rel += name;
  }
  std::string target = path_join(root, rel);
#ifdef _WIN32
  if (utf16_length(target) > kLongestWindowsPath) {
    return refuse(platform::io_error_text(std::make_error_code(std::errc::filename_too_long)));
  }
#endif

  // Its nearest existing part, links followed, must lie inside the root.
  auto walked = platform::walk_below(*root_folder, names, links);
  if (!walked) return refuse(refusal(walked.error()));
  if (walked->complete) return existing_place(*root_folder, target, std::move(*walked));
  std::vector<std::string> missing{walked->target.name};
  for (std::size_t k = walked->rest; k < names.size(); ++k) missing.emplace_back(names[k]);
  return Place{std::move(target), *root_folder, false, walked->target, walked->target, std::nullopt, std::move(missing)};
}

Placed resolve_place_in_primary(const Roots& roots, const std::string& rel, platform::Links links) {
  return resolve_place(roots.primary, path_join(roots.primary, rel), links);
}

Resolved resolve_in_root(const std::string& root, const std::string& candidate) {
  auto place = resolve_place(root, candidate);
  if (!place) return refuse(place.error());
  return std::move(place->text);
}

std::expected<platform::Spot, std::string> entry_spot(const Place& place) {
  if (place.exists) return place.entry;
  if (place.missing.size() == 1) return place.target;
  return refuse(platform::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
}

std::expected<platform::Spot, std::string> make_parents(const Place& place) {
  if (place.exists) return place.target;
  platform::Folder folder = place.target.folder;
  for (std::size_t k = 0; k + 1 < place.missing.size(); ++k) {
    if (auto made = folder.make_folder(place.missing[k]); !made) return refuse(made.error());
    auto inner = folder.open_folder(place.missing[k]);
    if (!inner) return refuse(inner.error());
    folder = std::move(*inner);
  }
  return platform::Spot{std::move(folder), place.missing.back()};
}

std::expected<platform::Folder, std::string> make_folders(const Place& place) {
  if (place.exists) return folder_at(place.target);
  auto parent = make_parents(place);
  if (!parent) return refuse(parent.error());
  if (auto made = parent->folder.make_folder(parent->name); !made) return refuse(made.error());
  return folder_at(*parent);
}

std::expected<platform::Folder, std::string> folder_at(const platform::Spot& spot) {
  if (spot.name.empty()) return spot.folder;
  return spot.folder.open_folder(spot.name);
}

std::expected<std::string, std::string> real_text(const platform::Spot& spot) {
  auto place = spot.folder.real_place();
  if (!place) return refuse(place.error());
  return spot.name.empty() ? *place : path_join(*place, spot.name);
}

bool takes_a_root(const std::string& path, const std::vector<std::string>& roots) {
  auto entry = entry_location(path);
  auto real = real_location(path);
  for (const auto& root : roots) {
    if (root.empty()) continue;
    auto root_entry = entry_location(root);
    auto root_real = real_location(root);
    // The root's own name, or a folder above it or above its real folder.
    if (entry && root_entry && path_starts_with(*root_entry, *entry)) return true;
    if (entry && root_real && path_starts_with(*root_real, *entry)) return true;
    // The root under another spelling, a link to it included.
    if (real && root_real && path_parts(*real) == path_parts(*root_real)) return true;
  }
  return false;
}

bool takes_a_root(const platform::Spot& spot, const std::vector<std::string>& roots) {
  auto where = real_text(spot);
  return !where || takes_a_root(*where, roots);  // a place that cannot be told is kept
}

Resolved resolve_in_primary(const Roots& roots, const std::string& rel) {
  return resolve_in_root(roots.primary, path_join(roots.primary, rel));
}

std::optional<std::string> normalize_root_arg(std::string_view text) {
  std::string_view t = platform::trim_unicode(text);
  if (t.empty()) return std::nullopt;
  // A root keeps its own separator ("/", and "C:\\" on Windows).
  auto parts = path_parts(t);
  std::size_t keep = 1;
  if (!parts.empty() && parts[0].kind == PathPart::Kind::Root) keep = std::max(keep, parts[0].text.size());
  while (t.size() > keep && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
  return std::string(t);
}

std::expected<std::string, std::string> choose_root(const Roots& roots, const std::optional<std::string>& choice) {
  std::optional<std::string> wanted = choice ? normalize_root_arg(*choice) : std::nullopt;
  if (!wanted) return roots.primary;
  for (const auto& root : roots.list) {
    if (root == *wanted) return root;
  }
  return std::unexpected(std::string("Root not registered"));
}

std::optional<std::pair<std::string, std::string>> find_root_for_path(const std::string& path,
                                                                      const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (auto resolved = resolve_in_root(root, path)) return std::pair{root, *resolved};
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, Place>> find_place_for_path(const std::string& path,
                                                                 const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (auto place = resolve_place(root, path)) return std::pair{root, std::move(*place)};
  }
  return std::nullopt;
}

std::expected<void, std::string> validate_entry_name(std::string_view name) {
  std::string_view t = platform::trim_unicode(name);
  if (t.empty()) return std::unexpected(std::string("Name cannot be empty"));
  if (t == "." || t == "..") return std::unexpected(std::string("Invalid name"));
  if (t.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(std::string("Name must not contain path separators"));
  }
  return {};
}

}  // namespace velorin::workspace
