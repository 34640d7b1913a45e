#include "tests/fake_service/group_routes.h"

#include <httplib.h>

namespace velorin::testing {
namespace {

using nlohmann::json;

void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

bool authorised(const std::string& token, const httplib::Request& req, httplib::Response& res) {
  if (req.has_header("Auth-Token") && req.get_header_value("Auth-Token") == token) return true;
  reply_json(res, 401, {{"detail", "Not authenticated"}});
  return false;
}

}  // namespace

GroupRoutes::GroupRoutes(FakeService& fake, std::string token) : fake_(fake), model_(std::make_shared<Model>()) {
  model_->token = std::move(token);
  auto model = model_;

  fake_.on("DELETE", "/delete_group", [model](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(model->mutex);
    if (!authorised(model->token, req, res)) return;
    std::string id = req.has_param("group_id") ? req.get_param_value("group_id") : std::string();
    if (model->groups.erase(id) == 0) return reply_json(res, 404, {{"detail", "Group not found"}});
    model->deleted.push_back(id);
    res.status = 204;
  });
}

void GroupRoutes::add_group(const std::string& id) {
  std::lock_guard lock(model_->mutex);
  model_->groups.insert(id);
}

bool GroupRoutes::has_group(const std::string& id) const {
  std::lock_guard lock(model_->mutex);
  return model_->groups.contains(id);
}

std::vector<std::string> GroupRoutes::deleted() const {
  std::lock_guard lock(model_->mutex);
  return model_->deleted;
}

}  // namespace velorin::testing
