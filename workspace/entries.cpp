#include "workspace/entries.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "shell/state.h"
#include "shell/trace.h"
#include "workspace/files.h"
#include "workspace/groups.h"
#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::workspace {
namespace {

namespace fs = std::filesystem;

const char* const kInvalidPath = "Invalid path";

// A resolved entry taken apart: its text up to the last name, and that name.
struct EntryPath {
  std::string path;  // as resolved, without trailing separators
  std::string parent;
  std::string name;
};

// None for a path whose last part is no name ("a/..", "/"): no command
// renames, moves or removes those. Roots are told by takes_a_root.
std::optional<EntryPath> entry_path(const std::string& resolved) {
  auto parts = path_parts(resolved);
  if (parts.empty() || parts.back().kind != PathPart::Kind::Name) return std::nullopt;
  const PathPart& last = parts.back();
  std::size_t start = last.end - last.text.size();
  std::string parent = resolved.substr(0, start);
  while (parent.size() > 1 && parent.ends_with('/')) parent.pop_back();
  // Trailing separators dropped: "Notes/" keeps the records and the group of "Notes".
  return EntryPath{resolved.substr(0, last.end), parent, std::string(last.text)};
}

// The entry, links followed, is a folder.
bool is_folder(const Place& place) {
  return place.exists && place.info && place.info->kind == platform::EntryKind::folder;
}

bool same_parts(const std::string& a, const std::string& b) {
  auto x = path_parts(a);
  auto y = path_parts(b);
  return x == y;
}

// After the rename or move, which stands whatever happens here: the record
// of `from` (and, for a folder, of every key below it after a separator)
// moves to the same key under `to`; on Linux only "/" separates, so a key
// going on with "\" names a sibling. A state file that cannot be read or
// parsed is left as it is (never replaced by a default document): the
// command still succeeds, and the log says so.
Reply keep_state_in_line(std::string_view command, const std::string& old_text, const std::string& new_text,
                         bool folder) {
  shell::RecordRekey rekey;
  rekey.new_key = [&](std::string_view key) -> std::optional<std::string> {
    if (key == old_text) return new_text;
    if (folder && path_text_at_or_below(key, old_text)) return new_text + std::string(key.substr(old_text.size()));
    return std::nullopt;
  };
  if (folder) rekey.change_groups = [&](Json& groups) { return replace_group_folder(groups, old_text, new_text); };
  auto written = rekey_state_records(rekey);
  if (!written && written.error().unusable) {
    shell::print_line("[" + std::string(command) + "] records not moved: " + written.error().text);
    return Json(nullptr);
  }
  if (!written) return fail(written.error().text);
  return Json(nullptr);
}

constexpr const char* kOtherFileSystem =
    "The destination is on another disk or file system mounted inside the root; nothing was moved";

// Never over an existing entry: the kernel checks and renames in one step,
// so a file that appears at the target meanwhile is kept too (EEXIST's text).
// An entry renamed onto itself is left as it is.
Reply rename_onto(std::string_view command, const Place& source, const std::string& source_text, const platform::Spot& to,
                  const std::string& target) {
  if (same_parts(source_text, target)) return Json(nullptr);
  auto from = entry_spot(source);
  if (!from) return fail(from.error());
  // A folder's records (a group's binding among them) follow it: only the
  // folder that was checked may take the new name.
  auto moved = is_folder(source) ? from->folder.rename_folder(from->name, to.folder, to.name)
                                 : from->folder.rename(from->name, to.folder, to.name, false);
  if (!moved) {
    // A rename cannot cross into another file system (a disk or share
    // mounted inside the root); the words say so rather than the kernel's.
    if (moved.error() == platform::os_error_text(EXDEV)) return fail(kOtherFileSystem);
    return fail(moved.error());
  }
  return keep_state_in_line(command, platform::utf8_sanitize(source_text), platform::utf8_sanitize(target),
                            is_folder(source));
}

// The tag of a folder directly in the primary root named "... [tag]".
std::optional<std::string> top_level_group_tag(const EntryPath& entry, const Place& place, const std::string& root) {
  if (!is_folder(place) || !same_parts(entry.parent, root)) return std::nullopt;
  if (!platform::is_valid_utf8(entry.name) || !entry.name.ends_with(']')) return std::nullopt;
  return parse_group_tag(entry.name);
}

std::expected<void, std::string> delete_group_on_service(const shell::DesktopConfig& cfg, const std::string& tag) {
  request::Request request;
  request.method = request::Method::Delete;
  request.url = request::endpoint_url(cfg.base_url, "/delete_group");
  request.query = {{"group_id", tag}};  // one encoded value: a tag cannot add a pair
  if (cfg.auth_token) request.token = request::AuthToken{*cfg.auth_token, request::TokenForm::Builder};
  auto reply = request::send_request(request::RedirectPolicy::ClientDefault, request, "delete_group");
  if (!reply) return std::unexpected(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected("Failed to delete group " + tag + ": " + request::status_text(reply->status));
  }
  return {};
}

// Removes the entry itself: a link goes, never its target, and a folder's
// removal never follows the links inside it.
std::expected<void, std::string> remove_entry(const Place& place) {
  auto spot = entry_spot(place);
  if (!spot) return std::unexpected(spot.error());
  auto own = spot->folder.look(spot->name);
  if (!own) return std::unexpected(platform::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  if (own->kind == platform::EntryKind::folder) return spot->folder.remove_tree(spot->name);
  return spot->folder.remove(spot->name);
}

// Mid-line text of a trace: control characters escaped as quoted_form does.
std::string trace_text(std::string_view text) {
  std::string quoted = shell::quoted_form(text);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

Reply rename_entry(const shell::DesktopConfig& cfg, const std::string& rel_path, const std::string& new_name) {
  Roots roots = roots_of(cfg);
  if (auto valid = validate_entry_name(new_name); !valid) return fail(valid.error());
  auto source = resolve_place_in_primary(roots, rel_path);
  if (!source) return fail(source.error());
  auto entry = entry_path(source->text);
  if (!entry) return fail(kInvalidPath);
  // Neither a root nor what holds one is renamed, nor renamed over.
  auto from = entry_spot(*source);
  if (from && takes_a_root(*from, roots.list)) return fail(kInvalidPath);
  auto target = resolve_place(roots.primary, path_join(entry->parent, new_name));
  if (!target) return fail(target.error());
  auto to = entry_spot(*target);
  if (!to) return fail(to.error());
  if (takes_a_root(*to, roots.list)) return fail(kInvalidPath);
  return rename_onto("rename_entry", *source, entry->path, *to, target->text);
}

Reply move_entry(const shell::DesktopConfig& cfg, const std::string& rel_src, const std::string& rel_dst_dir) {
  Roots roots = roots_of(cfg);
  auto source = resolve_place_in_primary(roots, rel_src);
  if (!source) return fail(source.error());
  auto dest = resolve_place_in_primary(roots, rel_dst_dir);
  if (!dest) return fail(dest.error());
  if (!is_folder(*dest)) return fail("Destination is not a directory");
  auto name = path_file_name(source->text);
  if (!name) return fail("Invalid source");
  auto entry = entry_path(source->text);
  if (!entry) return fail(kInvalidPath);
  auto into = folder_at(dest->target);
  if (!into) return fail(into.error());
  const platform::Spot to{*into, entry->name};
  auto from = entry_spot(*source);
  if ((from && takes_a_root(*from, roots.list)) || takes_a_root(to, roots.list)) return fail(kInvalidPath);
  return rename_onto("move_entry", *source, entry->path, to, path_join(dest->text, entry->name));
}

Reply delete_entry(const shell::DesktopConfig& cfg, const std::string& rel_path) {
  shell::print_line("[delete_entry] rel_path=" + trace_text(rel_path));
  Roots roots = roots_of(cfg);
  auto resolved = resolve_place_in_primary(roots, rel_path);
  if (!resolved) return fail(resolved.error());
  auto entry = entry_path(resolved->text);
  if (!entry) return fail(kInvalidPath);
  // Before the service is asked: a refused path changes nothing anywhere.
  auto spot = entry_spot(*resolved);
  if (spot && takes_a_root(*spot, roots.list)) return fail(kInvalidPath);

  if (auto tag = top_level_group_tag(*entry, *resolved, roots.primary)) {
    if (auto deleted = delete_group_on_service(cfg, *tag); !deleted) return fail(deleted.error());
  }
  bool folder = is_folder(*resolved);
  if (auto removed = remove_entry(*resolved); !removed) return fail(removed.error());

  const std::string p = platform::utf8_sanitize(entry->path);
  auto written = shell::update_state([&](Json& state) -> std::expected<shell::StateEdit, std::string> {
    if (!state.is_object()) return shell::StateEdit::Unchanged;
    bool changed = false;
    if (auto files = state.find("files"); files != state.end() && files->is_object()) {
      for (auto it = files->begin(); it != files->end();) {
        if (path_text_at_or_below(it.key(), p)) {
          it = files->erase(it);
          changed = true;
        } else {
          ++it;
        }
      }
    }
    if (folder) {
      if (auto groups = state.find("groups"); groups != state.end() && groups->is_object()) {
        changed |= remove_group_folder(*groups, p);
      }
    }
    return changed ? shell::StateEdit::Changed : shell::StateEdit::Unchanged;
  });
  // The removal is done; a state file that cannot be written keeps its content.
  if (!written) shell::print_line("[delete_entry] state not saved: " + trace_text(written.error()));
  return Json(nullptr);
}

}  // namespace velorin::workspace
