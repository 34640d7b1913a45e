/*
 * Serves the group, invitation and activity-feed endpoints of the fake, and lets a test read and
 * fill the same data without HTTP. All state sits in the fake's JSON model, which handlers and
 * GroupRoutes methods alike reach through with_model. A handler first checks authorisation, then
 * does its lookup and change in one with_model call, and replies from the value that call returns.
 * The handlers reach the fake through install_all, which a namespace-scope initialiser registers.
 */
#include "tests/fake_service/group_routes.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velorin::testing {
namespace {

using nlohmann::json;

// Indexing inserts null for a missing key, so an absent table, or one of another JSON type, is
// replaced by `empty`. The reference points into the model, so use it only inside the with_model
// callback that supplied the model.
json& table(json& model, const char* key, json empty) {
  json& t = model[key];
  if (t.type() != empty.type()) t = std::move(empty);
  return t;
}

void install(FakeService& fake) {
  fake.route("DELETE", "/delete_group", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
    std::string id = req.has_param("group_id") ? req.get_param_value("group_id") : std::string();
    bool found = fake.with_model([&](json& model) {
      // Erasing by key returns the number removed, so lookup and removal are one step. Deleting
      // the same id again answers 404 and adds no second entry to "deleted_groups".
      if (table(model, "groups", json::object()).erase(id) == 0) return false;
      table(model, "deleted_groups", json::array()).push_back(id);
      return true;
    });
    if (!found) return reply_json(res, 404, {{"detail", "Group not found"}});
    res.status = 204;
  });
}

void install_create(FakeService& fake) {
  // POST /create_group (a form): the new group under "groups" as
  // {name, category, description, visibility}, answered {"group_id": id}.
  fake.route("POST", "/create_group", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
    json record = json::object();
    for (const auto& [k, v] : parse_form(req.body)) record[k] = v;
    std::string id = fake.with_model([&](json& model) {
      json& next = model["next_group"];
      // The 1 assigned here is stored as a signed number, but the unsigned sum written back below
      // is stored as unsigned, which this test needs on the next call. Without a counter the first
      // group is "grp-1" and leaves 2; a parsed 7 gives "grp-7" and leaves 8.
      if (!next.is_number_unsigned()) next = 1;
      std::string made = "grp-" + std::to_string(next.get<unsigned>());
      next = next.get<unsigned>() + 1;
      table(model, "groups", json::object())[made] = record;
      return made;
    });
    reply_json(res, 200, {{"group_id", id}, {"name", record.value("name", "")}});
  });
}

void install_invites(FakeService& fake) {
  // Both invitation kinds are recorded in "invites" as {"path", "body"}.
  for (const char* path : {"/admin/invite_member", "/admin/invite_new_user"}) {
    // `path` is captured by value because the loop variable is gone when a request arrives; the
    // string literals it points to last.
    fake.route("POST", path, [&fake, path](const httplib::Request& req, httplib::Response& res, auto&) {
      if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
      // The `false` turns parse exceptions off: a malformed body becomes a discarded value, and
      // the request is still recorded and answered 200.
      json body = json::parse(req.body, nullptr, false);
      fake.with_model([&](json& model) { table(model, "invites", json::array()).push_back({{"path", path}, {"body", body}}); });
      reply_json(res, 200, {{"ok", true}});
    });
  }
  fake.route("POST", "/admin/update_group", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
    json fields = json::object();
    for (const auto& [k, v] : parse_form(req.body)) fields[k] = v;
    fake.with_model([&](json& model) {
      // Indexing creates what is missing, so an unknown id gains a record that holds only
      // "visibility".
      table(model, "groups", json::object())[fields.value("group_id", "")]["visibility"] = fields.value("visibility", "");
    });
    reply_json(res, 200, {{"ok", true}});
  });
  // With filter_type "pending": "pending_invites", the invitations waiting
  // for the user. Otherwise the page `page` of `page_size` records of
  // "setup_groups" whose name holds `query` (any letter case), with
  // "setup_total" as total_count when the model has one, else the number
  // of matching records.
  fake.route("GET", "/load_groups", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
    auto param = [&](const char* key) { return req.has_param(key) ? req.get_param_value(key) : std::string(); };
    if (param("filter_type") == "pending") {
      // The lambda's return type is deduced as a plain json, so the list is copied while still
      // inside with_model.
      json pending = fake.with_model([&](json& model) { return table(model, "pending_invites", json::array()); });
      return reply_json(res, 200, {{"groups", pending}, {"page", 1}});
    }
    auto lower = [](std::string s) {
      // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
      // bytes, hence the cast first.
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    const std::string query = lower(param("query"));
    // atoi gives 0 for missing or non-numeric text, and max lifts that to 1. Without parameters
    // the answer is therefore the first page with one record on it.
    std::size_t page = std::max(1, std::atoi(param("page").c_str()));
    std::size_t size = std::max(1, std::atoi(param("page_size").c_str()));
    json answer = fake.with_model([&](json& model) {
      json matching = json::array();
      for (const auto& g : table(model, "setup_groups", json::array())) {
        // A record without a string name counts as having an empty one, so it is listed only when
        // there is no query.
        std::string name = g.is_object() && g.contains("name") && g["name"].is_string() ? g["name"].get<std::string>() : "";
        if (query.empty() || lower(name).find(query) != std::string::npos) matching.push_back(g);
      }
      json groups = json::array();
      // Pages count from 1: page 3 of size 10 covers indexes 20 to 29. A page past the end gives
      // an empty list, while the total stays the same.
      for (std::size_t i = (page - 1) * size; i < matching.size() && i < page * size; ++i) groups.push_back(matching[i]);
      json total = model.contains("setup_total") ? model["setup_total"] : json(matching.size());
      return json{{"groups", groups}, {"total_count", total}};
    });
    reply_json(res, 200, answer);
  });
  // Accepting removes the invitation that carries the token; 404 otherwise.
  fake.route("GET", "/accept_group_invitation", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
    std::string token = req.has_param("token") ? req.get_param_value("token") : std::string();
    bool found = fake.with_model([&](json& model) {
      json& pending = table(model, "pending_invites", json::array());
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->is_object() && it->value("token", "") == token) {
          // Copy the invitation before erasing it. `pending` stays valid even if "accepted" is
          // inserted here, because a json object is a std::map by default and its elements do not
          // move. The erase invalidates `it`, so the loop must end at once.
          table(model, "accepted", json::array()).push_back(*it);
          pending.erase(it);
          return true;
        }
      }
      return false;
    });
    if (!found) return reply_json(res, 404, {{"detail", "Invitation not found"}});
    reply_json(res, 200, {{"ok", true}});
  });
  // "activities": the service's activity feed.
  fake.route("GET", "/get_activity_feed", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    if (!fake.authorised(req)) return reply_json(res, 401, {{"detail", "Not authenticated"}});
    json activities = fake.with_model([&](json& model) { return table(model, "activities", json::array()); });
    reply_json(res, 200, {{"activities", activities}});
  });
}

void install_all(FakeService& fake) {
  install(fake);
  install_create(fake);
  install_invites(fake);
}

// The constant exists only so that its initialiser makes the call during static initialisation;
// this object file must be linked in for that to happen.
const bool installed = register_route_file(install_all);

}  // namespace

// Only a reference to the fake is kept, so the fake must outlive this object.
GroupRoutes::GroupRoutes(FakeService& fake, std::string token) : fake_(fake) {
  fake_.with_model([&](json& model) { table(model, "tokens", json::array()).push_back(std::move(token)); });
}

// An existing record with this id is replaced. "next_group" does not move, so a hand-added "grp-1"
// is overwritten by the first POST /create_group of a fresh model.
void GroupRoutes::add_group(const std::string& id, json record) {
  fake_.with_model([&](json& model) { table(model, "groups", json::object())[id] = std::move(record); });
}

// Although const, this can change the model: table() creates "groups" when it is missing.
bool GroupRoutes::has_group(const std::string& id) const {
  return fake_.with_model([&](json& model) { return table(model, "groups", json::object()).contains(id); });
}

// The conversion throws if an entry is not a string.
std::vector<std::string> GroupRoutes::deleted() const {
  return fake_.with_model([&](json& model) {
    return table(model, "deleted_groups", json::array()).get<std::vector<std::string>>();
  });
}

}  // namespace velorin::testing
