#include "collab/activity.h"

#include "collab/request_frame.h"
#include "service/http.h"
#include "shell/config.h"
#include "shell/state.h"

namespace velorin::collab {

Reply get_activity(const std::optional<std::string>& api_base) {
  // The agent's list wins while it holds anything: no settings, no sign-in.
  // Read from the shared copy: only the list is built and copied.
  std::shared_ptr<const StateCopy> copy = read_state();
  const Json* listed = copy->member("activities");
  if (listed != nullptr && listed->is_array() && !listed->empty()) {
    return Json{{"activities", *listed}, {"source", "state"}};
  }

  DesktopConfig cfg = load_config();
  if (!cfg.user_id) return fail("Missing user_id. Please sign in.");
  service::Client client(service::RedirectPolicy::Manual);
  service::Request request;
  request.url = service::endpoint_url(argument_or_settings_base(api_base, cfg), "/get_activity_feed");
  request.token = header_set_token(cfg);
  request.query = {{"user_id", *cfg.user_id}, {"page", "1"}, {"page_size", "20"},
                   {"include_own_activities", cfg.include_own_activities ? "true" : "false"}};
  Reply reply = json_result(send_following_redirects(client, request), "Activity failed");
  if (!reply) return reply;
  Json activities = nullptr;
  if (reply->is_object()) {
    if (auto it = reply->find("activities"); it != reply->end()) activities = std::move(*it);
  }
  return Json{{"activities", std::move(activities)}, {"source", "api"}};
}

}  // namespace velorin::collab
