// The account endpoints of the fake service. The user records are the
// model's "users" (by username: password, auth_token, user_id, name, role,
// status, profile_image_url, include_own_documents_in_feedback,
// default_publish); a request's `Auth-Token` picks the record.
#include <httplib.h>

#include "tests/fake_service/fake_service.h"

namespace velorin::testing {
namespace {

using nlohmann::json;

// The record whose `key` is `value`, and its username.
std::pair<std::string, json*> find_user(json& model, const char* key, const std::string& value) {
  // The subscript adds a null "users" when the model has none, and the object check then reports
  // no match. An empty value is turned away first, so a request without a token cannot match a
  // record whose auth_token is "".
  json& users = model["users"];
  if (!users.is_object() || value.empty()) return {"", nullptr};
  for (auto& [name, user] : users.items()) {
    if (!user.is_object()) continue;
    auto it = user.find(key);
    // Values are compared as JSON, so a user_id stored as the number 7 does not match the text
    // "7". The first match wins. The pointer leads into the model, so callers use it only within
    // their with_model callback.
    if (it != user.end() && *it == value) return {name, &user};
  }
  return {"", nullptr};
}

std::string token_of(const httplib::Request& req) {
  return req.has_header("Auth-Token") ? req.get_header_value("Auth-Token") : std::string();
}

// Runs `with` on the token's user, or answers 401.
template <class F>
void as_user(FakeService& fake, const httplib::Request& req, httplib::Response& res, F with) {
  // Any reply made by `with` is written inside the model callback. The result says only whether
  // the user was found, so a 404 sent by `with` is not overwritten by the 401 below.
  bool known = fake.with_model([&](json& model) {
    json* user = find_user(model, "auth_token", token_of(req)).second;
    if (user == nullptr) return false;
    with(*user);
    return true;
  });
  if (!known) reply_json(res, 401, {{"detail", "Not authenticated"}});
}

void install(FakeService& fake) {
  fake.route("GET", "/load_user_by_id", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    std::string id = req.has_param("user_id") ? req.get_param_value("user_id") : "";
    json record = fake.with_model([&](json& model) {
      auto [username, user] = find_user(model, "user_id", id);
      if (user == nullptr) return json(nullptr);
      json out = {{"user_id", id}, {"username", username}};
      // Copying just these keys keeps password and auth_token out of the reply; a key the record
      // lacks is left out.
      for (const char* key : {"name", "role", "status"})
        if (user->contains(key)) out[key] = (*user)[key];
      return out;
    });
    if (record.is_null()) return reply_json(res, 404, {{"detail", "User not found"}});
    reply_json(res, 200, record);
  });

  fake.route("GET", "/load_user_status", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    as_user(fake, req, res, [&](json& user) { reply_json(res, 200, user.value("status", json("active"))); });
  });

  fake.route("GET", "/get_profile_image", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    as_user(fake, req, res, [&](json& user) {
      std::string url = user.value("profile_image_url", "");
      if (url.empty()) return reply_json(res, 404, {{"detail", "No profile image"}});
      reply_json(res, 200, {{"url", url}, {"variant", req.get_param_value("variant")}});
    });
  });

  // One path for two forms: the profile (name, role) and the feedback flags.
  fake.route("POST", "/update_user", [&fake](const httplib::Request& req, httplib::Response& res, auto&) {
    Pairs form = parse_form(req.body);
    auto is_flag = [](const std::string& k) { return k == "include_own_documents_in_feedback" || k == "default_publish"; };
    auto is_profile = [](const std::string& k) { return k == "name" || k == "role"; };
    // Both start true for a non-empty form and each field can only clear them. With
    // name=A&default_publish=true, the first field clears flags and the second clears profile,
    // giving 422. An empty form, or a flag valued "1", ends there too, before the token is looked
    // at.
    bool flags = !form.empty(), profile = !form.empty();
    for (const auto& [k, v] : form) {
      flags = flags && is_flag(k) && (v == "true" || v == "false");
      profile = profile && is_profile(k);
    }
    if (!flags && !profile) return reply_json(res, 422, {{"detail", "Unknown or mixed user fields"}});
    as_user(fake, req, res, [&](json& user) {
      // Flags are stored as JSON booleans and profile fields as strings. A repeated key keeps its
      // last value.
      for (const auto& [k, v] : form) user[k] = flags ? json(v == "true") : json(v);
      reply_json(res, 200, {{"ok", true}});
    });
  });
}

const bool installed = register_route_file(install);

}  // namespace
}  // namespace velorin::testing
