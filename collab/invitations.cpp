#include "collab/invitations.h"

#include "collab/request_frame.h"
#include "platform/text.h"
#include "service/http.h"
#include "service/reply.h"
#include "shell/config.h"

namespace velorin::collab {

Reply send_group_invites(const std::string& group_id, const std::vector<std::string>& emails) {
  DesktopConfig cfg = load_config();
  if (!cfg.user_id) return fail("Missing user_id");
  const std::string& admin = *cfg.user_id;
  std::string base = settings_base(cfg);
  service::Client client(service::RedirectPolicy::Manual);
  auto token = header_set_token(cfg);

  // Every outcome of these requests is ignored: the invitation is best effort.
  for (const auto& entry : emails) {
    std::string email(platform::trim_unicode(entry));
    if (email.empty()) continue;
    (void)send_group_request_following_redirects(client, service::endpoint_url(base, "/admin/invite_member"), token,
                                                 Json{{"admin_id", admin}, {"group_id", group_id}, {"username", email}});
    (void)send_group_request_following_redirects(client, service::endpoint_url(base, "/admin/invite_new_user"), token,
                                                 Json{{"admin_id", admin}, {"email", email}, {"group_id", group_id}});
  }
  service::Request update;
  update.method = service::Method::Post;
  update.url = service::endpoint_url(base, "/admin/update_group");
  update.token = token;
  update.body = service::FormBody{{{"group_id", group_id}, {"admin_id", admin}, {"visibility", "internal"}}};
  (void)send_following_redirects(client, update);
  return Json(nullptr);
}

Reply list_pending_group_invites() {
  DesktopConfig cfg = load_config();
  if (!cfg.user_id) return fail("Missing user_id");
  service::Client client(service::RedirectPolicy::Manual);
  service::Request request;
  request.url = service::endpoint_url(settings_base(cfg), "/load_groups");
  request.token = header_set_token(cfg);
  request.query = {{"user_id", *cfg.user_id}, {"own_groups_only", "true"}, {"filter_type", "pending"},
                   {"page", "1"}, {"page_size", "50"}};
  return json_result(send_following_redirects(client, request), "list_invites failed");
}

Reply accept_group_invite(const std::string& token) {
  DesktopConfig cfg = load_config();
  service::Client client(service::RedirectPolicy::ClientDefault);
  service::Request request;
  request.url = stored_settings_base(cfg) + "/accept_group_invitation";
  request.token = request_header_token(cfg);
  request.query = {{"token", token}};
  service::SendResult reply = client.send(request);
  if (!reply) return fail(reply.error());
  if (reply->status < 200 || reply->status > 299) return fail(status_failure("accept failed", reply->status));
  return Json(nullptr);
}

}  // namespace velorin::collab
