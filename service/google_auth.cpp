/*
 * Signs in through Google with the service's device flow, in two steps that the page drives in
 * order. start_google_oauth returns the service's reply after checking the browser address in it;
 * poll_google_oauth is then called with the poll token, and stores the session once the status is
 * "complete". Nothing is kept here between the calls, so the page carries the poll token itself.
 */
#include "service/google_auth.h"

#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "service/session.h"
#include "shell/json_text.h"
#include "url/api_base.h"
#include "url/url.h"

namespace velorin::service {

using request::Client;
using request::RedirectPolicy;
using request::Request;
using request::SendResult;
using request::api_error_message;
using request::endpoint_url;
using request::json_fault_text;
using request::kSmallAnswerLimit;
using request::redact_url;
using request::status_text;
using request::unexpected_page;
using request::unexpected_shape;
namespace {

// A non-object reply, a missing key and a value of another type read as empty, so callers have a
// single case to test.
std::string text_member(const Json& reply, const char* key) {
  if (!reply.is_object()) return {};
  auto it = reply.find(key);
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The scheme as the desktop's opener reads it: the text before the first
// ":", lower-cased.
std::string scheme_of(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return scheme;
}

}  // namespace

bool is_sign_in_address(std::string_view address) {
  std::string text(platform::trim_unicode(address));
  auto parsed = url::parse(text);
  return parsed && parsed->scheme() == "https" && !parsed->host().empty() && scheme_of(text) == "https";
}

Reply start_google_oauth(const std::string& api_base) {
  std::string base = url::normalize_api_base(api_base);
  Reply reply = with_https_note(api_base, post_and_check(base, "/auth/google/device/start", Json::object(),
                                                         "Google OAuth start", "Google OAuth start"));
  // A failure, or a success that is not an object, goes back unchanged; the lookup below needs an
  // object.
  if (!reply || !reply->is_object()) return reply;
  // The page opens this address in the user's browser. A blank or missing
  // one is the page's to report; a list, which the page would read as its
  // joined text, is no address either.
  auto url = reply->find("auth_url");
  if (url == reply->end()) return reply;
  bool blank = url->is_string() && platform::trim_unicode(url->get<std::string>()).empty();
  if (url->is_array() || (url->is_string() && !blank && !is_sign_in_address(url->get<std::string>()))) {
    return fail(kNotASignInAddress);
  }
  return reply;
}

Reply poll_google_oauth(const std::string& api_base, const std::string& poll_token) {
  std::string base = url::normalize_api_base(api_base);
  std::string token(platform::trim_unicode(poll_token));
  if (token.empty()) return fail("poll_token is required");

  Request request;
  request.url = endpoint_url(base, "/auth/google/device/poll");
  request.query = {{"poll_token", token}};
  request.max_body = kSmallAnswerLimit;
  Client client(RedirectPolicy::Limited3);
  SendResult reply = client.send(request);
  if (!reply) return with_https_note(api_base, fail(reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    return fail("Google OAuth poll failed (" + status_text(reply->status) + "): " + api_error_message(reply->body));
  }
  if (auto page = unexpected_page(*reply)) return fail(*page);
  Json value = shell::parse_json_text(reply->body);
  if (value.is_discarded()) return fail("Invalid JSON from " + redact_url(request.url) + ": " + json_fault_text(reply->body));
  if (!value.is_object()) return fail(unexpected_shape(reply->status, value, "an object"));

  // Any other status, or none, is handed back for the page to judge, and nothing is stored. The
  // case is folded, so "Complete" counts too.
  if (platform::utf8_lower(text_member(value, "status")) != "complete") return value;
  std::string auth_token(platform::trim_unicode(text_member(value, "auth_token")));
  // Without this check a blank token would be stored and reported as a finished sign-in.
  if (auth_token.empty()) return fail("Google OAuth completed without auth token");
  std::string user_id(platform::trim_unicode(text_member(value, "user_id")));
  // An empty user id is passed on as absent. The base handed over is the normalized one the poll
  // used, so the token is paired with the service that issued it.
  Reply stored = store_session(base, auth_token, user_id.empty() ? std::nullopt : std::optional(user_id));
  // The page must not see "complete" when the session was not saved.
  if (!stored) return stored;
  return value;
}

}  // namespace velorin::service
