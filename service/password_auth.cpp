/*
 * Posts the password forms to the service and ends sessions locally. The functions that send
 * normalize the base and leave the request to post_and_check, with with_https_note wrapped around
 * its result. Only login_user stores a session; sign-up and the two reset steps pass the service's
 * answer on and do not sign the user in.
 */
#include "service/password_auth.h"

#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "service/session.h"
#include "shell/config.h"
#include "url/api_base.h"

namespace velorin::service {

Reply login_user(const std::string& api_base, const std::string& username, const std::string& password) {
  std::string base = url::normalize_api_base(api_base);
  Json body = {{"username", username}, {"password", password}};
  Reply reply = with_https_note(api_base, post_and_check(base, "/login", body, "Login", "Login"));
  if (!reply) return reply;

  // A blank token would look like a session that is none.
  auto token = reply->find("auth_token");
  if (!reply->is_object() || token == reply->end() || !token->is_string() ||
      platform::trim_unicode(token->get_ref<const std::string&>()).empty())
    return fail("No auth_token");

  // The user id is optional: a missing, empty or non-text one still signs the user in, but is
  // passed on as absent.
  auto user_id = reply->find("user_id");
  std::optional<std::string> id;
  if (user_id != reply->end() && user_id->is_string() && !user_id->get_ref<const std::string&>().empty())
    id = user_id->get<std::string>();
  return store_session(base, token->get<std::string>(), id);
}

Reply signup_user(const std::string& api_base, const std::string& username, const std::string& name,
                  const std::string& password) {
  std::string base = url::normalize_api_base(api_base);
  Json body = {{"username", username}, {"name", name},           {"password", password},
               {"groups", nullptr},    {"referral_code", nullptr}};
  return with_https_note(api_base, post_and_check(base, "/sign-up", body, "Sign-up", "Sign-up", Shape::AnyValue));
}

Reply request_password_reset(const std::string& api_base, const std::string& email) {
  std::string base = url::normalize_api_base(api_base);
  std::string address(platform::trim_unicode(email));
  if (address.empty()) return fail("Email is required");
  return with_https_note(api_base, post_and_check(base, "/forgot-password", Json{{"email", address}},
                                                  "Forgot password", "Password reset request", Shape::AnyValue));
}

Reply reset_password_user(const std::string& api_base, const std::string& token, const std::string& new_password) {
  std::string base = url::normalize_api_base(api_base);
  std::string reset_token(platform::trim_unicode(token));
  if (reset_token.empty()) return fail("Reset token is required");
  // A blank password is refused, but the text is sent untrimmed below, since spaces may be part of
  // it: " ab " goes out with both.
  if (platform::trim_unicode(new_password).empty()) return fail("New password is required");
  Json body = {{"token", reset_token}, {"new_password", new_password}};
  return with_https_note(api_base,
                         post_and_check(base, "/reset-password", body, "Reset password", "Password reset", Shape::AnyValue));
}

// No request is sent to the service, so signing out also works offline. The token and user id are
// cleared in one settings update, while the base address stays for the next sign-in.
Reply logout_user() {
  auto saved = shell::update_config([](shell::DesktopConfig& cfg) -> std::expected<void, std::string> {
    // The stored token is cleared by base address, so with a blank base there is nothing to name
    // it by.
    if (cfg.use_keychain && !platform::trim_unicode(cfg.base_url).empty()) shell::clear_stored_token(cfg.base_url);
    cfg.auth_token.reset();
    cfg.user_id.reset();
    return {};
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

}  // namespace velorin::service
