// The video pool's hand-off gives out the segments' pictures in the stream's order, whatever order the
// workers deliver them in, and says when each segment is handed on in full.
#include "engine/video/hand_off.h"

#include <gtest/gtest.h>

#include <vector>

namespace media::engine {
namespace {

EncodedPicture Picture(int64_t pts) {
  EncodedPicture picture{NewPacket(), {}};
  picture.packet->pts = pts;
  return picture;
}

TEST(HandOff, GivesOutSegmentsInOrderWhateverOrderTheyAreDeliveredIn) {
  std::vector<std::size_t> handedOn;
  HandOff handOff([&](std::size_t segments) { handedOn.push_back(segments); });
  handOff.Add(1, Picture(10));
  handOff.Add(2, Picture(20));
  handOff.Finish(2);
  handOff.Add(1, Picture(11));
  handOff.Finish(1);
  handOff.Add(0, Picture(0));
  handOff.Finish(0);
  handOff.End(3);

  std::vector<int64_t> given;
  while (std::optional<EncodedPicture> picture = handOff.Next({})) given.push_back(picture->packet->pts);
  EXPECT_EQ(given, (std::vector<int64_t>{0, 10, 11, 20}));
  EXPECT_EQ(handedOn, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(HandOff, AStoppedTakerGetsNothingMore) {
  HandOff handOff([](std::size_t) {});
  handOff.Add(1, Picture(10));  // waits for segment 0, which never comes
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(handOff.Next(stop.get_token()).has_value());
}

}  // namespace
}  // namespace media::engine
