/*
 * Ties local folders to service groups through the "groups" and "pending_group_deletes" entries of
 * the saved state. Creating a group asks the service first, then renames the folder and binds it;
 * mapping writes a marker into the folder and takes it away from the other groups; applying
 * deletes sends the requests and then clears the entries that are done. In all three the state is
 * changed last, inside an update_state callback that works on the state it is handed, so a failed
 * request or folder operation ends the command with the state untouched.
 */
#include "collab/groups.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "collab/request_frame.h"
#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "shell/state.h"
#include "shell/trace.h"
#include "workspace/files.h"
#include "workspace/groups.h"
#include "workspace/path_text.h"
#include "workspace/resolve.h"

namespace velorin::collab {
namespace {

namespace fs = std::filesystem;

// Counts requests, not redirects: with three, two redirects can be followed to an answer, and a
// third one ends in the error after the loop.
constexpr int kCreateAttempts = 3;

// Redirects are handled by hand so that each hop repeats the same POST with its form, and so that
// the token is judged again for each new address.
std::expected<std::string, std::string> request_new_group(const shell::DesktopConfig& cfg, const std::string& name) {
  request::Client client(request::RedirectPolicy::Manual);
  request::Request request;
  request.method = request::Method::Post;
  request.url = stored_settings_base(cfg) + "/create_group";
  request.token = header_set_token(cfg);
  // create_group_for_folder has already refused a configuration without user_id, so the empty
  // default is not reached from there.
  request.body = request::FormBody{{{"name", name},
                                    {"category", "Other"},
                                    {"description", "Created from desktop by " + cfg.user_id.value_or("")},
                                    {"visibility", "private"}}};
  request.max_body = request::kSmallAnswerLimit;
  long last_status = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    shell::print_line("[create_group_for_folder] POST " + request::redact_url(request.url));
    request::SendResult reply = client.send(request);
    if (!reply) return std::unexpected(reply.error());
    if (auto page = request::unexpected_page(*reply)) return std::unexpected(*page);
    last_status = reply->status;
    if (reply->status >= 300 && reply->status <= 399) {
      auto location = request::usable_location(reply->headers);
      if (!location || location->empty()) {
        return std::unexpected("create_group redirect with no Location (" + request::redact_url(request.url) +
                               "): " + request::status_text(reply->status));
      }
      // The address as received, unresolved: a relative one fails to build.
      request.url = *location;
      // Once dropped, the token stays off for the remaining hops, even if a later redirect leads
      // back to the first host.
      if (!token_may_follow(reply->url, url::parse(*location))) request.token.reset();
      continue;
    }
    if (reply->status < 200 || reply->status > 299) {
      return std::unexpected("create_group failed: " + request::status_text(reply->status));
    }
    Json body = shell::parse_json_text(reply->body);
    // Malformed JSON shows up as a discarded value, which has to be ruled out before the value is
    // searched.
    if (body.is_discarded()) return std::unexpected(std::string("error decoding response body"));
    auto id = body.is_object() ? body.find("group_id") : body.end();
    // The id must be a JSON string: {"group_id": 42} is reported as missing, the same as an array
    // or an object without the key.
    if (!body.is_object() || id == body.end() || !id->is_string()) {
      return std::unexpected(std::string("group_id missing"));
    }
    return id->get<std::string>();
  }
  // Reached only when every attempt was redirected, since all other outcomes return inside the
  // loop. Three 307 answers give "create_group failed: Some(307)".
  return std::unexpected("create_group failed: Some(" + std::to_string(last_status) + ")");
}

// Used for both the old and the new folder with the same root and parent, so the rename changes
// only the last name. An empty parent counts as none.
std::string in_parent(const std::string& root, const std::optional<std::string>& parent, const std::string& name) {
  if (parent && !parent->empty()) return workspace::path_join(workspace::path_join(root, *parent), name);
  return workspace::path_join(root, name);
}

// A single folder is stored as a bare string and several as an array: one entry "/w/a" becomes
// "/w/a", not ["/w/a"]. An empty list would become [], so the caller erases such a group first.
Json stored_form(const std::vector<std::string>& folders) {
  return folders.size() == 1 ? Json(folders.front()) : Json(folders);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<void, std::string> check_group_id_for_path(std::string_view id) {
  auto refuse = [](const std::string& why) -> std::expected<void, std::string> {
    return std::unexpected("The service gave the new group an id that cannot be part of a folder name (" + why +
                           "); the folder keeps its name");
  };
  if (id.empty()) return refuse("it is empty");
  // The limit itself is allowed: 128 bytes pass, 129 are refused.
  if (id.size() > kGroupIdLimit) {
    return refuse("it is " + std::to_string(id.size()) + " bytes long, more than " + std::to_string(kGroupIdLimit));
  }
  // The ranges are spelled out so the result doesn't depend on the locale. Each byte of a
  // non-ASCII UTF-8 letter is above 127 and is therefore refused.
  for (unsigned char c : id) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!plain) return refuse("only letters, digits, \"-\" and \"_\" may be in it");
  }
  return {};
}

Reply create_group_for_folder(const std::string& name, const std::optional<std::string>& parent) {
  shell::DesktopConfig cfg = shell::load_config();
  // Comes before the request, so that no group is created on the service for a user who isn't
  // known.
  if (!cfg.user_id) return fail("Missing user_id");
  auto id = request_new_group(cfg, name);
  if (!id) return fail(id.error());
  // The id is about to become part of a folder name, so it is checked before any path is built
  // from it. The group already exists on the service when this refuses.
  if (auto plain = check_group_id_for_path(*id); !plain) {
    shell::print_line("[create_group_for_folder] " + plain.error());
    return fail(plain.error());
  }
  shell::print_line("[create_group_for_folder] created gid=" + *id);

  // The group exists from here on; a local failure leaves it unbound.
  if (auto valid = workspace::validate_entry_name(name); !valid) return fail(valid.error());
  workspace::Roots roots = workspace::roots_of(cfg);
  auto source = workspace::resolve_place(roots.primary, in_parent(roots.primary, parent, name));
  if (!source) return fail(source.error());
  // A root, or a folder holding one, keeps its name.
  auto from = workspace::entry_spot(*source);
  // A failed entry_spot passes this test on purpose of order: its error is given at the rename,
  // where a missing folder is reported ahead of it.
  if (from && workspace::takes_a_root(*from, roots.list)) return fail("Invalid path");
  std::string folder_name = workspace::group_folder_name(name, *id);
  auto dest = workspace::resolve_place(roots.primary, in_parent(roots.primary, parent, folder_name));
  if (!dest) return fail(dest.error());
  shell::print_line("[create_group_for_folder] rename " + shell::quoted_form(source->text) + " -> " + shell::quoted_form(dest->text));
  // "Created" means the folder carries the group's tag and is bound: a
  // folder that cannot be renamed is not bound to a name it does not have.
  // The rename acts where the two resolutions found the folders, so it
  // stays in the root, and binds only the folder that was checked: one
  // swapped for a link meanwhile goes back and nothing is bound.
  // A missing folder is told in the same words on every system.
  auto to = workspace::entry_spot(*dest);
  // The first condition that holds supplies the error, so the order decides what the user reads:
  // missing folder, then the source spot, then the destination spot. rename_folder runs only when
  // none of them applies.
  std::expected<void, std::string> renamed =
      !source->exists ? std::unexpected(platform::io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)))
      : !from         ? std::unexpected(from.error())
      : !to           ? std::unexpected(to.error())
                      : from->folder.rename_folder(from->name, to->folder, to->name);
  if (!renamed) {
    shell::print_line("[create_group_for_folder] rename failed: " + renamed.error());
    return fail(renamed.error());
  }

  // The path is going into JSON, which needs valid UTF-8, while a file name may hold other bytes.
  const std::string dest_text = platform::utf8_sanitize(dest->text);
  // The callback also returns success when it finds nothing it can bind to, so a good save alone
  // doesn't prove the binding; this flag does.
  bool bound = false;
  auto saved = shell::update_state([&](Json& state) -> std::expected<void, std::string> {
    if (!state.is_object()) return {};
    // A missing map is created, but one of another type is left as it is and ends in the "could
    // not be bound" error below.
    if (!state.contains("groups")) state["groups"] = Json::object();
    Json& groups = state["groups"];
    if (!groups.is_object()) return {};
    workspace::add_group_folder(groups, *id, dest_text);
    bound = true;
    return {};
  });
  // The folder already has its new name at this point and keeps it; only the binding is lacking.
  if (!saved) {
    shell::print_line("[create_group_for_folder] save failed: " + saved.error());
    return fail(saved.error());
  }
  if (!bound) return fail("The folder was renamed but could not be bound: state.json holds no map of groups");
  return Json(*id);
}

// The folder must exist and lie within a configured root. The marker in the folder is written
// before the state, so a failed marker leaves the bindings as they were.
Reply map_folder_to_group(const std::string& folder_path, const std::string& group_id,
                          const std::optional<std::string>& group_name) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string id(platform::trim_unicode(group_id));
  if (id.empty()) return fail("group_id is required");
  std::string folder(platform::trim_unicode(folder_path));
  std::error_code ec;
  if (!fs::is_directory(fs::status(platform::path_from_utf8(folder), ec)) || ec) return fail("Folder not found.");
  // Links and ".." are resolved so that the root check and the stored lists see one spelling of
  // the folder. If that fails, the trimmed text is used as it stands.
  fs::path canon = fs::canonical(platform::path_from_utf8(folder), ec);  // realpath(3)
  if (!ec) folder = platform::path_to_utf8(canon);
  auto [primary, root_list] = shell::normalize_root_paths(cfg.root_path, cfg.root_paths);
  auto found = workspace::find_place_for_path(folder, root_list);
  if (!found) return fail("Folder must be within a configured root.");
  // Written into the folder the check found, held open.
  auto bound = workspace::make_folders(found->second);
  if (!bound) return fail(bound.error());
  if (auto marked = workspace::write_group_marker(*bound, id, group_name); !marked) return fail(marked.error());

  const std::string text = platform::utf8_sanitize(folder);
  auto saved = shell::update_state([&](Json& state) -> std::expected<void, std::string> {
    if (!state.is_object()) return {};
    if (!state.contains("groups")) state["groups"] = Json::object();
    Json& groups = state["groups"];
    if (!groups.is_object()) return {};
    // Every other group is written back without the folder.
    for (auto it = groups.begin(); it != groups.end();) {
      // The target group's own entry is left alone, which keeps its other folders; the new one is
      // added after the loop.
      if (it.key() == id) {
        ++it;
        continue;
      }
      // With {"g1": ["/w/a", "/w/b"], "g2": "/w/a"} and "/w/a" being mapped to "g3", g1 becomes
      // "/w/b", g2 is erased, and g3 then receives "/w/a".
      auto rest = workspace::remove_path_from_list(shell::group_folder_list(*it), text);
      if (rest.empty()) {
        // erase hands back the next position, so the loop goes on without a step of its own;
        // advancing the old iterator would be invalid.
        it = groups.erase(it);
        continue;
      }
      *it = stored_form(rest);
      ++it;
    }
    workspace::add_group_folder(groups, id, text);
    return {};
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

Reply apply_pending_group_deletes() {
  Json pending = Json::array();
  {
    // The block ends the hold on the shared state before any request is sent; from here on only
    // the copied array is used.
    auto copy = shell::read_state();
    const Json* found = copy->member("pending_group_deletes");
    if (found != nullptr && found->is_array()) pending = *found;
  }
  shell::DesktopConfig cfg = shell::load_config();

  // The requests go out before the state is touched; the outcome is then
  // applied to a fresh copy, so entries the agent added meanwhile stay.
  std::size_t count = 0;
  // Two records of the outcome: ids to remove from the map of groups, and whole entries to remove
  // from the pending list.
  std::vector<std::string> deleted;
  std::vector<Json> settled;  // deleted or dropped entries
  for (const Json& entry : pending) {
    auto id = entry.is_object() ? entry.find("group_id") : entry.end();
    // An entry without a usable id, such as {"group_id": ""} or a bare number, can't be turned
    // into a request. It is dropped from the list but not counted as a deletion.
    if (!entry.is_object() || id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      settled.push_back(entry);
      continue;
    }
    request::Client client(request::RedirectPolicy::ClientDefault);
    request::Request request;
    request.method = request::Method::Delete;
    request.url = stored_settings_base(cfg) + "/delete_group";
    request.query = {{"group_id", id->get<std::string>()}};
    request.token = request_header_token(cfg);
    request.max_body = request::kSmallAnswerLimit;
    auto status = status_result(client.send(request));
    // Leaves before update_state, so the pending list stays as it was and the next run starts from
    // it.
    if (!status) return fail(status.error());
    // A refused entry is not settled: after a 500 it stays in the list for a later run.
    if (!is_success(*status)) continue;
    ++count;
    deleted.push_back(id->get<std::string>());
    settled.push_back(entry);
  }

  auto saved = shell::update_state([&](Json& fresh) -> std::expected<void, std::string> {
    if (!fresh.is_object()) return {};
    if (auto groups = fresh.find("groups"); groups != fresh.end() && groups->is_object()) {
      // Erasing a key that isn't there does nothing, so a group that was never bound locally is no
      // special case.
      for (const auto& id : deleted) groups->erase(id);
    }
    Json kept = Json::array();
    if (auto it = fresh.find("pending_group_deletes"); it != fresh.end() && it->is_array()) {
      // A working copy, used up one match at a time: if one settled entry appears twice in the
      // fresh list, one goes and the other is kept.
      std::vector<Json> left = settled;
      for (auto& entry : *it) {
        // Whole entries are compared, not ids, so an entry for the same group that differs in
        // another field is kept.
        auto match = std::find(left.begin(), left.end(), entry);
        if (match != left.end()) {
          left.erase(match);
          continue;
        }
        kept.push_back(std::move(entry));
      }
    }
    if (kept.empty()) {
      fresh.erase("pending_group_deletes");
    } else {
      fresh["pending_group_deletes"] = std::move(kept);
    }
    return {};
  });
  if (!saved) return fail(saved.error());
  // Counts only deletions the service confirmed. Of three entries, one malformed, one refused and
  // one deleted, the answer is 1 although two were settled.
  return Json(count);
}

}  // namespace velorin::collab
