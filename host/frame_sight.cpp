/*
 * Turns successive frame counter readings into changes of sight by timing how long one value
 * stands still.
 */
#include "host/frame_sight.h"

namespace velorin::host {

bool FrameSight::look(Clock::time_point now, std::int64_t frame_counter) {
  if (!last_counter_ || *last_counter_ != frame_counter) {
    last_counter_ = frame_counter;
    since_ = now;
    if (!out_of_sight_) return false;
    out_of_sight_ = false;
    return true;
  }
  // With a stall of 500 ms, a counter unmoved since 0 ms reports the change at 500 ms, and only
  // once.
  if (out_of_sight_ || now - since_ < stall_) return false;
  out_of_sight_ = true;
  return true;
}

void FrameSight::reset() {
  last_counter_.reset();
  out_of_sight_ = false;
}

}  // namespace velorin::host
