// The rest of the service's endpoints on the fake: Google device sign-in,
// connection and session probes, the data reset's listings, deletions and
// departures, and the metrics upload (the group endpoints are in
// group_routes.cpp). The model they answer from:
//   "google_device": {poll_token: reply}    what a poll answers (a start adds {"status": "pending"})
//   "google_auth_url": text                 the start's `auth_url` (a test page by default)
//   "capabilities":  any JSON               the /capabilities answer
//   "files":         [{document_id, ...}]   the user's files
//   "groups":        [{group_id, members: [user ids], leave_refused, ...}]
//                                           what /groups/leave and /admin/remove_member change
// and it records "metrics" (uploaded batches) and "deleted_users". A
// request's `Auth-Token` must be known (401 otherwise) unless the endpoint
// goes without one.
#include <httplib.h>

#include <algorithm>
#include <ctime>

#include "tests/fake_service/fake_service.h"

namespace velorin::testing {
namespace {

using nlohmann::json;
using Groups = std::vector<std::string>;

// A missing parameter and an empty one both read as "", so callers need one test for the two.
std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Parsing without exceptions turns malformed text into a discarded value, which is no object
// either; it, an array or a bare number all become {}. Callers can then use `value(key, default)`,
// which throws on anything but an object.
json body_json(const httplib::Request& req) {
  json body = json::parse(req.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

// Returns a reference into the model, so a `push_back` or `erase` on it changes what later
// requests see. A missing key or a value of another type is replaced by an empty array first. Use
// the reference only while the model lock is held.
json& list(json& model, const char* key) {
  json& l = model[key];
  if (!l.is_array()) l = json::array();
  return l;
}

// The counterpart of `list` for objects: the entry is created or replaced in the model itself, not
// in a copy.
json& object(json& model, const char* key) {
  json& o = model[key];
  if (!o.is_object()) o = json::object();
  return o;
}

// The token's user id, or "" for an unknown token.
std::string user_id_of(json& model, const httplib::Request& req) {
  std::string token = req.has_header("Auth-Token") ? req.get_header_value("Auth-Token") : "";
  // Without this, an empty token would equal the "" that stands in below for a user without
  // `auth_token`.
  if (token.empty()) return {};
  // Users come before "tokens", so a token found in both gives the user's own id. Tokens of the
  // plain list share the id "token-user".
  for (auto& [name, user] : object(model, "users").items())
    if (user.is_object() && user.value("auth_token", "") == token) return user.value("user_id", "");
  for (const auto& t : list(model, "tokens"))
    if (t == token) return "token-user";
  return {};
}

// The page asked for: `page` from 1, `page_size` items.
json page_of(const json& items, const httplib::Request& req) {
  // strtoul gives 0 for missing or non-numeric text, and the max lifts that to page 1.
  std::size_t page = std::max<std::size_t>(1, std::strtoul(param(req, "page").c_str(), nullptr, 10));
  std::size_t size = std::strtoul(param(req, "page_size").c_str(), nullptr, 10);
  // Without a usable `page_size` the whole list is one page, and page 2 is empty.
  if (size == 0) size = items.size();
  json out = json::array();
  // With 5 items and `page_size` 2, page 2 starts at index 2 and gives items 2 and 3, page 3 gives
  // item 4 alone, and page 4 starts at 6 and gives an empty array.
  for (std::size_t i = (page - 1) * size; i < items.size() && out.size() < size; ++i) out.push_back(items[i]);
  return out;
}

// The pointer leads into the model, so changes through it last; it holds only under the lock and
// while "groups" is not resized. The first group with the id wins.
json* find_group(json& model, const std::string& id) {
  for (auto& g : list(model, "groups"))
    if (g.is_object() && g.value("group_id", "") == id) return &g;
  return nullptr;
}

// A route whose handler runs under the model lock with the caller's user
// id, after the 401 for an unknown token.
using Signed = std::function<void(json& model, const std::string& user_id, const httplib::Request&, httplib::Response&)>;

// The lock is held for the whole handler, so a look-up and the change that follows it are one step
// for other requests. The mutex is not recursive: a handler must work on the `model` it is given
// and not call locking methods of the fake. The route keeps a copy of `handler` but only a
// reference to `fake`, which owns the route.
void signed_route(FakeService& fake, const char* method, const char* path, Signed handler) {
  fake.route(method, path, [&fake, handler](const httplib::Request& req, httplib::Response& res, const Groups&) {
    fake.with_model([&](json& model) {
      std::string user_id = user_id_of(model, req);
      if (user_id.empty()) return reply_json(res, 401, {{"detail", "Not authenticated"}});
      handler(model, user_id, req, res);
    });
  });
}

// An ISO 8601 UTC time `seconds` from now.
std::string expires_at_text(long seconds) {
  std::time_t at = std::time(nullptr) + seconds;
  std::tm parts{};
#ifdef _WIN32
  // The two platform calls take their arguments in opposite order. Both fill the caller's struct;
  // plain gmtime shares one buffer, which handlers on several worker threads could overwrite for
  // each other.
  gmtime_s(&parts, &at);
#else
  gmtime_r(&at, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// These use plain `route`, since a client that is still signing in has no `Auth-Token` to send. A
// start leaves a pending entry under its poll token, and polls repeat that entry until a test
// changes it in the model.
void sign_in_routes(FakeService& fake) {
  fake.route("POST", "/auth/google/device/start", [&fake](const httplib::Request& req, httplib::Response& res, const Groups&) {
    if (!json::parse(req.body, nullptr, false).is_object()) return reply_json(res, 422, {{"detail", "JSON body required"}});
    std::string poll = fake.with_model([&](json& model) {
      json& device = object(model, "google_device");
      // Numbered by the entries present: an empty model gives "poll-1", the next start "poll-2".
      // An entry already there under the computed name is kept, so a test can load a reply ahead:
      // a model holding only "poll-2" has size 1, and the start hands out "poll-2" with that
      // reply.
      std::string token = "poll-" + std::to_string(device.size() + 1);
      if (!device.contains(token)) device[token] = {{"status", "pending"}};
      return token;
    });
    json reply = fake.with_model([&](json& model) {
      return json{{"auth_url", model.value("google_auth_url", "https://accounts.example.test/device?user_code=VELO-RIN1")},
                  {"poll_token", poll}, {"user_code", "VELO-RIN1"}, {"expires_at", expires_at_text(600)}};
    });
    reply_json(res, 200, reply);
  });
  fake.route("GET", "/auth/google/device/poll", [&fake](const httplib::Request& req, httplib::Response& res, const Groups&) {
    // The reply is copied out, so it can be sent after the lock is released. Polling does not use
    // the entry up. The null default marks an unknown token, and an entry stored as null reads the
    // same.
    json reply = fake.with_model(
        [&](json& model) { return object(model, "google_device").value(param(req, "poll_token"), json(nullptr)); });
    if (reply.is_null()) return reply_json(res, 404, {{"status", "expired"}, {"detail", "Unknown poll token"}});
    reply_json(res, 200, reply);
  });
  fake.route("GET", "/capabilities", [&fake](const httplib::Request&, httplib::Response& res, const Groups&) {
    json caps = fake.with_model([](json& model) { return model.value("capabilities", json(nullptr)); });
    reply_json(res, 200, caps.is_null() ? json{{"api_version", 1}} : caps);
  });
  // The session the query's token names: a user's token or one of "tokens".
  fake.route("GET", "/load_session", [&fake](const httplib::Request& req, httplib::Response& res, const Groups&) {
    const std::string token = param(req, "auth_token");
    // The token comes from the query here, so `user_id_of`, which reads the header, does not fit.
    // An empty token is refused before the model is looked at.
    bool known = !token.empty() && fake.with_model([&](json& model) {
      for (auto& [name, user] : object(model, "users").items())
        if (user.is_object() && user.value("auth_token", "") == token) return true;
      for (const auto& t : list(model, "tokens"))
        if (t == token) return true;
      return false;
    });
    if (!known) return reply_json(res, 401, {{"detail", "Session expired"}});
    reply_json(res, 200, {{"valid", true}});
  });
}

void reset_routes(FakeService& fake) {
  signed_route(fake, "GET", "/load_user_files", [](json& model, const std::string&, const httplib::Request& req, httplib::Response& res) {
    const json& files = list(model, "files");
    // `total_count` is the length of the whole list, not of the page, so a client can tell when it
    // has them all.
    reply_json(res, 200, {{"files", page_of(files, req)}, {"total_count", files.size()}});
  });
  signed_route(fake, "GET", "/delete_doc", [](json& model, const std::string&, const httplib::Request& req, httplib::Response& res) {
    json& files = list(model, "files");
    // Entries that are not objects are passed over, as `value` would throw on them. A second
    // deletion of the same id finds nothing and gets the 404.
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const json& f) { return f.is_object() && f.value("document_id", "") == param(req, "doc_id"); });
    if (it == files.end()) return reply_json(res, 404, {{"detail", "Document not found"}});
    files.erase(it);
    reply_json(res, 200, {{"ok", true}});
  });
  signed_route(fake, "POST", "/groups/leave", [](json& model, const std::string& user_id, const httplib::Request& req, httplib::Response& res) {
    json* group = find_group(model, body_json(req).value("group_id", ""));
    if (group == nullptr) return reply_json(res, 404, {{"detail", "Group not found"}});
    // Checked before the members are touched, so a refused leave changes nothing.
    if (group->value("leave_refused", false)) return reply_json(res, 403, {{"detail", "Cannot leave this group"}});
    // A group without "members" gains a null one here; the array test then skips the removal and
    // the answer is still 200.
    json& members = (*group)["members"];
    // Drops each occurrence of the id, duplicates included. A caller who is not a member gets 200
    // as well.
    if (members.is_array()) members.erase(std::remove(members.begin(), members.end(), json(user_id)), members.end());
    reply_json(res, 200, {{"ok", true}});
  });
  signed_route(fake, "POST", "/admin/remove_member", [](json& model, const std::string&, const httplib::Request& req, httplib::Response& res) {
    json body = body_json(req);
    json* group = find_group(model, body.value("group_id", ""));
    if (group == nullptr) return reply_json(res, 404, {{"detail", "Group not found"}});
    json& members = (*group)["members"];
    // The member to drop is named in the body, unlike /groups/leave, which takes the token's user.
    // `leave_refused` plays no part here.
    json member = body.value("user_id", "");
    if (members.is_array()) members.erase(std::remove(members.begin(), members.end(), member), members.end());
    reply_json(res, 200, {{"ok", true}});
  });
  signed_route(fake, "GET", "/delete_user", [](json& model, const std::string& user_id, const httplib::Request&, httplib::Response& res) {
    json& users = object(model, "users");
    for (auto it = users.begin(); it != users.end(); ++it) {
      if (it->is_object() && it->value("user_id", "") == user_id) {
        // Erasing invalidates `it`, so the loop has to end here. From then on the user's own token
        // gets 401, unless "tokens" lists it too.
        users.erase(it);
        break;
      }
    }
    // Recorded even when no user entry matched, as for a caller known only through "tokens", who
    // appears as "token-user".
    list(model, "deleted_users").push_back(user_id);
    reply_json(res, 200, {{"ok", true}});
  });
}

void metrics_routes(FakeService& fake) {
  signed_route(fake, "POST", "/desktop-metrics/batch", [](json& model, const std::string&, const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("events") || !body["events"].is_array())
      return reply_json(res, 422, {{"detail", "events must be a list"}});
    // The batch is stored whole: an upload of 3 events adds one element to "metrics" and is
    // answered with `accepted` 3. It is copied, so `body` still has its events for the count
    // below.
    list(model, "metrics").push_back(body);
    reply_json(res, 200, {{"accepted", body["events"].size()}});
  });
}

void install(FakeService& fake) {
  sign_in_routes(fake);
  reset_routes(fake);
  metrics_routes(fake);
}

// Initialised for its side effect at program start, so that fakes built later run `install` in
// their constructor.
const bool installed = register_route_file(install);

}  // namespace
}  // namespace velorin::testing
