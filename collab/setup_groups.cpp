/*
 * Lists groups for the set-up dialog and creates a private one. Both calls load the settings
 * afresh, stop when no user id is configured, and send through a client that leaves redirects to
 * send_following_redirects. Listing turns the dialog's optional fields into query pairs, has
 * json_list_result check and cut the answer, and reduces the records with collect_setup_groups.
 * Creating posts a form and reads the answer itself, because its failure texts differ from those
 * of the shared result functions.
 */
#include "collab/setup_groups.h"

#include <algorithm>

#include "collab/request_frame.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "shell/json_text.h"

namespace velorin::collab {
namespace {

// Both the upper bound and the size used when the caller gives none.
constexpr std::uint32_t kMaxPageSize = 500;

// An absent text and a blank one both become empty, so callers need a single test for "not given".
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(platform::trim_unicode(*text)) : std::string();
}

// A filter value is sent unless it is blank or "all" in any letter case.
void add_filter(request::QueryPairs& pairs, const char* key, const std::optional<std::string>& value) {
  // " All " is trimmed and lowered to "all" and therefore not sent; " Work " is sent as "Work",
  // with its case kept.
  std::string v = trimmed(value);
  if (v.empty() || platform::utf8_lower(v) == "all") return;
  pairs.emplace_back(key, v);
}

// Where a document nests deeper than the reader allows: "{} at line {} column {}".
std::string depth_fault_text(std::string_view text) {
  // A plain scan, not a parser: it is meant for text whose only fault is its depth. Columns count
  // bytes and start at 1 on each line.
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t line = 1, column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    // Brackets inside strings do not nest, and an escaped quote does not end a string, so both
    // states must be followed for the depth to be right.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > shell::kMaxJsonDepth) break;
    } else if (c == ']' || c == '}') --depth;
  }
  return "recursion limit exceeded at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The JSON reader's own message, nothing around it.
std::string reader_fault_text(std::string_view text) {
  std::string fault = request::json_fault_text(text);
  // "no fault" means the other reader accepts the text, so the refusal is put down to nesting
  // depth.
  return fault == "no fault" ? depth_fault_text(text) : fault;
}

}  // namespace

// Takes the records by value so that the longer texts can be moved out of them. Anything but an
// array gives an empty list.
Json collect_setup_groups(Json records) {
  Json out = Json::array();
  if (!records.is_array()) return out;
  for (Json& record : records) {
    if (!record.is_object()) continue;
    auto id = record.find("group_id");
    if (id == record.end() || !id->is_string()) continue;
    Json group = Json::object();
    group["group_id"] = *id;
    auto name = record.find("name");
    // The id stands in for a missing or non-text name, so every summary has a name to show.
    group["name"] = name != record.end() && name->is_string() ? *name : *id;
    for (const char* key : {"visibility", "category", "description", "datetime_created"}) {
      auto it = record.find(key);
      if (it != record.end() && it->is_string()) group[key] = std::move(*it);
    }
    for (const char* key : {"document_count", "user_count"}) {
      auto it = record.find(key);
      // A count of 12 is kept; -1, 2.5 and "12" are left out, and the summary then lacks that key
      // instead of holding 0.
      if (it != record.end() && it->is_number_unsigned()) group[key] = it->get<std::uint64_t>();
    }
    out.push_back(std::move(group));
  }
  return out;
}

Reply list_setup_groups(const SetupGroupQuery& q) {
  shell::DesktopConfig cfg = shell::load_config();
  if (!cfg.user_id) return fail("Missing user_id");
  // With the manual policy a 3xx comes back as an answer, which the redirect loop needs to see.
  request::Client client(request::RedirectPolicy::Manual);
  request::Request request;
  request.url = request::endpoint_url(settings_base(cfg), "/load_groups");
  request.token = header_set_token(cfg);

  // Page 0 and a missing page both ask for page 1.
  std::uint32_t page = q.page.value_or(1);
  // A size of 0 becomes 1 and 900 becomes 500. The same value later limits the list in the answer,
  // so what is asked for and what is kept agree.
  std::uint32_t size = q.page_size ? std::clamp<std::uint32_t>(*q.page_size, 1, kMaxPageSize) : kMaxPageSize;
  request.query = {{"user_id", *cfg.user_id},
                   {"own_groups_only", q.own_only.value_or(true) ? "true" : "false"},
                   {"page", std::to_string(page == 0 ? 1 : page)},
                   {"page_size", std::to_string(size)}};
  // Not passed through add_filter: "all" is a valid search text and must be sent.
  if (std::string text = trimmed(q.query); !text.empty()) request.query.emplace_back("query", text);
  add_filter(request.query, "category", q.category);
  add_filter(request.query, "visibility", q.visibility);
  if (std::string sort = trimmed(q.sort); !sort.empty()) request.query.emplace_back("sort", sort);

  request.max_body = request::kListAnswerLimit;

  // A reply without its list is no page of groups; one with more than the
  // page holds is cut to the page.
  Reply reply = json_list_result(send_following_redirects(client, request), "list_setup_groups failed", "groups", size);
  if (!reply) return reply;
  // The key is sure to exist here, because json_list_result requires the list by default. Records
  // without a usable id are dropped, so the page can hold fewer groups than `size`.
  Json groups = collect_setup_groups(std::move((*reply)["groups"]));
  // Stays 0 when the answer has no usable total, even if groups were returned.
  Json total = 0;
  if (auto it = reply->find("total_count"); it != reply->end() && it->is_number_unsigned()) total = *it;
  return Json{{"groups", std::move(groups)}, {"total_count", std::move(total)}};
}

Reply create_group_for_setup(const std::string& raw_name) {
  // The trimmed name is what gets checked, sent and used as the fallback in the result.
  std::string name(platform::trim_unicode(raw_name));
  if (name.empty()) return fail("Group name cannot be empty");
  shell::DesktopConfig cfg = shell::load_config();
  if (!cfg.user_id) return fail("Missing user_id");
  request::Client client(request::RedirectPolicy::Manual);
  request::Request request;
  request.method = request::Method::Post;
  request.url = request::endpoint_url(settings_base(cfg), "/create_group");
  request.token = header_set_token(cfg);
  request.body = request::FormBody{{{"name", name},
                                    {"category", "Other"},
                                    {"description", "Created from desktop setup by " + *cfg.user_id},
                                    {"visibility", "private"}}};
  request.max_body = request::kSmallAnswerLimit;
  request::SendResult reply = send_following_redirects(client, request);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return fail("create_group_for_setup failed (" + request::status_text(reply->status) +
                "): " + request::api_error_message(reply->body));
  }
  // Runs before parsing, so a web page is reported as such and not as a JSON fault.
  if (auto page = request::unexpected_page(*reply)) return fail(*page);
  Json body = shell::parse_json_text(reply->body);
  if (body.is_discarded()) return fail(reader_fault_text(reply->body));
  // find is called on objects only; for another kind `id` is just a placeholder, and the next line
  // tests the kind again before using it.
  auto id = body.is_object() ? body.find("group_id") : body.end();
  if (!body.is_object() || id == body.end() || !id->is_string()) return fail("group_id missing");
  auto got = body.find("name");
  // The service's own spelling of the name wins when it is text.
  return Json{{"group_id", *id}, {"name", got != body.end() && got->is_string() ? *got : Json(name)}};
}

}  // namespace velorin::collab
