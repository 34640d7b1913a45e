/*
 * Keeps one queue of payloads per event name, bounded both in names and in payloads per name; hold
 * fills a queue and take empties it in one go.
 */
#include "host/pending_events.h"

namespace velorin::host {

bool PendingEvents::hold(const std::string& name, std::string payload_json) {
  auto it = held_.find(name);
  if (it == held_.end()) {
    // A name already held still takes payloads when all 64 places are in use.
    if (held_.size() >= kNames) return false;
    it = held_.emplace(name, std::deque<std::string>{}).first;
  }
  bool dropped = false;
  // The 65th payload pushes out the first and is itself stored, yet the call returns false.
  if (it->second.size() >= kPerName) {
    it->second.pop_front();
    dropped = true;
  }
  it->second.push_back(std::move(payload_json));
  return !dropped;
}

std::vector<std::string> PendingEvents::take(const std::string& name) {
  auto it = held_.find(name);
  if (it == held_.end()) return {};
  std::vector<std::string> out(std::make_move_iterator(it->second.begin()),
                               std::make_move_iterator(it->second.end()));
  // Removing the entry, not just its payloads, frees the name's place under kNames.
  held_.erase(it);
  return out;
}

std::size_t PendingEvents::held_count(const std::string& name) const {
  auto it = held_.find(name);
  return it == held_.end() ? 0 : it->second.size();
}

}  // namespace velorin::host
