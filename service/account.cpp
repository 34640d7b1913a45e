#include "service/account.h"

#include "platform/text.h"
#include "service/base/api_base.h"
#include "service/http.h"
#include "service/reply.h"
#include "shell/config.h"
#include "shell/json_text.h"

namespace velorin::service {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

bool blank(std::string_view text) { return platform::trim_unicode(text).empty(); }

std::string base_for(const std::optional<std::string>& api_base, const DesktopConfig& cfg) {
  return normalize_api_base(api_base ? *api_base : cfg.base_url);
}

// The reply's JSON value when the read succeeded with a 2xx and a JSON
// body; a discarded value otherwise, which the caller skips.
Json read_json(Client& client, const Request& request) {
  SendResult reply = client.send(request);
  if (!reply || !is_success(reply->status)) return Json(Json::value_t::discarded);
  return parse_json_text(reply->body);
}

std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json profile(bool signed_in, const std::string& user_id) {
  return {{"signed_in", signed_in}, {"user_id", user_id}, {"username", ""}, {"name", ""},
          {"role", ""},             {"status", ""},       {"profile_image_url", ""}};
}

}  // namespace

Reply fetch_account_profile(const std::optional<std::string>& api_base) {
  DesktopConfig cfg = load_config();
  const std::string token = cfg.auth_token.value_or("");
  const std::string user_id = cfg.user_id.value_or("");
  const std::string base = base_for(api_base, cfg);
  if (blank(token) || blank(user_id)) return profile(false, user_id);

  Client client(RedirectPolicy::Limited3);
  Json out = profile(true, user_id);

  Request user;
  user.url = endpoint_url(base, "/load_user_by_id");
  user.query = {{"user_id", user_id}};
  if (Json reply = read_json(client, user); reply.is_object()) {
    out["username"] = text_or_empty(reply, "username");
    out["name"] = text_or_empty(reply, "name");
    out["role"] = text_or_empty(reply, "role");
    if (auto it = reply.find("status"); it != reply.end() && it->is_string()) out["status"] = *it;
  }

  const AuthToken auth{token, TokenForm::Builder};
  Request status;
  status.url = endpoint_url(base, "/load_user_status");
  status.token = auth;
  if (Json reply = read_json(client, status); !reply.is_discarded()) {
    if (auto text = json_value_text(reply)) out["status"] = *text;
  }

  Request image;
  image.url = endpoint_url(base, "/get_profile_image");
  image.query = {{"variant", "avatar"}};
  image.token = auth;
  if (Json reply = read_json(client, image); reply.is_object()) {
    if (auto it = reply.find("url"); it != reply.end() && it->is_string()) out["profile_image_url"] = *it;
  }
  return out;
}

Reply load_account_profile(const std::optional<std::string>& api_base) { return fetch_account_profile(api_base); }

Reply update_account_profile(const std::optional<std::string>& api_base, const std::optional<std::string>& name,
                             const std::optional<std::string>& role) {
  DesktopConfig cfg = load_config();
  if (!cfg.auth_token || blank(*cfg.auth_token)) return fail("Not signed in.");
  const std::string base = base_for(api_base, cfg);
  Client client(RedirectPolicy::Limited3);

  QueryPairs fields;
  if (name) fields.emplace_back("name", std::string(platform::trim_unicode(*name)));
  if (role) fields.emplace_back("role", std::string(platform::trim_unicode(*role)));
  if (fields.empty()) return fail("No profile fields to update.");

  Request update;
  update.method = Method::Post;
  update.url = endpoint_url(base, "/update_user");
  update.token = AuthToken{*cfg.auth_token, TokenForm::Builder};
  update.body = FormBody{std::move(fields)};
  SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status))
    return fail("Failed to update profile (" + status_text(reply->status) + "): " + api_error_message(reply->body));
  return fetch_account_profile(base);
}

Reply update_user_flags(bool include_own_documents_in_feedback, bool default_publish) {
  DesktopConfig cfg = load_config();
  const std::string base = normalize_api_base(cfg.base_url);
  Client client(RedirectPolicy::ClientDefault);

  Request update;
  update.method = Method::Post;
  update.url = endpoint_url(base, "/update_user");
  if (cfg.auth_token) update.token = AuthToken{*cfg.auth_token, TokenForm::Builder};
  update.body = FormBody{{{"include_own_documents_in_feedback", include_own_documents_in_feedback ? "true" : "false"},
                          {"default_publish", default_publish ? "true" : "false"}}};
  SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  if (is_success(reply->status)) return Json(nullptr);
  std::string body(platform::trim_unicode(platform::utf8_sanitize(reply->body)));
  if (body.empty()) return fail("Failed to update settings: " + status_text(reply->status));
  return fail("Failed to update settings: " + status_text(reply->status) + " " + body);
}

}  // namespace velorin::service
