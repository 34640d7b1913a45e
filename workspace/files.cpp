#include "workspace/files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/bounded_read.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/io_error.h"
#include "platform/opener.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "shell/trace.h"
#include "workspace/base64.h"
#include "workspace/listing_order.h"
#include "workspace/path_text.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

constexpr std::size_t kProbeBytes = 8192;

void trace(const std::string& line) { shell::print_line(line); }

// errno values are the C library's on every system (Windows' own codes
// are other numbers).
std::string errno_text(int code) { return platform::io_error_text(std::error_code(code, std::generic_category())); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// At most `limit` bytes from where the file stands.
std::expected<std::string, std::string> read_prefix(platform::ReadableFile& file, std::uint64_t limit) {
  std::string out;
  std::array<char, 65536> chunk;
  while (out.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - out.size()));
    auto got = file.read(chunk.data(), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    out.append(chunk.data(), *got);
  }
  return out;
}

struct Kind {
  std::string_view kind;  // empty: decided by the content probe
  std::string_view mime;
};

Kind kind_for_extension(const std::string& ext) {
  static constexpr std::array<std::pair<std::string_view, Kind>, 17> table{{
      {"png", {"image", "image/png"}},       {"jpg", {"image", "image/jpeg"}},
      {"jpeg", {"image", "image/jpeg"}},     {"gif", {"image", "image/gif"}},
      {"bmp", {"image", "image/bmp"}},       {"webp", {"image", "image/webp"}},
      {"pdf", {"pdf", "application/pdf"}},   {"md", {"text", "text/plain"}},
      {"py", {"text", "text/plain"}},        {"js", {"text", "text/plain"}},
      {"ts", {"text", "text/plain"}},        {"txt", {"text", "text/plain"}},
      {"csv", {"text", "text/plain"}},       {"tsv", {"text", "text/plain"}},
      {"json", {"text", "text/plain"}},      {"css", {"text", "text/css"}},
      {"html", {"text", "text/html"}},
  }};
  for (const auto& [name, kind] : table) {
    if (name == ext) return kind;
  }
  return {};
}

// Temporary sibling name; short enough that a long target name still fits.
std::string temp_sibling(std::string_view target_name) {
  std::string name(target_name);
  if (name.size() > 180) name.resize(180);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::random_device rd;
  return "." + name + "." + std::to_string(platform::process_id()) + "." + std::to_string(nanos) + "." +
         std::to_string(rd()) + ".tmp";
}

// A new file at `spot`, complete or not at all; an entry of that name, a
// link included, is never replaced (EEXIST's text).
std::expected<void, std::string> create_content(const platform::Spot& spot, std::string_view bytes) {
  if (spot.name.empty() || spot.folder.look(spot.name)) return std::unexpected(errno_text(EEXIST));
  const std::string temp = temp_sibling(spot.name);
  if (auto written = spot.folder.write_new(temp, bytes); !written) return written;
  // The check above is only the common case: this rename decides.
  if (auto moved = spot.folder.rename(temp, spot.folder, spot.name, false); !moved) {
    (void)spot.folder.remove(temp);
    return moved;
  }
  return {};
}

// Replaces the content of the file at `spot` in one step (a link inside
// the root was followed to it by the resolution); a folder, the root
// included, is never replaced.
std::expected<void, std::string> replace_content(const platform::Spot& spot, std::string_view bytes) {
  if (spot.name.empty()) return std::unexpected(errno_text(EISDIR));
  auto old = spot.folder.look(spot.name);
  if (old && old->kind == platform::EntryKind::folder) return std::unexpected(errno_text(EISDIR));
  // Keeping the old mode is a courtesy, not a condition.
  std::optional<unsigned> mode;
  if (old && old->kind == platform::EntryKind::file) mode = old->mode;
  const std::string temp = temp_sibling(spot.name);
  if (auto written = spot.folder.write_new(temp, bytes, mode); !written) return written;
  if (auto moved = spot.folder.rename(temp, spot.folder, spot.name, true); !moved) {
    (void)spot.folder.remove(temp);  // a temporary left behind would be synced as a file of its own
    return moved;
  }
  // The new bytes are in place; only their durability across a power cut is in doubt.
  if (auto unsynced = spot.folder.sync()) trace("[write_file] folder not synced after the write: " + shell::plain_form(*unsynced));
  return {};
}

void put_text_of(std::string& out, std::string_view value) {
  if (platform::is_valid_utf8(value)) {
    shell::append_json_string(out, value);
  } else {
    shell::append_json_string(out, platform::utf8_sanitize(value));
  }
}

}  // namespace

Roots roots_of(const shell::DesktopConfig& cfg) {
  Roots roots{cfg.root_path, cfg.root_paths};
  if (roots.list.empty()) roots.list.push_back(roots.primary);
  if (roots.primary.empty()) roots.primary = roots.list.front();
  return roots;
}

Reply list_dir(const Roots& roots, const std::optional<std::string>& path, const std::optional<std::string>& root_path,
               const std::optional<std::string>& collation) {
  auto root = choose_root(roots, root_path);
  if (!root) return fail(root.error());
  std::string folder = (!path || path->empty()) ? *root : path_join(*root, *path);
  const std::string& folder_name = (!path || path->empty()) ? *root : *path;
  auto place = resolve_place(*root, folder);
  if (!place) return fail(place.error());

  // The answer is written straight to its text, members in the order the
  // JSON library sorts them, strings as it writes them: one pass over the
  // listing and no value built on the way.
  std::string text = "{\"items\":[";
  if (place->exists && place->info && place->info->kind == platform::EntryKind::folder) {
    // A folder that cannot be opened or read is no empty one.
    const std::string cannot = "Could not list \"" + platform::utf8_sanitize(folder_name) + "\": ";
    auto listed = folder_at(place->target);
    if (!listed) return fail(cannot + listed.error());
    // Every entry's path from the root is the folder's own and its name:
    // worked out once from the first entry by the path rules, then reused.
    std::optional<std::string> rel_prefix;
    std::string rel;
    bool first = true;
    // Asked for an order: folders first, then names as the locale orders
    // them (a tag without a collation leaves the folder's); the entries'
    // texts are handed to the order as they are written, and placed at the end.
    auto order = collation ? ListingOrder::for_locale(*collation) : nullptr;
    auto read = listed->list([&](const platform::Folder::Listed& entry) {
      if (rel_prefix) {
        rel.assign(*rel_prefix).append(entry.name);
      } else {
        std::string full = path_join(place->text, entry.name);
        std::string_view after = path_after(full, *root).value_or(std::string_view(full));
        while (after.starts_with('/')) after.remove_prefix(1);
        rel.assign(after);
        if (rel.ends_with(entry.name) && find_path_separator(entry.name, 0) == std::string_view::npos) {
          rel_prefix = rel.substr(0, rel.size() - entry.name.size());
        }
      }
      std::string& out = order ? order->next_text() : text;
      if (!order && !first) out += ',';
      first = false;
      out += "{\"is_dir\":";
      out += entry.kind == platform::EntryKind::folder ? "true" : "false";
      out += ",\"name\":";
      put_text_of(out, entry.name);
      out += ",\"rel\":";
      put_text_of(out, rel);
      out += ",\"size\":";
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits,
                               entry.kind == platform::EntryKind::file ? entry.size : std::uint64_t{0}).ptr;
      out.append(digits, end);
      out += '}';
      if (order) order->add(entry.name, entry.kind == platform::EntryKind::folder);
      return true;
    });
    if (!read) return fail(cannot + read.error());
    if (order) text = order->write(std::move(text));
  }
  text += "],\"path\":";
  put_text_of(text, place->text);
  text += ",\"root\":";
  put_text_of(text, *root);
  text += '}';
  return shell::prewritten_json(std::move(text));
}

std::expected<FileBytes, std::string> read_file_bytes(const Roots& roots, const std::string& rel_path,
                                                      std::uint64_t max_bytes) {
  auto place = resolve_place_in_primary(roots, rel_path);
  if (!place) return std::unexpected(place.error());
  if (!place->exists || !place->info || place->info->kind != platform::EntryKind::file) {
    return std::unexpected("File not found");
  }
  // Opened once, where the resolution found it: every read below is of this file.
  auto file = place->target.folder.open_file(place->target.name);
  if (!file) return std::unexpected(file.error());

  std::string raw_name(path_file_name(place->text).value_or(""));
  std::string name = platform::is_valid_utf8(raw_name) ? raw_name : "";
  std::string_view ext = path_extension(raw_name);
  // Unicode lower-casing; no non-ASCII letter lowers into a table entry.
  Kind kind = kind_for_extension(!ext.empty() && platform::is_valid_utf8(ext) ? platform::utf8_lower(ext) : std::string());
  if (kind.kind.empty()) {
    auto head = read_prefix(*file, kProbeBytes);
    if (!head) return std::unexpected(head.error());
    kind = platform::is_valid_utf8(*head) ? Kind{"text", "text/plain"} : Kind{"binary", "application/octet-stream"};
    if (auto back = file->rewind(); !back) return std::unexpected(back.error());
  }

  if (kind.kind != "text") {
    auto whole = platform::read_within_limit(
        file->size(), kPreviewFileLimit, [&](char* into, std::size_t room) { return file->read(into, room); },
        [&] { return file->size(); });
    if (!whole) return std::unexpected(whole.error());
    if (whole->too_large) return std::unexpected("File too large to preview (" + std::to_string(whole->size) + " bytes)");
    return FileBytes{std::string(kind.kind), std::string(kind.mime), name, false, std::move(whole->bytes)};
  }
  const std::uint64_t limit = std::min(max_bytes, kTextPreviewLimit);
  auto text = read_prefix(*file, limit);
  if (!text) return std::unexpected(text.error());
  bool truncated = file->size() > limit;
  if (!platform::is_valid_utf8(*text)) *text = platform::utf8_sanitize(*text);
  return FileBytes{"text", std::string(kind.mime), name, truncated, std::move(*text)};
}

Json read_file_answer(FileBytes read) {
  if (read.kind != "text") {
    return Json{{"data_base64", base64_encode(read.bytes)}, {"kind", read.kind}, {"mime", read.mime}, {"name", read.name}};
  }
  // Written straight to its text, members in the order the JSON library
  // sorts them: the file's text is scanned a word at a time, not escaped
  // byte by byte as a value's writing does.
  std::string text;
  text.reserve(read.bytes.size() + read.bytes.size() / 8 + read.name.size() + 96);
  text += "{\"kind\":\"text\",\"mime\":";
  put_text_of(text, read.mime);
  text += ",\"name\":";
  put_text_of(text, read.name);
  text += ",\"text\":";
  put_text_of(text, read.bytes);
  text += read.truncated ? ",\"truncated\":true}" : ",\"truncated\":false}";
  return shell::prewritten_json(std::move(text));
}

Reply read_file(const Roots& roots, const std::string& rel_path, std::uint64_t max_bytes) {
  auto read = read_file_bytes(roots, rel_path, max_bytes);
  if (!read) return fail(read.error());
  return read_file_answer(std::move(*read));
}

Reply write_file(const Roots& roots, const std::string& rel_path, const std::string& data_base64, bool create_new) {
  auto place = resolve_place_in_primary(roots, rel_path);
  if (!place) return fail(place.error());
  auto spot = make_parents(*place);
  if (!spot) return fail(spot.error());
  auto bytes = base64_decode(data_base64);
  if (!bytes) return fail(bytes.error());
  // A new file takes the name as written, a link there included; a
  // replacement writes where the name leads.
  auto done = create_new ? create_content(place->exists ? place->entry : *spot, *bytes) : replace_content(*spot, *bytes);
  if (!done) return fail(done.error());
  return Json(nullptr);
}

Reply create_folder(const Roots& roots, const std::string& name, const std::optional<std::string>& parent,
                    bool create_new) {
  const std::string& root = roots.primary;
  std::string target = (parent && !parent->empty()) ? path_join(path_join(root, *parent), name) : path_join(root, name);
  trace("[create_folder] root=" + shell::plain_form(root) + " parent=" + shell::optional_form(parent) + " target=" + shell::plain_form(target));
  auto place = resolve_place(root, target);
  if (!place) return fail(place.error());
  // A new folder only: one the user already has is never taken over.
  const std::string taken = "\"" + platform::utf8_sanitize(name) + "\" already exists";
  if (create_new && place->exists) return fail(taken);
  if (create_new) {
    auto parent = make_parents(*place);
    if (!parent) return fail(parent.error());
    if (auto made = parent->folder.make_new_folder(parent->name); !made) {
      trace("[create_folder] error: " + shell::plain_form(made.error()));
      return fail(made.error() == platform::os_error_text(EEXIST) ? taken : made.error());
    }
    return Json(nullptr);
  }
  if (auto made = make_folders(*place); !made) {
    trace("[create_folder] error: " + shell::plain_form(made.error()));
    return fail(made.error());
  }
  return Json(nullptr);
}

Reply open_path(const Roots& roots, const std::string& rel_path, platform::Opener& opener) {
  auto place = resolve_place_in_primary(roots, rel_path);
  if (!place) return fail(place.error());
  // An existing path goes out as the real place the resolution reached:
  // the opener folds ".." by text, which after a link is not where the
  // resolution looked.
  std::string target = place->text;
  if (place->exists) {
    auto real = real_text(place->target);
    if (!real) return fail(real.error());
    target = std::move(*real);
  }
  if (auto opened = opener.open_path(target); !opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace velorin::workspace
