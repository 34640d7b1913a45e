// The compositor's sight of the window, from the frame counter it lets advance.
#include <gtest/gtest.h>

#include "host/frame_sight.h"

namespace velorin::host {
namespace {

using namespace std::chrono_literals;

TEST(FrameSight, FramesStoppedForTheStallMeanOutOfSightAndTheNextFrameBringsItBack) {
  FrameSight sight(3000ms);
  const auto t0 = FrameSight::Clock::now();
  // Shown: the counter moves at every look.
  EXPECT_FALSE(sight.look(t0, 10));
  EXPECT_FALSE(sight.look(t0 + 1s, 11));
  // Then it stops: still in sight until the stall has passed since the last frame.
  EXPECT_FALSE(sight.look(t0 + 2s, 12));
  EXPECT_FALSE(sight.look(t0 + 3s, 12));
  EXPECT_FALSE(sight.look(t0 + 4999ms, 12));
  EXPECT_FALSE(sight.out_of_sight());
  EXPECT_TRUE(sight.look(t0 + 5s, 12));
  EXPECT_TRUE(sight.out_of_sight());
  // Told once, not at every look.
  EXPECT_FALSE(sight.look(t0 + 20s, 12));
  EXPECT_TRUE(sight.out_of_sight());
  // One frame answered: in sight again, and the stall counts anew from there.
  EXPECT_TRUE(sight.look(t0 + 21s, 13));
  EXPECT_FALSE(sight.out_of_sight());
  EXPECT_FALSE(sight.look(t0 + 23s, 13));
  EXPECT_TRUE(sight.look(t0 + 24s, 13));
}

TEST(FrameSight, AResetStartsInSightAndTheStallCountsFromTheFirstLookAfter) {
  FrameSight sight(3000ms);
  const auto t0 = FrameSight::Clock::now();
  sight.look(t0, 5);
  ASSERT_TRUE(sight.look(t0 + 4s, 5));
  // Hidden by us and shown again: the old counter and its time are forgotten,
  // so a window out of sight for long is not judged by the time before.
  sight.reset();
  EXPECT_FALSE(sight.out_of_sight());
  EXPECT_FALSE(sight.look(t0 + 60s, 5));
  EXPECT_FALSE(sight.look(t0 + 62s, 5));
  EXPECT_TRUE(sight.look(t0 + 63s, 5));
}

}  // namespace
}  // namespace velorin::host
