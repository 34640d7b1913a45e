#pragma once
// The groups the set-up dialog offers: a page of the user's own groups or of
// a search over all groups, reduced to the summaries the page shows, and a
// new private group made from a name.

#include <optional>
#include <string>

#include "shell/command.h"

namespace velorin::collab {

struct SetupGroupQuery {
  std::optional<bool> own_only;
  std::optional<std::string> query;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  std::optional<std::string> category;
  std::optional<std::string> visibility;
  std::optional<std::string> sort;
};

// {"groups": [SetupGroup], "total_count": n}.
Reply list_setup_groups(const SetupGroupQuery& query);

// The summaries of the service's group records, in their order; records
// without a string group_id are dropped. Counts are kept only as JSON
// unsigned integers, texts only as strings.
Json collect_setup_groups(Json records);

// {"group_id", "name"} of the new group.
Reply create_group_for_setup(const std::string& name);

}  // namespace velorin::collab
