/*
 * Answers the activity feed from one of two sources. A non-empty "activities" array in the saved
 * state is cut to its limit and returned without loading settings or sending a request. Otherwise
 * the settings supply the user and token for one page from the service, whose list is passed on or
 * whose failure is returned.
 */
#include "collab/activity.h"

#include <algorithm>

#include "collab/request_frame.h"
#include "request/http.h"
#include "shell/config.h"
#include "shell/state.h"

namespace velorin::collab {

Reply get_activity(const std::optional<std::string>& api_base) {
  // The agent's list wins while it holds anything: no settings, no sign-in.
  // Read from the shared copy: only the list is built and copied.
  std::shared_ptr<const shell::StateCopy> copy = shell::read_state();
  // Points into the document that `copy` keeps alive, so `copy` must outlast its use.
  const Json* listed = copy->member("activities");
  if (listed != nullptr && listed->is_array() && !listed->empty()) {
    // A list of 250 gives its first 200, a list of 50 all of them.
    const std::size_t kept = std::min(listed->size(), kActivityStateLimit);
    Json first(listed->begin(), listed->begin() + static_cast<std::ptrdiff_t>(kept));
    return Json{{"activities", std::move(first)}, {"source", "state"}};
  }

  shell::DesktopConfig cfg = shell::load_config();
  if (!cfg.user_id) return fail("Missing user_id. Please sign in.");
  // Redirects are left to send_following_redirects below.
  request::Client client(request::RedirectPolicy::Manual);
  request::Request request;
  request.url = request::endpoint_url(argument_or_settings_base(api_base, cfg), "/get_activity_feed");
  request.token = header_set_token(cfg);
  request.query = {{"user_id", *cfg.user_id}, {"page", "1"}, {"page_size", std::to_string(kActivityPageSize)},
                   {"include_own_activities", cfg.include_own_activities ? "true" : "false"}};
  request.max_body = request::kListAnswerLimit;
  Reply reply = json_list_result(send_following_redirects(client, request), "Activity failed", "activities",
                                 kActivityPageSize);
  if (!reply) return reply;
  return Json{{"activities", std::move((*reply)["activities"])}, {"source", "api"}};
}

}  // namespace velorin::collab
