#pragma once
// The collaboration endpoints of the fake service: notification events and
// their triage, document metadata, feedback and publishing. Every route
// wants the `Auth-Token` it was made with (401 otherwise). Routes that carry
// an id in their path are added per id, under the id percent-encoded with
// every byte but ASCII letters, digits and "-._~" escaped.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fake_service/fake_service.h"

namespace velorin::testing {

class CollabRoutes {
 public:
  CollabRoutes(FakeService& fake, std::string token);

  // An event record; its `event_id` names it. `acknowledged`, `dismissed`
  // and `group_id` steer the listing filters.
  void add_event(nlohmann::json event);
  void add_document(nlohmann::json meta, nlohmann::json feedback);

  nlohmann::json event(const std::string& id) const;     // null when unknown
  nlohmann::json document(const std::string& id) const;  // null when unknown

  static std::string encode_segment(const std::string& id);

 private:
  struct Model {
    std::mutex mutex;
    std::string token;
    std::vector<nlohmann::json> events;  // in listing order
    std::map<std::string, nlohmann::json> documents;
    std::map<std::string, nlohmann::json> feedback;
  };

  FakeService& fake_;
  std::shared_ptr<Model> model_;
};

}  // namespace velorin::testing
