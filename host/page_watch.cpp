/*
 * Keeps the times of recent ends, oldest first, to choose between reload and giving up.
 */
#include "host/page_watch.h"

namespace velorin::host {

PageWatch::Next PageWatch::ended(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  // This end counts too: ends at 0, 20 and 50 s give up, but with the third at 60 s the first has
  // aged out.
  ends_.push_back(now);
  return ends_.size() >= kMaxEnds ? Next::give_up : Next::reload;
}

}  // namespace velorin::host
