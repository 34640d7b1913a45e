#pragma once
// The group endpoints of the fake service. Every route wants a known
// `Auth-Token` (401 otherwise). Their model: "groups" (an object by group
// id, each a record) and "deleted_groups" (the ids DELETE /delete_group
// removed, in order). A known group is deleted with 204, an unknown one
// answers 404; POST /create_group adds "grp-N" (counted in "next_group").
// Invitations go to "invites" ({path, body}); "pending_invites" is what
// /load_groups lists and /accept_group_invitation takes by `token` (into
// "accepted"); /admin/update_group sets a group's "visibility";
// /get_activity_feed answers "activities". The fake's switches override
// every route as usual.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fake_service/fake_service.h"

namespace velorin::testing {

// Accepts `token` on a fake and reads and fills its group model.
class GroupRoutes {
 public:
  GroupRoutes(FakeService& fake, std::string token);

  void add_group(const std::string& id, nlohmann::json record = nlohmann::json::object());
  bool has_group(const std::string& id) const;
  std::vector<std::string> deleted() const;

 private:
  FakeService& fake_;
};

}  // namespace velorin::testing
