#pragma once
// Events sent while the page has no listener for their name. They are held,
// so that an event emitted during start-up (`autorun`) reaches the page once
// it listens; the hold is bounded so a name nobody listens to cannot grow
// without end.

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace velorin::host {

class PendingEvents {
 public:
  static constexpr std::size_t kPerName = 64;
  static constexpr std::size_t kNames = 64;

  // Holds one payload (JSON text). The oldest payload of the name is dropped
  // when the name is full; a new name beyond the name limit is dropped.
  // False when something was dropped.
  bool hold(const std::string& name, std::string payload_json);

  // Hands over and forgets the payloads held for the name, oldest first.
  std::vector<std::string> take(const std::string& name);

  void clear() { held_.clear(); }
  std::size_t held_count(const std::string& name) const;

 private:
  std::map<std::string, std::deque<std::string>, std::less<>> held_;
};

}  // namespace velorin::host
