/*
 * Fetches a page of notification events and sends the acknowledge, dismiss and share calls for a
 * single event. All take their base address from the optional argument and the configuration, and
 * follow redirects by hand. The three calls on one event share a helper and differ in the last
 * path part, the error label, the body and how an empty answer is read. The list is rebuilt with
 * just two fields before it is returned.
 */
#include "collab/notification_events.h"

#include "collab/request_frame.h"
#include "request/http.h"

namespace velorin::collab {
namespace {

// Says how a 2xx answer without a body is read: IsNull turns it into a null success, while Fails
// leaves it to json_result like any other answer.
enum class EmptyBody { Fails, IsNull };

// POST /notification_events/{id}/{action}; the reply's JSON unchanged.
Reply triage(const std::string& event_id, const std::optional<std::string>& api_base, std::string_view action,
             std::string_view label, request::Body body, EmptyBody empty) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string base = argument_or_settings_base(api_base, cfg);
  // The id comes from the caller and becomes part of the path, so it is checked before a request
  // is built.
  auto segment = path_segment("eventId", event_id);
  if (!segment) return fail(segment.error());
  request::Client client(request::RedirectPolicy::Manual);

  request::Request request;
  request.method = request::Method::Post;
  request.url = request::endpoint_url(base, "/notification_events/" + *segment + "/" + std::string(action));
  request.token = header_set_token(cfg);
  request.body = std::move(body);
  request.max_body = request::kSmallAnswerLimit;
  request::SendResult reply = send_following_redirects(client, request);
  // A triage has nothing to tell beyond its status, so 204 is a success.
  if (empty == EmptyBody::IsNull && reply && reply->status >= 200 && reply->status <= 299 && reply->body.empty())
    return Json(nullptr);
  // Takes everything else: send errors, refusals and answers with a body. The label is the start
  // of the message for this action.
  return json_result(reply, label);
}

}  // namespace

Reply get_notification_events(const EventQuery& query) {
  shell::DesktopConfig cfg = shell::load_config();
  std::string base = argument_or_settings_base(query.api_base, cfg);
  request::Client client(request::RedirectPolicy::Manual);

  request::Request request;
  request.url = request::endpoint_url(base, "/notification_events");
  request.token = header_set_token(cfg);
  // Kept in a variable because it is needed twice, in the query and as the limit on the list that
  // comes back.
  const std::uint32_t page_size = query.page_size.value_or(100);
  // Both page fields and both flags are sent even when unset. An empty EventQuery asks for page=1,
  // page_size=100, include_acknowledged=false and include_dismissed=false.
  request.query.emplace_back("page", std::to_string(query.page.value_or(1)));
  request.query.emplace_back("page_size", std::to_string(page_size));
  // An empty group id counts as no filter and is left out of the query.
  if (query.group_id && !query.group_id->empty()) request.query.emplace_back("group_id", *query.group_id);
  request.query.emplace_back("include_acknowledged", query.include_acknowledged.value_or(false) ? "true" : "false");
  request.query.emplace_back("include_dismissed", query.include_dismissed.value_or(false) ? "true" : "false");

  request.max_body = request::kListAnswerLimit;

  // A reply without its list of events is no page of events: taking it for
  // one would empty the pane.
  Reply value = json_list_result(send_following_redirects(client, request), "Notifications failed", "events", page_size);
  if (!value) return value;
  // Other fields of the service's answer are dropped. The events are moved out, so value must not
  // be read for them again.
  Json page = {{"events", std::move((*value)["events"])}, {"total_count", nullptr}};
  // Without a total from the service the field stays null, so the caller finds the key in either
  // case.
  if (auto it = value->find("total_count"); it != value->end()) page["total_count"] = std::move(*it);
  return page;
}

Reply acknowledge_notification_event(const std::string& event_id, const std::optional<std::string>& api_base) {
  return triage(event_id, api_base, "acknowledge", "Acknowledge failed", std::monostate{}, EmptyBody::IsNull);
}

Reply dismiss_notification_event(const std::string& event_id, const std::optional<std::string>& api_base) {
  return triage(event_id, api_base, "dismiss", "Dismiss failed", std::monostate{}, EmptyBody::IsNull);
}

Reply share_notification_event(const std::string& event_id, const std::optional<std::string>& note,
                               const std::optional<std::string>& api_base) {
  // The key is present even without a note, holding null; an empty note is sent as an empty string
  // and stays distinct from that.
  Json body = {{"note", note ? Json(*note) : Json(nullptr)}};
  return triage(event_id, api_base, "share", "Share failed", body, EmptyBody::Fails);
}

}  // namespace velorin::collab
