#include "workspace/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/opener.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "shell/config.h"
#include "shell/trace.h"
#include "workspace/base64.h"
#include "workspace/path_text.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

constexpr std::size_t kProbeBytes = 8192;

void trace(const std::string& line) { std::cout << (line + "\n") << std::flush; }

// errno values are the C library's on every system (Windows' own codes
// are other numbers).
std::string errno_text(int code) { return io_error_text(std::error_code(code, std::generic_category())); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// At most `limit` bytes from the start of a file.
std::expected<std::string, std::string> read_prefix(const std::string& path, std::uint64_t limit) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_for_reading(path_from_utf8(path)));
  if (!file) return std::unexpected(errno_text(errno != 0 ? errno : EIO));
  std::string out;
  std::array<char, 65536> chunk;
  while (out.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - out.size()));
    std::size_t got = std::fread(chunk.data(), 1, want, file.get());
    out.append(chunk.data(), got);
    if (got < want) {
      if (std::ferror(file.get())) return std::unexpected(errno_text(errno != 0 ? errno : EIO));
      break;
    }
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
std::string temp_sibling(const fs::path& target) {
  std::string name = path_to_utf8(target.filename());
  if (name.size() > 180) name.resize(180);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::random_device rd;
  std::string temp = "." + name + "." + std::to_string(platform::process_id()) + "." + std::to_string(nanos) + "." +
                     std::to_string(rd()) + ".tmp";
  return path_to_utf8(target.parent_path() / path_from_utf8(temp));
}

// A new file at `target`, complete or not at all; an entry of that name,
// a link included, is never replaced (EEXIST's text).
std::expected<void, std::string> create_content(const std::string& target, std::string_view bytes) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path_from_utf8(target), ec))) return std::unexpected(errno_text(EEXIST));
  std::string temp = temp_sibling(path_from_utf8(target));
  if (auto written = platform::write_new_file(path_from_utf8(temp), bytes, 0666); !written) {
    std::error_code ignored;
    fs::remove(path_from_utf8(temp), ignored);
    return written;
  }
  // The check above is only the common case: this rename decides.
  if (auto moved = platform::rename_no_replace(temp, target); !moved) {
    std::error_code ignored;
    fs::remove(path_from_utf8(temp), ignored);
    return moved;
  }
  return {};
}

// Replaces the content of `target` in one step. A link inside the root is
// written through (its target was confined by the resolution); a folder,
// the root included, is never replaced.
std::expected<void, std::string> replace_content(const std::string& target, std::string_view bytes) {
  std::error_code ec;
  fs::path real = path_from_utf8(target);
  if (fs::is_symlink(fs::symlink_status(real, ec))) {
    real = fs::canonical(real, ec);
    if (ec) return std::unexpected(io_error_text(ec));
  }
  fs::file_status st = fs::status(real, ec);
  if (!ec && fs::is_directory(st)) return std::unexpected(errno_text(EISDIR));
  const fs::path temp = path_from_utf8(temp_sibling(real));
  if (auto written = platform::write_new_file(temp, bytes, 0666); !written) {
    std::error_code ignored;  // a half-written temporary would be synced as a file of its own
    fs::remove(temp, ignored);
    return written;
  }
  if (!ec && fs::is_regular_file(st)) {
    std::error_code ignored;  // keeping the old mode is a courtesy, not a condition
    fs::permissions(temp, st.permissions(), ignored);
  }
  auto moved = platform::replace_file(temp, real);
  if (!moved) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(moved.error());
  }
  // The new bytes are in place; only their durability across a power cut is in doubt.
  if (moved->unsynced) trace("[write_file] folder not synced after the write: " + *moved->unsynced);
  return {};
}

}  // namespace

Roots roots_of(const DesktopConfig& cfg) {
  Roots roots{cfg.root_path, cfg.root_paths};
  if (roots.list.empty()) roots.list.push_back(roots.primary);
  if (roots.primary.empty()) roots.primary = roots.list.front();
  return roots;
}

Reply list_dir(const Roots& roots, const std::optional<std::string>& path, const std::optional<std::string>& root_path) {
  auto root = choose_root(roots, root_path);
  if (!root) return fail(root.error());
  std::string folder = (!path || path->empty()) ? *root : path_join(*root, *path);
  auto resolved = resolve_in_root(*root, folder);
  if (!resolved) return fail(resolved.error());

  Json items = Json::array();
  std::error_code ec;
  const fs::path folder_path = path_from_utf8(*resolved);
  if (fs::is_directory(fs::status(folder_path, ec)) && !ec) {
    fs::directory_iterator it(folder_path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      fs::file_status st = it->symlink_status(ec);
      if (ec) break;
      std::string name = path_to_utf8(it->path().filename());
      std::uint64_t size = 0;
      if (fs::is_regular_file(st)) {
        size = it->file_size(ec);
        if (ec) break;
      }
      std::string full = path_join(*resolved, name);
      std::string_view rel = path_after(full, *root).value_or(std::string_view(full));
      while (rel.starts_with('/')) rel.remove_prefix(1);
      items.push_back(Json{{"is_dir", fs::is_directory(st)},
                           {"name", platform::utf8_sanitize(name)},
                           {"rel", platform::utf8_sanitize(rel)},
                           {"size", size}});
    }
    if (ec) return fail(io_error_text(ec));
  }
  return Json{{"items", std::move(items)}, {"path", platform::utf8_sanitize(*resolved)}, {"root", platform::utf8_sanitize(*root)}};
}

Reply read_file(const Roots& roots, const std::string& rel_path, std::uint64_t max_bytes) {
  auto resolved = resolve_in_primary(roots, rel_path);
  if (!resolved) return fail(resolved.error());
  std::error_code ec;
  const fs::path file_path = path_from_utf8(*resolved);
  if (!fs::is_regular_file(fs::status(file_path, ec)) || ec) return fail("File not found");

  std::string raw_name(path_file_name(*resolved).value_or(""));
  std::string name = platform::is_valid_utf8(raw_name) ? raw_name : "";
  std::string_view ext = path_extension(raw_name);
  // Unicode lower-casing; no non-ASCII letter lowers into a table entry.
  Kind kind = kind_for_extension(!ext.empty() && platform::is_valid_utf8(ext) ? platform::utf8_lower(ext) : std::string());
  if (kind.kind.empty()) {
    auto head = read_prefix(*resolved, kProbeBytes);
    if (!head) return fail(head.error());
    kind = platform::is_valid_utf8(*head) ? Kind{"text", "text/plain"} : Kind{"binary", "application/octet-stream"};
  }

  if (kind.kind != "text") {
    auto whole = platform::read_bounded_file(*resolved, kPreviewFileLimit);
    if (!whole) return fail(whole.error());
    if (whole->too_large) return fail("File too large to preview (" + std::to_string(whole->size) + " bytes)");
    return Json{{"data_base64", base64_encode(whole->bytes)},
                {"kind", std::string(kind.kind)},
                {"mime", std::string(kind.mime)},
                {"name", name}};
  }
  const std::uint64_t limit = std::min(max_bytes, kTextPreviewLimit);
  auto text = read_prefix(*resolved, limit);
  if (!text) return fail(text.error());
  std::uint64_t size_now = fs::file_size(file_path, ec);
  bool truncated = !ec && size_now > limit;
  return Json{{"kind", "text"},
              {"mime", std::string(kind.mime)},
              {"name", name},
              {"text", platform::utf8_sanitize(*text)},
              {"truncated", truncated}};
}

Reply write_file(const Roots& roots, const std::string& rel_path, const std::string& data_base64, bool create_new) {
  auto resolved = resolve_in_primary(roots, rel_path);
  if (!resolved) return fail(resolved.error());
  fs::path parent = path_from_utf8(*resolved).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(io_error_text(ec));
  }
  auto bytes = base64_decode(data_base64);
  if (!bytes) return fail(bytes.error());
  auto done = create_new ? create_content(*resolved, *bytes) : replace_content(*resolved, *bytes);
  if (!done) return fail(done.error());
  return Json(nullptr);
}

Reply create_folder(const Roots& roots, const std::string& name, const std::optional<std::string>& parent) {
  const std::string& root = roots.primary;
  std::string target = (parent && !parent->empty()) ? path_join(path_join(root, *parent), name) : path_join(root, name);
  trace("[create_folder] root=" + root + " parent=" + optional_form(parent) + " target=" + target);
  auto resolved = resolve_in_root(root, target);
  if (!resolved) return fail(resolved.error());
  std::error_code ec;
  fs::create_directories(path_from_utf8(*resolved), ec);
  if (ec) {
    std::string text = io_error_text(ec);
    trace("[create_folder] error: " + text);
    return fail(text);
  }
  return Json(nullptr);
}

Reply open_path(const Roots& roots, const std::string& rel_path, platform::Opener& opener) {
  auto resolved = resolve_in_primary(roots, rel_path);
  if (!resolved) return fail(resolved.error());
  // An existing path goes out canonical: the opener folds ".." by text,
  // which after a link is not where the resolution looked.
  std::string target = *resolved;
  std::error_code ec;
  fs::path canon = fs::canonical(path_from_utf8(target), ec);
  if (!ec) target = path_to_utf8(canon);
  if (auto opened = opener.open_path(target); !opened) return fail(opened.error());
  return Json(nullptr);
}

}  // namespace velorin::workspace
