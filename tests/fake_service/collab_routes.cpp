#include "tests/fake_service/collab_routes.h"

#include <httplib.h>

#include <cctype>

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

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

bool truthy(const json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The body as a form (POST) or the query (GET), decoded.
std::string field(const httplib::Request& req, const char* name) {
  if (req.method == "POST") {
    LoggedRequest as_logged;
    as_logged.body = req.body;
    for (const auto& [k, v] : as_logged.form_pairs())
      if (k == name) return v;
    return {};
  }
  return param(req, name);
}

}  // namespace

CollabRoutes::CollabRoutes(FakeService& fake, std::string token) : fake_(fake), model_(std::make_shared<Model>()) {
  model_->token = std::move(token);
  auto model = model_;

  fake_.on("GET", "/notification_events", [model](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(model->mutex);
    if (!authorised(model->token, req, res)) return;
    bool with_ack = param(req, "include_acknowledged") == "true";
    bool with_dismissed = param(req, "include_dismissed") == "true";
    std::string group = param(req, "group_id");
    json matching = json::array();
    for (const auto& e : model->events) {
      if (!with_ack && truthy(e, "acknowledged")) continue;
      if (!with_dismissed && truthy(e, "dismissed")) continue;
      if (!group.empty() && e.value("group_id", "") != group) continue;
      matching.push_back(e);
    }
    std::size_t page = std::stoul("0" + param(req, "page"));
    std::size_t size = std::stoul("0" + param(req, "page_size"));
    json events = json::array();
    for (std::size_t i = page > 0 ? (page - 1) * size : 0; i < matching.size() && events.size() < size; ++i)
      events.push_back(matching[i]);
    reply_json(res, 200, {{"events", events}, {"total_count", matching.size()}, {"page", page}});
  });

  fake_.on("GET", "/load_document_by_id", [model](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(model->mutex);
    if (!authorised(model->token, req, res)) return;
    auto it = model->documents.find(param(req, "document_id"));
    if (it == model->documents.end()) return reply_json(res, 404, {{"detail", "Document not found"}});
    reply_json(res, 200, it->second);
  });

  auto publish = [model](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(model->mutex);
    if (!authorised(model->token, req, res)) return;
    auto it = model->documents.find(field(req, "doc_id"));
    if (it == model->documents.end()) return reply_json(res, 404, {{"detail", "Document not found"}});
    it->second["is_published"] = field(req, "is_published") == "true";
    reply_json(res, 200, {{"ok", true}});
  };
  fake_.on("POST", "/update_doc", publish);
  fake_.on("GET", "/publish_doc", publish);
}

std::string CollabRoutes::encode_segment(const std::string& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

void CollabRoutes::add_event(json event) {
  std::string id = event.at("event_id").get<std::string>();
  {
    std::lock_guard lock(model_->mutex);
    model_->events.push_back(std::move(event));
  }
  auto model = model_;
  auto triage = [model, id](std::string action) {
    return [model, id, action](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(model->mutex);
      if (!authorised(model->token, req, res)) return;
      for (auto& e : model->events) {
        if (e["event_id"] != id) continue;
        if (action == "acknowledge") e["acknowledged"] = true;
        if (action == "dismiss") e["dismissed"] = true;
        if (action == "share") {
          json body = json::parse(req.body, nullptr, false);
          if (body.is_discarded() || !body.is_object() || !body.contains("note"))
            return reply_json(res, 422, {{"detail", "note is required"}});
          e["shared_note"] = body["note"];
        }
        return reply_json(res, 200, {{"event_id", id}, {"status", action}});
      }
      reply_json(res, 404, {{"detail", "Event not found"}});
    };
  };
  std::string prefix = "/notification_events/" + encode_segment(id) + "/";
  for (const char* action : {"acknowledge", "dismiss", "share"}) fake_.on("POST", prefix + action, triage(action));
}

void CollabRoutes::add_document(json meta, json feedback) {
  std::string id = meta.at("document_id").get<std::string>();
  {
    std::lock_guard lock(model_->mutex);
    model_->documents[id] = std::move(meta);
    model_->feedback[id] = std::move(feedback);
  }
  auto model = model_;
  fake_.on("GET", "/documents/" + encode_segment(id) + "/feedback",
           [model, id](const httplib::Request& req, httplib::Response& res) {
             std::lock_guard lock(model->mutex);
             if (!authorised(model->token, req, res)) return;
             reply_json(res, 200, model->feedback[id]);
           });
}

json CollabRoutes::event(const std::string& id) const {
  std::lock_guard lock(model_->mutex);
  for (const auto& e : model_->events)
    if (e["event_id"] == id) return e;
  return nullptr;
}

json CollabRoutes::document(const std::string& id) const {
  std::lock_guard lock(model_->mutex);
  auto it = model_->documents.find(id);
  return it == model_->documents.end() ? json(nullptr) : it->second;
}

}  // namespace velorin::testing
