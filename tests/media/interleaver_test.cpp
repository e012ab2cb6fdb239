// The writer's merge of its inputs: earliest packet first, and never a wait that the inputs' own
// back-pressure would turn into a stall.
#include "engine/output/interleaver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace media::engine {
namespace {

TimedPacket At(int input, REFERENCE_TIME time, REFERENCE_TIME length = 1) {
  return {NewPacket(), time, time + length, input};
}

// Pops with a stop that fires after a while, so that a wait that never ends shows as nothing popped.
std::optional<TimedPacket> PopWithin(Interleaver& interleaver, std::chrono::milliseconds limit) {
  std::stop_source stop;
  std::jthread timer([&](std::stop_token done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done.stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  return interleaver.Pop(stop.get_token());
}

TEST(Interleaver, TakesTheEarliestOnceEveryLiveInputHasOne) {
  Interleaver interleaver(2, 4);
  std::stop_source never;
  ASSERT_TRUE(interleaver.Push(At(0, 30), never.get_token()));
  ASSERT_TRUE(interleaver.Push(At(0, 60), never.get_token()));
  // Input 1 has said nothing yet: what it sends next may come first.
  EXPECT_FALSE(PopWithin(interleaver, std::chrono::milliseconds(100)));
  ASSERT_TRUE(interleaver.Push(At(1, 10), never.get_token()));
  ASSERT_TRUE(interleaver.Push(At(1, 45), never.get_token()));
  std::vector<REFERENCE_TIME> order;
  for (int i = 0; i < 3; ++i) order.push_back(PopWithin(interleaver, std::chrono::seconds(2))->time);
  EXPECT_EQ(order, (std::vector<REFERENCE_TIME>{10, 30, 45}));
  // Input 1 is empty again and live: 60 waits, until input 1 ends.
  EXPECT_FALSE(PopWithin(interleaver, std::chrono::milliseconds(100)));
  interleaver.End(1);
  EXPECT_EQ(PopWithin(interleaver, std::chrono::seconds(2))->time, 60);
  interleaver.End(0);
  EXPECT_FALSE(PopWithin(interleaver, std::chrono::seconds(2)));  // all ended: nothing, at once
}

TEST(Interleaver, AFullInputIsTakenWhileAnotherIsStillSilent) {
  // A source whose streams lie far apart in the file: one input fills while the other has nothing
  // yet, because the reader is blocked on the full one. Waiting would stall the whole graph. Full is
  // as many packets as the input holds, or as much content.
  const struct {
    InputLimit limit;
    int packets;  // of 15 each: what fills it
  } cases[] = {{{4}, 4}, {{100, 30}, 2}};
  for (const auto& [limit, packets] : cases) {
    // Input 0 holds more than input 1: input 1 is full at its own limit.
    Interleaver interleaver(std::vector<InputLimit>{{100}, limit});
    std::stop_source never;
    for (REFERENCE_TIME t = 0; t < packets - 1; ++t)
      ASSERT_TRUE(interleaver.Push(At(1, t * 15, 15), never.get_token()));
    EXPECT_FALSE(PopWithin(interleaver, std::chrono::milliseconds(100))) << "not full yet: waits for input 0";
    ASSERT_TRUE(interleaver.Push(At(1, (packets - 1) * 15, 15), never.get_token()));
    const auto first = PopWithin(interleaver, std::chrono::seconds(2));
    ASSERT_TRUE(first) << limit.packets;
    EXPECT_EQ(first->input, 1);
    EXPECT_EQ(first->time, 0);
  }
}

// A gap in one input's content (a hole in the source, the picture held meanwhile) is not content
// waiting: its packets wait for the other input, which is filling the gap, rather than being written
// ahead of it.
TEST(Interleaver, AGapBetweenWaitingPacketsIsNotContentWaiting) {
  Interleaver interleaver(std::vector<InputLimit>{{100}, {100, 30}});
  std::stop_source never;
  ASSERT_TRUE(interleaver.Push(At(1, 0, 10), never.get_token()));
  ASSERT_TRUE(interleaver.Push(At(1, 1000, 10), never.get_token()));
  EXPECT_FALSE(PopWithin(interleaver, std::chrono::milliseconds(100)));
  ASSERT_TRUE(interleaver.Push(At(0, 500, 10), never.get_token()));
  std::vector<REFERENCE_TIME> order;
  for (int i = 0; i < 2; ++i) order.push_back(PopWithin(interleaver, std::chrono::seconds(2))->time);
  EXPECT_EQ(order, (std::vector<REFERENCE_TIME>{0, 500}));
}

TEST(Interleaver, PushWaitsForRoomAndGivesUpWhenStopped) {
  Interleaver interleaver(1, 2);
  std::stop_source stop;
  ASSERT_TRUE(interleaver.Push(At(0, 0), stop.get_token()));
  ASSERT_TRUE(interleaver.Push(At(0, 1), stop.get_token()));
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  EXPECT_FALSE(interleaver.Push(At(0, 2), stop.get_token()));
}

}  // namespace
}  // namespace media::engine
