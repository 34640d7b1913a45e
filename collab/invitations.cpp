/*
 * Sends group invitations, lists those waiting for the user and accepts one, working only with the
 * service and the loaded configuration. Sending makes two requests for each address and then one
 * update of the group; refusals are ignored there, but a web page in place of an answer fails the
 * command. Listing and accepting report their failures in the usual way. Sending and listing need
 * a user_id, while accepting goes by the invitation's token.
 */
#include "collab/invitations.h"

#include "collab/request_frame.h"
#include "platform/text.h"
#include "request/http.h"
#include "request/reply.h"
#include "shell/config.h"

namespace velorin::collab {
namespace {

// Used both as the page size asked for and as the limit on the list in the answer, so the two stay
// equal.
constexpr std::uint32_t kInvitesPageSize = 50;

}  // namespace

Reply send_group_invites(const std::string& group_id, const std::vector<std::string>& emails) {
  shell::DesktopConfig cfg = shell::load_config();
  if (!cfg.user_id) return fail("Missing user_id");
  // Refers into cfg, which must therefore outlive the requests below.
  const std::string& admin = *cfg.user_id;
  std::string base = settings_base(cfg);
  request::Client client(request::RedirectPolicy::Manual);
  auto token = header_set_token(cfg);

  // The invitation is best effort: what the service says to a request is
  // ignored. A web page answering in its place (a captive portal) means
  // nothing reached it, and the command says so instead of "sent".
  std::optional<std::string> foreign;
  // Keeps the first web-page error and drops all other errors, including failed connections. Later
  // pages don't replace it.
  auto note = [&foreign](const std::expected<std::uint16_t, std::string>& outcome) {
    if (!outcome && !foreign && outcome.error().starts_with(request::kUnexpectedPageText)) foreign = outcome.error();
  };
  for (const auto& entry : emails) {
    // Blank entries are skipped after trimming. Two addresses and one blank make four invitation
    // requests, followed by the single group update.
    std::string email(platform::trim_unicode(entry));
    if (email.empty()) continue;
    // Both forms go out for each address, whatever the first one answered: here the address is
    // sent as a username, in the next request as an e-mail.
    note(send_group_request_following_redirects(client, request::endpoint_url(base, "/admin/invite_member"), token,
                                                Json{{"admin_id", admin}, {"group_id", group_id}, {"username", email}}));
    note(send_group_request_following_redirects(client, request::endpoint_url(base, "/admin/invite_new_user"), token,
                                                Json{{"admin_id", admin}, {"email", email}, {"group_id", group_id}}));
  }
  // Sent once, after the loop, even if no address was left to invite; it sets the group's
  // visibility to "internal".
  request::Request update;
  update.method = request::Method::Post;
  update.url = request::endpoint_url(base, "/admin/update_group");
  update.token = token;
  update.body = request::FormBody{{{"group_id", group_id}, {"admin_id", admin}, {"visibility", "internal"}}};
  update.max_body = request::kSmallAnswerLimit;
  auto updated = status_result(send_following_redirects(client, update));
  if (!updated && !foreign && updated.error().starts_with(request::kUnexpectedPageText)) foreign = updated.error();
  // Decided only at the end, so one foreign page doesn't stop the remaining requests, and some of
  // them may have gone through.
  if (foreign) return fail("Invites not sent: " + *foreign);
  return Json(nullptr);
}

Reply list_pending_group_invites() {
  shell::DesktopConfig cfg = shell::load_config();
  if (!cfg.user_id) return fail("Missing user_id");
  request::Client client(request::RedirectPolicy::Manual);
  request::Request request;
  request.url = request::endpoint_url(settings_base(cfg), "/load_groups");
  request.token = header_set_token(cfg);
  // Only the first page is asked for, so the answer covers at most 50 pending invitations.
  request.query = {{"user_id", *cfg.user_id}, {"own_groups_only", "true"}, {"filter_type", "pending"},
                   {"page", "1"}, {"page_size", std::to_string(kInvitesPageSize)}};
  request.max_body = request::kListAnswerLimit;
  return json_list_result(send_following_redirects(client, request), "list_invites failed", "groups", kInvitesPageSize);
}

Reply accept_group_invite(const std::string& token) {
  shell::DesktopConfig cfg = shell::load_config();
  request::Client client(request::RedirectPolicy::ClientDefault);
  request::Request request;
  request.url = stored_settings_base(cfg) + "/accept_group_invitation";
  request.token = request_header_token(cfg);
  request.query = {{"token", token}};
  request.max_body = request::kSmallAnswerLimit;
  auto status = status_result(client.send(request));
  if (!status) return fail(status.error());
  // A refusal still arrives as a status and not as an error, so it needs this second test.
  if (*status < 200 || *status > 299) return fail(status_failure("accept failed", *status));
  return Json(nullptr);
}

}  // namespace velorin::collab
