/*
 * Wipes the app's local data and, on request, the user's data on the service. reset_user_data runs
 * the steps in a fixed order: stop the watch agent, load the old settings and state, clean up
 * remotely, remove group markers from the workspace folders, and only then replace the local
 * files. The old settings hold the token, user id and base that the remote step needs, so they are
 * read before anything is removed. One Report is passed by reference through the steps; a failed
 * step is noted there and the later steps still run.
 */
#include "service/reset_data.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/path_utf8.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "shell/state.h"
#include "shell/sync_proc.h"
#include "url/api_base.h"
#include "workspace/groups.h"

namespace velorin::service {

using request::AuthToken;
using request::Body;
using request::Client;
using request::Method;
using request::QueryPairs;
using request::RedirectPolicy;
using request::Request;
using request::SendResult;
using request::ServiceReply;
using request::TokenForm;
using request::api_error_message;
using request::endpoint_url;
using request::json_fault_text;
using request::kListAnswerLimit;
using request::kSmallAnswerLimit;
using request::send_following_redirects;
using request::status_text;
using request::unexpected_page;
namespace {

namespace fs = std::filesystem;

constexpr unsigned kDataDirMode = 0700;

// Errors mark a requested result that did not come about, such as a failed account deletion or
// unwritten settings; warnings mark leftovers the reset works around. The remote counters go up
// only after a success status, so they count confirmed results.
struct Report {
  bool local_reset = false;
  bool remote_requested = false;
  bool remote_cleanup_attempted = false;
  bool account_deleted = false;
  std::uint64_t documents_deleted = 0;
  std::uint64_t groups_deleted = 0;
  std::uint64_t memberships_removed = 0;
  std::size_t group_meta_files_removed = 0;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;

  Json answer() const {
    shell::OrderedJson out;
    out["local_reset"] = local_reset;
    out["remote_requested"] = remote_requested;
    out["remote_cleanup_attempted"] = remote_cleanup_attempted;
    out["account_deleted"] = account_deleted;
    out["documents_deleted"] = documents_deleted;
    out["groups_deleted"] = groups_deleted;
    out["memberships_removed"] = memberships_removed;
    out["group_meta_files_removed"] = static_cast<std::uint64_t>(group_meta_files_removed);
    out["warnings"] = warnings;
    out["errors"] = errors;
    // Warnings can carry bytes from service replies. With the `replace` handler invalid UTF-8
    // becomes U+FFFD; the default handler would throw and the whole report would be lost.
    return shell::prewritten_json(out.dump(-1, ' ', false, shell::OrderedJson::error_handler_t::replace));
  }
};

bool is_success(long status) { return status >= 200 && status <= 299; }

bool blank(std::string_view text) { return platform::trim_unicode(text).empty(); }

// A non-negative integer JSON number (450.0 is a float and does not count).
std::optional<std::uint64_t> count_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Covers non-negative values held in a signed integer. 450 gives 450, while -1, "450" and null
  // give nothing.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// The clean-up's requests: one Manual client, one token, one base.
class Cleanup {
 public:
  Cleanup(std::string base, const std::string& token) : base_(std::move(base)), token_(token) {}

  // A success that is a web page (a captive portal's) did not reach the
  // service: it counts as a failed request, never as a deletion.
  SendResult send(Method method, const char* path, QueryPairs query, Body body, const char* label,
                  std::size_t max_body = kSmallAnswerLimit) {
    Request request;
    request.method = method;
    request.url = endpoint_url(base_, path);
    request.query = std::move(query);
    request.body = std::move(body);
    request.token = AuthToken{token_, TokenForm::Checked};
    request.max_body = max_body;
    SendResult reply = send_following_redirects(client_, request, label);
    if (reply) {
      if (auto page = unexpected_page(*reply)) return std::unexpected(*page);
    }
    return reply;
  }

 private:
  std::string base_;
  std::string token_;
  Client client_{RedirectPolicy::Manual};
};

// Starts in the middle of a bracket: callers write " (" first, which gives " (404 Not Found):
// detail".
std::string failure_detail(const ServiceReply& reply) {
  return status_text(reply.status) + "): " + api_error_message(reply.body);
}

struct Listing {
  const char* path;
  const char* label;
  std::uint64_t page_size;
  QueryPairs fixed;
  const char* failed;    // "Failed to list ..."
  const char* unparsed;  // "Could not parse ..."
};

// The paging rule: `take` reads one page's reply and answers whether the
// page held a non-empty list.
void list_pages(Cleanup& cleanup, const Listing& listing, Report& report,
                const std::function<bool(const Json&)>& take) {
  std::uint64_t total = std::numeric_limits<std::uint64_t>::max();
  // Pages count from 1, and the huge starting total lets the first one through. With a page size
  // of 200 and a total of 450, pages 1, 2 and 3 start at 0, 200 and 400 and are read; page 4 would
  // start at 600, so the loop ends.
  for (std::uint64_t page = 1; (page - 1) * listing.page_size < total; ++page) {
    QueryPairs query = listing.fixed;
    query.emplace_back("page", std::to_string(page));
    query.emplace_back("page_size", std::to_string(listing.page_size));
    SendResult reply =
        cleanup.send(Method::Get, listing.path, std::move(query), std::monostate{}, listing.label, kListAnswerLimit);
    if (!reply) {
      // A failed page ends the listing with a warning, but what earlier pages gave stays with the
      // caller and is still cleaned up.
      report.warnings.push_back(std::string(listing.failed) + ": " + reply.error());
      return;
    }
    if (!is_success(reply->status)) {
      report.warnings.push_back(std::string(listing.failed) + " (" + failure_detail(*reply));
      return;
    }
    Json value = shell::parse_json_text(reply->body);
    if (value.is_discarded()) {
      report.warnings.push_back(std::string(listing.unparsed) + ": " + json_fault_text(reply->body));
      return;
    }
    std::optional<std::uint64_t> count;
    if (value.is_object()) {
      // Without a usable total_count the page in hand is still taken, and the listing stops after
      // it.
      if (auto it = value.find("total_count"); it != value.end()) count = count_of(*it);
    }
    // An empty page ends the loop even when total_count promises more, so an overstated total
    // cannot keep it running through empty pages.
    if (!take(value)) return;
    if (!count || *count == 0) return;
    total = *count;
  }
}

// The array under `key`, when the reply is an object holding one.
const Json* array_member(const Json& reply, const char* key) {
  // The returned pointer reaches into `reply` and is good only as long as that value lives.
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

void delete_documents(Cleanup& cleanup, const std::string& user_id, Report& report) {
  // The ids are gathered over all pages before the first deletion. Deleting while paging would
  // shift the remaining documents onto earlier pages, and some would be skipped.
  std::vector<std::string> ids;
  Listing listing{"/load_user_files", "Load user files", 200, {{"connection_id", user_id}},
                  "Failed to list remote documents", "Could not parse remote document list"};
  list_pages(cleanup, listing, report, [&](const Json& reply) {
    // A `files` key decides the choice even when it holds no array; `documents` is looked at only
    // when `files` is absent.
    const bool has_files = reply.is_object() && reply.contains("files");
    const Json* list = array_member(reply, has_files ? "files" : "documents");
    if (list == nullptr || list->empty()) return false;
    for (const Json& item : *list) {
      // Entries without a usable id are passed over, yet the page still counts as non-empty and
      // paging goes on.
      if (!item.is_object()) continue;
      auto id = item.find(item.contains("document_id") ? "document_id" : "doc_id");
      if (id == item.end() || !id->is_string() || blank(id->get_ref<const std::string&>())) continue;
      ids.emplace_back(platform::trim_unicode(id->get_ref<const std::string&>()));
    }
    return true;
  });

  // Ids were trimmed above, so "a" and " a" meet here as one. A repeat, for example from a list
  // that moved between two page reads, is neither requested nor counted twice.
  std::set<std::string> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    SendResult reply = cleanup.send(Method::Get, "/delete_doc", {{"doc_id", id}}, std::monostate{}, "Delete document");
    if (!reply) {
      report.warnings.push_back("Failed to delete document " + id + ": " + reply.error());
    } else if (is_success(reply->status)) {
      ++report.documents_deleted;
    } else {
      report.warnings.push_back("Failed to delete document " + id + " (" + failure_detail(*reply));
    }
  }
}

struct GroupEntry {
  std::string id;
  std::string name;
  // Absent when user_count is missing or not a non-negative integer; such a group is never
  // deleted, only left.
  std::optional<std::uint64_t> members;
};

void clean_up_groups(Cleanup& cleanup, const std::string& user_id, Report& report) {
  std::vector<GroupEntry> entries;
  Listing listing{"/load_groups", "Load groups", 250, {{"user_id", user_id}, {"own_groups_only", "true"}},
                  "Failed to list groups for cleanup", "Could not parse group list"};
  list_pages(cleanup, listing, report, [&](const Json& reply) {
    const Json* list = array_member(reply, "groups");
    if (list == nullptr || list->empty()) return false;
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      auto id = item.find("group_id");
      if (id == item.end() || !id->is_string() || blank(id->get_ref<const std::string&>())) continue;
      GroupEntry entry;
      entry.id = std::string(platform::trim_unicode(id->get_ref<const std::string&>()));
      auto name = item.find("name");
      entry.name = name != item.end() && name->is_string() ? name->get<std::string>() : entry.id;
      if (auto count = item.find("user_count"); count != item.end()) entry.members = count_of(*count);
      entries.push_back(std::move(entry));
    }
    return true;
  });

  std::set<std::string> seen;
  for (const GroupEntry& group : entries) {
    if (!seen.insert(group.id).second) continue;
    const std::string who = "'" + group.name + "' (" + group.id + ")";
    // Deletion is tried only when the count is known and is 0 or 1, so that no other member loses
    // the group. With 2 members, or an unknown count, the code goes straight to leaving.
    if (group.members && *group.members < 2) {
      SendResult reply =
          cleanup.send(Method::Delete, "/delete_group", {{"group_id", group.id}}, std::monostate{}, "Delete group");
      if (reply && is_success(reply->status)) {
        ++report.groups_deleted;
        continue;
      }
      // The code goes on to leave the group after this, so the warning stays in the report even if
      // leaving then works.
      report.warnings.push_back("Could not delete group " + who +
                                (reply ? " (" + failure_detail(*reply) : ": " + reply.error()));
    }
    SendResult left = cleanup.send(Method::Post, "/groups/leave", {}, Json{{"group_id", group.id}}, "Leave group");
    if (left && is_success(left->status)) {
      ++report.memberships_removed;
      continue;
    }
    // Kept for the final warning only: when the fallback below succeeds, the failed leave is not
    // reported.
    const std::string leave_failure =
        left ? status_text(left->status) + ": " + api_error_message(left->body) : left.error();
    SendResult removed = cleanup.send(Method::Post, "/admin/remove_member", {},
                                      Json{{"group_id", group.id}, {"user_id", user_id}}, "Remove member");
    if (removed && is_success(removed->status)) {
      ++report.memberships_removed;
    } else if (removed) {
      report.warnings.push_back("Could not remove your membership from group " + who + " (leave=" + leave_failure +
                                ", fallback=" + status_text(removed->status) + "): " +
                                api_error_message(removed->body));
    } else {
      report.warnings.push_back("Could not remove your membership from group " + who + " (leave=" + leave_failure +
                                ", fallback=request_error): " + removed.error());
    }
  }
}

// The session token belongs to the account removed here, so the document and group steps, which
// send the same token, have to come before it.
void delete_account(Cleanup& cleanup, Report& report) {
  SendResult reply = cleanup.send(Method::Get, "/delete_user", {}, std::monostate{}, "Delete account");
  if (!reply) {
    report.errors.push_back("Account deletion failed: " + reply.error());
  } else if (is_success(reply->status)) {
    report.account_deleted = true;
  } else {
    report.errors.push_back("Account deletion failed (" + failure_detail(*reply));
  }
}

// Takes the watch-mode agent out of its slot and kills it; then waits for
// it, outside the lock, so it can neither write state.json after the reset
// nor stay a zombie.
void stop_watch_agent(shell::SyncProc& sync) {
  // The local pointer keeps the process object alive once the slot is empty, so the wait needs no
  // lock. The results of terminate and wait are dropped because the reset goes on either way.
  std::shared_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(sync.mutex);
    child = std::move(sync.child);
    sync.child.reset();
    if (child) (void)child->terminate();
  }
  if (child) (void)child->wait();
}

std::string path_text(const fs::path& path) { return platform::utf8_sanitize(platform::path_to_utf8(path)); }

// The running program's single-instance lock may live in the data folder;
// removed, it would let a later launch run beside us.
bool holds_instance_lock(const fs::path& dir, const fs::file_status& status) {
  // The status comes from symlink_status, so a link to a folder is not a directory here; the
  // caller then removes the link itself, which leaves a lock in its target alone.
  if (!fs::is_directory(status)) return false;
  std::error_code ec;
  return std::ranges::any_of(platform::kInstanceEntries, [&](std::string_view name) {
    return fs::exists(fs::symlink_status(dir / platform::path_from_utf8(name), ec));
  });
}

// Everything but the lock goes; the folder is then as a fresh one.
void empty_but_instance_lock(const fs::path& dir, std::error_code& ec) {
  // Paths are collected before anything is removed, because it is unspecified whether a directory
  // iterator sees entries that go away while it runs.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (std::ranges::find(platform::kInstanceEntries, name) == std::end(platform::kInstanceEntries)) {
      doomed.push_back(it->path());
    }
  }
  for (const fs::path& entry : doomed) {
    // Each removal gets its own code: remove_all clears the one it is given on success, which
    // would wipe an earlier error. The first error is kept and the remaining entries are still
    // tried.
    std::error_code removed;
    fs::remove_all(entry, removed);
    if (removed && !ec) ec = removed;
  }
  // The kept folder is not created anew, so its mode is set here to the same 0700 that a fresh one
  // gets. A failure is ignored.
  std::error_code chmod;
  fs::permissions(dir, fs::perms::owner_all, chmod);
}

void reset_local_data(const shell::DesktopConfig& old_cfg, Report& report) {
  // With the keychain off the store holds nothing of ours to delete.
  if (old_cfg.use_keychain && !blank(old_cfg.base_url)) shell::clear_stored_token(old_cfg.base_url);
  // Remote steps may have left errors already. Comparing with this count ties local_reset to local
  // failures alone: one remote error and no local one gives 1 == 1, which is true.
  const std::size_t errors_before = report.errors.size();
  const fs::path dir = shell::data_dir();

  shell::DesktopConfig fresh = shell::default_config();
  // The service base and the keychain choice are the only settings carried over; a blank old base
  // leaves the default one.
  std::string old_base = url::normalize_api_base(old_cfg.base_url);
  if (!old_base.empty()) fresh.base_url = old_base;
  fresh.use_keychain = old_cfg.use_keychain;

  // A settings save or a state update that comes during the reset lands
  // after it, on the fresh files.
  std::lock_guard config_guard(shell::config_file_lock());
  auto state_written = shell::replace_state_for_reset(
      [&] {
        std::error_code ec;
        // symlink_status: a link in place of the folder is removed itself,
        // and remove_all never follows links below it.
        const fs::file_status status = fs::symlink_status(dir, ec);
        // A folder that is not there has nothing to remove: no warning.
        if (status.type() == fs::file_type::not_found) ec.clear();
        // A folder with the lock is emptied around it; any other existing entry, a plain file or a
        // link included, is removed whole.
        if (holds_instance_lock(dir, status)) {
          empty_but_instance_lock(dir, ec);
        } else if (fs::exists(status)) {
          fs::remove_all(dir, ec);
        }
        if (ec) report.warnings.push_back("Failed to remove local cache directory " + path_text(dir) + ": " +
                                          platform::io_error_text(ec));
        if (auto made = platform::create_dirs(dir, kDataDirMode); !made) {
          report.errors.push_back("Failed to create local cache directory " + path_text(dir) + ": " + made.error());
        }
        if (auto saved = save_config(fresh); !saved) {
          report.errors.push_back("Failed to write fresh desktop config: " + saved.error());
        }
      },
      shell::default_state());
  if (!state_written) report.errors.push_back("Failed to write fresh local state: " + state_written.error());
  report.local_reset = report.errors.size() == errors_before;
}

}  // namespace

std::expected<ResetUserDataOptions, std::string> reset_options_from_json(const Json* value) {
  ResetUserDataOptions options;
  if (value == nullptr || value->is_null()) {
    // delete_own_documents has an effect only together with delete_remote_data, so it does not
    // start a remote clean-up by itself.
    options.delete_own_documents = true;
    return options;
  }
  // `fields` and `names` run in parallel, and the index is also the position in the array form:
  // [true, false] sets delete_remote_data to true and delete_own_documents to false, and leaves
  // delete_account at its default.
  bool ResetUserDataOptions::*const fields[] = {&ResetUserDataOptions::delete_remote_data,
                                                 &ResetUserDataOptions::delete_own_documents,
                                                 &ResetUserDataOptions::delete_account};
  const char* const names[] = {"delete_remote_data", "delete_own_documents", "delete_account"};
  auto read = [&](int i, const Json& v) -> std::expected<void, std::string> {
    // No conversion is made: 1, "true" and null are refused, so a loosely typed value cannot
    // switch a deletion on.
    if (!v.is_boolean()) return std::unexpected("invalid type: " + shell::describe_json_value(v) + ", expected a boolean");
    options.*fields[i] = v.get<bool>();
    return {};
  };
  if (value->is_object()) {
    for (int i = 0; i < 3; ++i) {
      auto it = value->find(names[i]);
      if (it == value->end()) continue;
      if (auto done = read(i, *it); !done) return std::unexpected(done.error());
    }
    return options;
  }
  if (value->is_array()) {
    // The bound keeps the index in range for `fields`; shorter arrays are accepted and leave the
    // rest at their defaults.
    if (value->size() > 3) {
      return std::unexpected("invalid length " + std::to_string(value->size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (auto done = read(static_cast<int>(i), (*value)[i]); !done) return std::unexpected(done.error());
    }
    return options;
  }
  return std::unexpected("invalid type: " + shell::describe_json_value(*value) + ", expected struct ResetUserDataOptions");
}

Reply reset_user_data(const ResetUserDataOptions& requested, shell::SyncProc& sync) {
  ResetUserDataOptions options = requested;
  // Deleting the account implies the remote clean-up, so a request with delete_account alone still
  // goes through it. The caller's options are left untouched.
  if (options.delete_account) options.delete_remote_data = true;
  Report report;
  report.remote_requested = options.delete_remote_data;

  stop_watch_agent(sync);

  const shell::DesktopConfig cfg = shell::load_config();
  // `state` refers into `state_copy`, which must stay in scope until the group folders are
  // collected below.
  const auto state_copy = shell::read_state();
  const Json& state = state_copy->document();

  if (options.delete_remote_data) {
    report.remote_cleanup_attempted = true;
    const std::string token(platform::trim_unicode(cfg.auth_token.value_or("")));
    if (token.empty()) {
      report.errors.push_back("Remote cleanup requested, but no active authenticated session was found.");
    } else {
      Cleanup cleanup(url::normalize_api_base(cfg.base_url), token);
      const std::string user_id = cfg.user_id.value_or("");
      // Both listings are keyed by the user id, so without one only the account deletion can be
      // sent.
      const bool has_user = !blank(user_id);
      if (options.delete_own_documents) {
        if (has_user) {
          delete_documents(cleanup, user_id, report);
        } else {
          report.warnings.push_back("Skipped document deletion because user_id is missing in local session.");
        }
      }
      if (has_user) {
        clean_up_groups(cleanup, user_id, report);
      } else {
        report.warnings.push_back("Skipped group-affiliation cleanup because user_id is missing in local session.");
      }
      if (options.delete_account) delete_account(cleanup, report);
    }
  }

  // Runs whether or not a remote clean-up was asked for, on the folders found through the old
  // settings and state, which the next step replaces.
  for (const std::string& folder : collect_group_folders(cfg, state)) {
    workspace::remove_group_markers(folder, report.group_meta_files_removed, report.warnings);
  }

  reset_local_data(cfg, report);
  // Partial failures still come back as an ordinary answer, so the caller has to look at `errors`
  // and `local_reset` to learn the outcome.
  return report.answer();
}

}  // namespace velorin::service
