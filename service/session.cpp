/*
 * Posts JSON to the service and writes a session into the desktop settings, with failures passed
 * back as text inside a Reply. The three functions do not call each other and share no state here,
 * so the caller decides how to chain them. Only store_session touches the settings, through
 * shell::update_config.
 */
#include "service/session.h"

#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"
#include "url/api_base.h"

namespace velorin::service {

using request::Client;
using request::Method;
using request::RedirectPolicy;
using request::Request;
using request::SendResult;
using request::check_json_object_reply;
using request::check_json_reply;
using request::endpoint_url;
using request::kSmallAnswerLimit;
using request::send_following_redirects;

Reply post_and_check(const std::string& base, const char* path, const Json& body, const std::string& label,
                     const char* operation, Shape shape) {
  Client client(RedirectPolicy::Manual);
  Request request;
  request.method = Method::Post;
  request.url = endpoint_url(base, path);
  request.body = body;
  request.max_body = kSmallAnswerLimit;
  SendResult reply = send_following_redirects(client, request, label);
  // An error here means no usable answer came back; an answer with a failing HTTP status goes on
  // to the check below.
  if (!reply) return fail(reply.error());
  return shape == Shape::Object ? check_json_object_reply(*reply, operation) : check_json_reply(*reply, operation);
}

Reply with_https_note(std::string_view typed_base, Reply reply) {
  // The prefix test keeps the note off other failures, such as a refused status, where the scheme
  // change explains nothing.
  if (!reply && reply.error().starts_with("error sending request for url (") && url::api_base_made_https(typed_base))
    reply.error() += " (the address was changed to https)";
  return reply;
}

Reply store_session(const std::string& base, const std::string& token, const std::optional<std::string>& user_id) {
  const std::string limit = std::to_string(kSessionTextLimit);
  // Both lengths are checked before the unlock request and the update, so a refusal has no side
  // effects; 4096 bytes pass, 4097 do not.
  if (token.size() > kSessionTextLimit)
    return fail("Sign-in failed: the service's auth_token is longer than " + limit + " bytes; nothing was stored");
  if (user_id && user_id->size() > kSessionTextLimit)
    return fail("Sign-in failed: the service's user_id is longer than " + limit + " bytes; nothing was stored");
  // Signing in again may ask to unlock a keyring whose prompt was turned down.
  shell::ask_unlock_again(base);
  auto saved = shell::update_config([&](shell::DesktopConfig& cfg) -> std::expected<void, std::string> {
    cfg.base_url = base;
    cfg.auth_token = token;
    // A present but empty id still overwrites the stored one.
    if (user_id) cfg.user_id = *user_id;
    return {};
  });
  if (!saved) return fail(saved.error());
  return Json(nullptr);
}

}  // namespace velorin::service
