#pragma once
// The group endpoints of the fake service. Every route wants the
// `Auth-Token` it was made with (401 otherwise). DELETE /delete_group
// answers 204 for a known group (which then is gone) and 404 otherwise;
// the fake's canned answers and redirects override it as usual.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/fake_service/fake_service.h"

namespace velorin::testing {

class GroupRoutes {
 public:
  GroupRoutes(FakeService& fake, std::string token);

  void add_group(const std::string& id);
  bool has_group(const std::string& id) const;
  std::vector<std::string> deleted() const;  // ids, in the order they went

 private:
  struct Model {
    mutable std::mutex mutex;
    std::string token;
    std::set<std::string> groups;
    std::vector<std::string> deleted;
  };

  FakeService& fake_;
  std::shared_ptr<Model> model_;
};

}  // namespace velorin::testing
