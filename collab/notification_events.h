#pragma once
// The notification-event commands: one page of the user's events, and the
// three triage calls on one event. The back end keeps no event state.

#include <cstdint>
#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::collab {

struct EventQuery {
  std::optional<std::string> api_base;
  std::optional<std::string> group_id;
  std::optional<bool> include_acknowledged;
  std::optional<bool> include_dismissed;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
};

// {"events": ..., "total_count": ...} copied from the service's reply.
Reply get_notification_events(const EventQuery& query);

Reply acknowledge_notification_event(const std::string& event_id, const std::optional<std::string>& api_base);
Reply dismiss_notification_event(const std::string& event_id, const std::optional<std::string>& api_base);
// The note goes as given (not trimmed); null when not given.
Reply share_notification_event(const std::string& event_id, const std::optional<std::string>& note,
                               const std::optional<std::string>& api_base);

}  // namespace velorin::collab
