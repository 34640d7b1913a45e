/*
 * Reads and changes the signed-in user's profile through the service, with the session taken from
 * the settings record. A fetch goes through read_profile, which calls read_json for three
 * endpoints in turn and fills one JSON object from the answers. A profile change posts a form to
 * /update_user and then runs the same read_profile, so its answer holds fresh values; the flag
 * push uses the same endpoint but reads nothing back. Failures travel up as text until a public
 * function turns them into a failed Reply.
 */
#include "service/account.h"

#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "shell/json_text.h"
#include "url/api_base.h"

namespace velorin::service {

using request::AuthToken;
using request::Client;
using request::FormBody;
using request::Method;
using request::QueryPairs;
using request::RedirectPolicy;
using request::Request;
using request::SendResult;
using request::TokenForm;
using request::api_error_message;
using request::body_detail_text;
using request::endpoint_url;
using request::json_fault_text;
using request::json_value_text;
using request::kSmallAnswerLimit;
using request::status_text;
using request::unexpected_page;
using request::unexpected_shape;
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// White space alone counts as missing, so a token of " " is treated like no token.
bool blank(std::string_view text) { return platform::trim_unicode(text).empty(); }

std::string base_for(const std::optional<std::string>& api_base, const shell::DesktopConfig& cfg) {
  return url::normalize_api_base(api_base ? *api_base : cfg.base_url);
}

// One profile read: the reply's JSON value, or why there is none. A web
// page in place of the service's answer is told apart: it means that
// nothing of this refresh came from the service.
struct ProfileRead {
  // Starts as discarded rather than null, because null is itself a valid JSON answer and would
  // look like a successful read.
  Json value = Json(Json::value_t::discarded);
  std::string failure;  // empty when `value` holds the reply
  bool foreign = false;  // an unexpected page answered
  long status = 0;
};

// `why` brings its own leading separator (": " or " at "), since read_profile appends it straight
// after "Profile read failed".
ProfileRead failed_read(std::string why, bool foreign = false) {
  ProfileRead read;
  read.failure = std::move(why);
  read.foreign = foreign;
  return read;
}

// The checks run in a fixed order: transport error, status, web page, then JSON. Because the
// status comes first, an HTML 404 page is a plain failure and not a foreign one, so a missing
// photo does not fail the whole refresh.
ProfileRead read_json(Client& client, Request request) {
  request.max_body = kSmallAnswerLimit;
  SendResult reply = client.send(request);
  if (!reply) return failed_read(": " + reply.error());
  if (!is_success(reply->status)) {
    return failed_read(" at " + reply->url_text() + ": " + status_text(reply->status) + " " +
                       api_error_message(reply->body));
  }
  if (auto page = unexpected_page(*reply)) return failed_read(": " + *page, true);
  ProfileRead read;
  read.value = shell::parse_json_text(reply->body);
  read.status = reply->status;
  if (read.value.is_discarded())
    return failed_read(": invalid JSON from " + reply->url_text() + ": " + json_fault_text(reply->body));
  return read;
}

// A missing key, null or a value of another type reads as the empty text, so the field stays a
// string.
std::string text_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Holds the full set of keys from the start, so signed-out, partial and complete answers have the
// same shape and later code only overwrites values.
Json profile(bool signed_in, const std::string& user_id) {
  return {{"signed_in", signed_in}, {"user_id", user_id}, {"username", ""}, {"name", ""},
          {"role", ""},             {"status", ""},       {"profile_image_url", ""}};
}

// The user record is what the profile's fields come from: when it cannot
// be read the refresh fails, so nothing shown or sent later stands for a
// value the service never gave. Status and photo stay best effort (a user
// without a photo answers 404), unless a web page answered in the
// service's place.
std::expected<Json, std::string> read_profile(Client& client, const std::string& base, const std::string& token,
                                              const std::string& user_id) {
  Json out = profile(true, user_id);

  Request user;
  user.url = endpoint_url(base, "/load_user_by_id");
  user.query = {{"user_id", user_id}};
  ProfileRead record = read_json(client, user);
  if (!record.failure.empty()) return std::unexpected("Profile read failed" + record.failure);
  if (!record.value.is_object()) {
    return std::unexpected("Profile read failed: " + unexpected_shape(record.status, record.value, "an object"));
  }
  out["username"] = text_or_empty(record.value, "username");
  out["name"] = text_or_empty(record.value, "name");
  out["role"] = text_or_empty(record.value, "role");
  // A first value for the status; the read below replaces it when it yields a text. With "active"
  // here and a 500 from /load_user_status, "active" stays.
  if (auto it = record.value.find("status"); it != record.value.end() && it->is_string()) out["status"] = *it;

  const AuthToken auth{token, TokenForm::Builder};
  Request status;
  status.url = endpoint_url(base, "/load_user_status");
  status.token = auth;
  ProfileRead state = read_json(client, status);
  if (state.foreign) return std::unexpected("Profile read failed" + state.failure);
  if (state.failure.empty()) {
    if (auto text = json_value_text(state.value)) out["status"] = *text;
  }

  Request image;
  image.url = endpoint_url(base, "/get_profile_image");
  image.query = {{"variant", "avatar"}};
  image.token = auth;
  ProfileRead photo = read_json(client, image);
  if (photo.foreign) return std::unexpected("Profile read failed" + photo.failure);
  if (photo.failure.empty() && photo.value.is_object()) {
    if (auto it = photo.value.find("url"); it != photo.value.end() && it->is_string()) out["profile_image_url"] = *it;
  }
  return out;
}

}  // namespace

Reply fetch_account_profile(const std::optional<std::string>& api_base) {
  shell::DesktopConfig cfg = shell::load_config();
  const std::string token = cfg.auth_token.value_or("");
  const std::string user_id = cfg.user_id.value_or("");
  const std::string base = base_for(api_base, cfg);
  // Not an error: the answer is a signed-out profile that still carries any stored user id, and no
  // request is made.
  if (blank(token) || blank(user_id)) return profile(false, user_id);

  Client client(RedirectPolicy::Limited3);
  auto read = read_profile(client, base, token, user_id);
  if (!read) return fail(read.error());
  return *read;
}

Reply load_account_profile(const std::optional<std::string>& api_base) { return fetch_account_profile(api_base); }

Reply update_account_profile(const std::optional<std::string>& api_base, const std::optional<std::string>& name,
                             const std::optional<std::string>& role) {
  shell::DesktopConfig cfg = shell::load_config();
  if (!cfg.auth_token || blank(*cfg.auth_token)) return fail("Not signed in.");
  const std::string base = base_for(api_base, cfg);
  Client client(RedirectPolicy::Limited3);

  QueryPairs fields;
  // A given field is sent even when trimming leaves nothing: a name of "  " goes out as "", while
  // an absent name is not sent at all.
  if (name) fields.emplace_back("name", std::string(platform::trim_unicode(*name)));
  if (role) fields.emplace_back("role", std::string(platform::trim_unicode(*role)));
  if (fields.empty()) return fail("No profile fields to update.");

  Request update;
  update.method = Method::Post;
  update.url = endpoint_url(base, "/update_user");
  update.token = AuthToken{*cfg.auth_token, TokenForm::Builder};
  update.body = FormBody{fields};
  update.max_body = kSmallAnswerLimit;
  SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  if (!is_success(reply->status))
    return fail("Failed to update profile (" + status_text(reply->status) + "): " + api_error_message(reply->body));
  if (auto page = unexpected_page(*reply)) return fail("Failed to update profile: " + *page);

  // The service has accepted the change at this point, so nothing below answers a failure. Without
  // a user id there is no record to look up, and the answer is the signed-out shape that
  // fetch_account_profile gives for the same settings.
  const std::string user_id = cfg.user_id.value_or("");
  if (blank(user_id)) return profile(false, user_id);
  auto read = read_profile(client, base, *cfg.auth_token, user_id);
  if (read) return *read;
  // Saved, but not read back: the answer holds what was saved, and the
  // rest empty as a profile without those reads is.
  Json saved = profile(true, user_id);
  // The form's keys, name and role, are also keys of the profile, so this overwrites empty values
  // and adds no new ones.
  for (const auto& [key, value] : fields) saved[key] = value;
  return saved;
}

// Both flags go out on every call, as the texts "true" and "false", so the caller has to pass the
// current value of the one it is not changing. Without a saved token the request is sent with no
// token and the service's answer decides.
Reply update_user_flags(bool include_own_documents_in_feedback, bool default_publish) {
  shell::DesktopConfig cfg = shell::load_config();
  const std::string base = url::normalize_api_base(cfg.base_url);
  Client client(RedirectPolicy::ClientDefault);

  Request update;
  update.method = Method::Post;
  update.url = endpoint_url(base, "/update_user");
  if (cfg.auth_token) update.token = AuthToken{*cfg.auth_token, TokenForm::Builder};
  update.body = FormBody{{{"include_own_documents_in_feedback", include_own_documents_in_feedback ? "true" : "false"},
                          {"default_publish", default_publish ? "true" : "false"}}};
  update.max_body = kSmallAnswerLimit;
  SendResult reply = client.send(update);
  if (!reply) return fail(reply.error());
  if (auto page = unexpected_page(*reply)) return fail("Failed to update settings: " + *page);
  if (is_success(reply->status)) return Json(nullptr);
  std::string body = body_detail_text(reply->body);
  if (body.empty()) return fail("Failed to update settings: " + status_text(reply->status));
  return fail("Failed to update settings: " + status_text(reply->status) + " " + body);
}

}  // namespace velorin::service
