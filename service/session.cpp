#include "service/session.h"

#include "service/http.h"
#include "service/reply.h"
#include "shell/config.h"

namespace velorin::service {

Reply post_and_check(const std::string& base, const char* path, const Json& body, const std::string& label,
                     const char* operation) {
  Client client(RedirectPolicy::Manual);
  Request request;
  request.method = Method::Post;
  request.url = endpoint_url(base, path);
  request.body = body;
  request.max_body = kSmallAnswerLimit;
  SendResult reply = send_following_redirects(client, request, label);
  if (!reply) return fail(reply.error());
  return check_json_object_reply(*reply, operation);
}

Reply store_session(const std::string& base, const std::string& token, const std::optional<std::string>& user_id) {
  const std::string limit = std::to_string(kSessionTextLimit);
  if (token.size() > kSessionTextLimit)
    return fail("Sign-in failed: the service's auth_token is longer than " + limit + " bytes; nothing was stored");
  if (user_id && user_id->size() > kSessionTextLimit)
    return fail("Sign-in failed: the service's user_id is longer than " + limit + " bytes; nothing was stored");
  // Signing in again may ask to unlock a keyring whose prompt was turned down.
  ask_unlock_again(base);
  auto saved = update_config([&](DesktopConfig& cfg) -> std::expected<void, std::string> {
    cfg.base_url = base;
    cfg.auth_token = token;
    if (user_id) cfg.user_id = *user_id;
    return {};
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

}  // namespace velorin::service
