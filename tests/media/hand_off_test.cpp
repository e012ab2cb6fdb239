// The video pool's hand-off gives out the segments' pictures in the stream's order, whatever order the
// workers deliver them in, and says when each segment is handed on in full.
#include "engine/video/hand_off.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
  HRESULT failure = S_OK;
  while (std::optional<EncodedPicture> picture = handOff.Next({}, &failure)) given.push_back(picture->packet->pts);
  EXPECT_EQ(failure, S_OK);
  EXPECT_EQ(given, (std::vector<int64_t>{0, 10, 11, 20}));
  EXPECT_EQ(handedOn, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(HandOff, AStoppedTakerGetsNothingMore) {
  HandOff handOff([](std::size_t) {});
  handOff.Add(1, Picture(10));  // waits for segment 0, which never comes
  std::stop_source stop;
  stop.request_stop();
  HRESULT failure = S_OK;
  EXPECT_FALSE(handOff.Next(stop.get_token(), &failure).has_value());
  EXPECT_EQ(failure, S_OK);
}

// A picture of `size` bytes, each byte telling the picture and its place.
EncodedPicture Sized(int64_t pts, int size) {
  EncodedPicture picture = Picture(pts);
  EXPECT_EQ(av_new_packet(picture.packet.get(), size), 0);
  picture.packet->pts = pts;
  picture.packet->flags = pts % 2 ? 0 : AV_PKT_FLAG_KEY;
  for (int i = 0; i < size; ++i) picture.packet->data[i] = static_cast<uint8_t>(pts * 7 + i);
  return picture;
}

// Files this process has open that have no name any more.
int UnnamedFilesOpen() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.ends_with("(deleted)")) ++count;
  }
  return count;
}

TEST(HandOff, PicturesWaitingBeyondWhatMemoryHoldsComeBackWhole) {
  HandOff handOff([](std::size_t) {});
  const int before = UnnamedFilesOpen();
  // Segment 1 is done long before segment 0: 24 MB of its pictures wait for their turn.
  constexpr int kPictureBytes = 1 << 20;
  for (int64_t pts = 100; pts < 124; ++pts) handOff.Add(1, Sized(pts, kPictureBytes));
  handOff.Finish(1);
  // Their data went to a file of the hand-off's own where a folder on disk takes one.
  if (UnnamedFilesOpen() == before) GTEST_SKIP() << "no folder for temporary files on disk here";
  for (int64_t pts = 0; pts < 3; ++pts) handOff.Add(0, Sized(pts, 1000));
  handOff.Finish(0);
  handOff.End(2);

  std::vector<int64_t> given;
  HRESULT failure = S_OK;
  while (std::optional<EncodedPicture> picture = handOff.Next({}, &failure)) {
    const AVPacket& packet = *picture->packet;
    given.push_back(packet.pts);
    const int size = packet.pts >= 100 ? kPictureBytes : 1000;
    ASSERT_EQ(packet.size, size) << packet.pts;
    EXPECT_EQ(packet.flags & AV_PKT_FLAG_KEY, packet.pts % 2 ? 0 : AV_PKT_FLAG_KEY);
    for (int i = 0; i < size; i += 4099) ASSERT_EQ(packet.data[i], static_cast<uint8_t>(packet.pts * 7 + i)) << i;
    EXPECT_EQ(packet.data[size - 1], static_cast<uint8_t>(packet.pts * 7 + size - 1));
  }
  EXPECT_EQ(failure, S_OK);
  ASSERT_EQ(given.size(), 27u);
  for (std::size_t i = 0; i < given.size(); ++i) EXPECT_EQ(given[i], i < 3 ? int64_t(i) : int64_t(97 + i));
}

}  // namespace
}  // namespace media::engine
