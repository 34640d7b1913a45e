#include "tests/fake_service/group_routes.h"

#include <httplib.h>

namespace velorin::testing {
namespace {

using nlohmann::json;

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
      if (!next.is_number_unsigned()) next = 1;
      std::string made = "grp-" + std::to_string(next.get<unsigned>());
      next = next.get<unsigned>() + 1;
      table(model, "groups", json::object())[made] = record;
      return made;
    });
    reply_json(res, 200, {{"group_id", id}});
  });
}

void install_all(FakeService& fake) {
  install(fake);
  install_create(fake);
}

const bool installed = register_route_file(install_all);

}  // namespace

GroupRoutes::GroupRoutes(FakeService& fake, std::string token) : fake_(fake) {
  fake_.with_model([&](json& model) { table(model, "tokens", json::array()).push_back(std::move(token)); });
}

void GroupRoutes::add_group(const std::string& id, json record) {
  fake_.with_model([&](json& model) { table(model, "groups", json::object())[id] = std::move(record); });
}

bool GroupRoutes::has_group(const std::string& id) const {
  return fake_.with_model([&](json& model) { return table(model, "groups", json::object()).contains(id); });
}

std::vector<std::string> GroupRoutes::deleted() const {
  return fake_.with_model([&](json& model) {
    return table(model, "deleted_groups", json::array()).get<std::vector<std::string>>();
  });
}

}  // namespace velorin::testing
