#pragma once
// Decides what follows an end of the page's web process (a crash, the
// system's memory limit, a kill): load the page again, unless it ended
// kMaxEnds times within kWindow; a page that keeps dying is not reloaded
// in a loop, the window says so instead and the user reloads by hand.

#include <chrono>
#include <cstddef>
#include <deque>

namespace velorin::host {

class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEnds = 3;
  static constexpr std::chrono::seconds kWindow{60};

  enum class Next { reload, give_up };

  Next ended(Clock::time_point now);
  // The user reloaded by hand: the count starts over.
  void reset() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace velorin::host
