#pragma once
// Whether the compositor shows the main window, judged by its frames. On
// Wayland a window out of sight (sway's scratchpad or another workspace,
// a minimise, which xdg-shell never reports to GTK 3) gets no answer to its
// frame callbacks, so its frame clock stops although frames are asked for.
// A frame is asked for at every look; a counter that has not moved for
// `stall` means out of sight, the next frame means in sight again.

#include <chrono>
#include <cstdint>
#include <optional>

namespace velorin::host {

class FrameSight {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FrameSight(std::chrono::milliseconds stall) : stall_(stall) {}

  // One look at the frame clock's counter; true when out_of_sight() changed.
  bool look(Clock::time_point now, std::int64_t frame_counter);
  bool out_of_sight() const { return out_of_sight_; }
  // The window was hidden or minimised by us, or is shown anew: the next
  // look starts afresh, in sight.
  void reset();

 private:
  std::chrono::milliseconds stall_;
  std::optional<std::int64_t> last_counter_;
  Clock::time_point since_{};
  bool out_of_sight_ = false;
};

}  // namespace velorin::host
