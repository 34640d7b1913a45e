#include "workspace/estimate.h"

#include <cmath>
#include <memory>

#include "platform/dir_reader.h"
#include "platform/text.h"
#include "workspace/filters.h"
#include "workspace/path_text.h"

namespace velorin::workspace {

namespace {

using platform::DirReader;
using platform::EntryKind;

std::string join(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (out.empty() || !is_path_separator(out.back())) out += kPathSeparator;
  out.append(name);
  return out;
}

bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The kind as the listing gave it, or from a no-follow stat when it did not.
EntryKind entry_kind(const DirReader& dir, const DirReader::Entry& entry) {
  if (entry.kind != EntryKind::unknown) return entry.kind;
  auto meta = dir.stat(entry.name);
  return meta ? meta->kind : EntryKind::unknown;
}

bool matches_record(const shell::KnownFile& known, const platform::EntryMeta& meta) {
  if (!known.size || *known.size != meta.size) return false;
  if (!known.mtime) return false;
  if (meta.mtime_sec < 0) return false;  // dated before the epoch
  const double mtime = static_cast<double>(meta.mtime_sec) + static_cast<double>(meta.mtime_nsec) / 1e9;
  return std::fabs(mtime - *known.mtime) <= 1.0;
}

void classify(EstimateCounts& counts, const shell::KnownFilesIndex& index, const std::string& key,
              const platform::EntryMeta& meta) {
  ++counts.candidate;
  auto found = index.empty() ? index.end() : index.find(key);
  if (found == index.end()) {
    ++counts.new_files;
  } else if (matches_record(found->second, meta)) {
    ++counts.unchanged;
  } else {
    ++counts.changed;
  }
}

// Explicit stack, no depth limit; links are never entered or counted. Each
// folder is opened from the one holding it without following a link, so a
// folder swapped for a link to elsewhere during the walk is not counted;
// one folder per level is held open.
void walk_group_folder(std::unique_ptr<DirReader> top, const std::string& top_text, const shell::KnownFilesIndex& index,
                       EstimateCounts& counts) {
  struct Level {
    std::unique_ptr<DirReader> dir;
    std::string text;
  };
  std::vector<Level> stack;
  stack.push_back({std::move(top), top_text});
  while (!stack.empty()) {
    Level& level = stack.back();
    auto entry = level.dir->next();
    if (!entry) {
      stack.pop_back();
      continue;
    }
    EntryKind kind = entry_kind(*level.dir, *entry);
    if (kind == EntryKind::unknown || kind == EntryKind::link) continue;
    if (kind == EntryKind::folder) {
      if (is_ignored_dir(entry->name)) continue;
      std::string text = join(level.text, entry->name);
      if (auto sub = level.dir->open_child(entry->name)) stack.push_back({std::move(sub), std::move(text)});
      continue;
    }
    if (!is_allowed_file(entry->name)) continue;
    auto meta = level.dir->stat(entry->name);
    // Replaced by a link or a folder since the listing: not a file now.
    if (!meta || meta->kind == EntryKind::link || meta->kind == EntryKind::folder) continue;
    std::string key = join(level.text, entry->name);
    if (!platform::is_valid_utf8(key)) key = platform::utf8_sanitize(key);
    classify(counts, index, key, *meta);
  }
}

}  // namespace

bool has_strict_group_tag(std::string_view name) {
  if (name.empty() || name.back() != ']') return false;
  const auto open = name.rfind('[');
  if (open == std::string_view::npos) return false;
  const std::string_view tag = name.substr(open + 1, name.size() - open - 2);
  if (tag.empty()) return false;
  for (char c : tag) {
    if (!is_tag_char(c)) return false;
  }
  return true;
}

EstimateCounts estimate_scan(const std::vector<std::string>& roots, const shell::KnownFilesIndex& index) {
  EstimateCounts total;
  for (const auto& root : roots) {
    auto dir = DirReader::open(root);
    if (!dir) continue;
    // The root as chosen (links followed); each group folder in it opened
    // from it, never through a link.
    while (auto entry = dir->next()) {
      if (!has_strict_group_tag(entry->name)) continue;
      if (entry_kind(*dir, *entry) != EntryKind::folder) continue;
      std::string text = join(root, entry->name);
      if (auto group = dir->open_child(entry->name)) walk_group_folder(std::move(group), text, index, total);
    }
  }
  return total;
}

}  // namespace velorin::workspace
