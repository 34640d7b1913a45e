#pragma once
// The collaboration endpoints of the fake service: notification events and
// their triage, document metadata, feedback and publishing. Every route
// wants a known `Auth-Token` (401 otherwise). Their model: "events" (an
// array in listing order; `event_id` names each, the times
// `acknowledged_at` and `dismissed_at` (set by triage) and `group_id` steer
// the listing filters), "documents" and
// "feedback" (objects by document id).

#include <string>

#include <nlohmann/json.hpp>

#include "tests/fake_service/fake_service.h"

namespace velorin::testing {

// Loads the collaboration model of a fake and accepts `token` on it.
class CollabRoutes {
 public:
  CollabRoutes(FakeService& fake, std::string token);

  void add_event(nlohmann::json event);
  void add_document(nlohmann::json meta, nlohmann::json feedback);

  nlohmann::json event(const std::string& id) const;     // null when unknown
  nlohmann::json document(const std::string& id) const;  // null when unknown

  // Every byte but ASCII letters, digits and "-._~" escaped.
  static std::string encode_segment(const std::string& id);

 private:
  FakeService& fake_;
};

}  // namespace velorin::testing
