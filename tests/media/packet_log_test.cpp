// The video pool's packet log gives each worker every packet of its segment, whole and in order, also
// when another worker has read past it first: what that worker read ahead of a slower one's segment
// end is kept for it (in memory or in the file), what nobody reads again is let go.
#include "engine/video/packet_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/base/status.h"
#include "engine/video/decoding_order.h"

namespace media::engine {
namespace {

constexpr int kPackets = 400;
constexpr int kPerSecond = 30;
constexpr int kKeyframeEvery = 30;  // segments of 3 s are 90 packets
constexpr int kBytes = 3000;

uint8_t Byte(int64_t place, int i) { return static_cast<uint8_t>(place * 7 + i); }

// The splitter: every packet, its data made from its place, then the end.
void Split(PacketLog& log, std::stop_token stop) {
  for (int64_t place = 0; place < kPackets; ++place) {
    PacketPtr packet = NewPacket();
    if (!packet || av_new_packet(packet.get(), kBytes) != 0) {
      ADD_FAILURE() << "no memory for packet " << place;
      break;  // the end, so that no worker waits for the rest
    }
    for (int i = 0; i < kBytes; ++i) packet->data[i] = Byte(place, i);
    packet->pts = place;
    const PacketFacts facts{place * kUnitsPerSecond / kPerSecond, place % kKeyframeEvery == 0, kBytes};
    if (!log.Append(std::move(packet), facts, stop)) return;
  }
  log.End();
}

// Reads the worker's segment to its end, checking each packet; the places read.
std::vector<int64_t> ReadAll(PacketLog& log, std::size_t worker, const PacketLog::Segment& segment) {
  std::vector<int64_t> places;
  int64_t place = segment.start.place;
  HRESULT failure = S_OK;
  while (std::optional<PacketPtr> packet = log.Read(worker, segment.index, place, {}, &failure)) {
    const AVPacket& p = **packet;
    places.push_back(p.pts);
    EXPECT_EQ(DecodingPlace(p), p.pts);
    EXPECT_EQ(p.size, kBytes) << "packet " << p.pts;
    if (p.size != kBytes) continue;
    int wrong = 0;
    for (int i = 0; i < kBytes; ++i) wrong += p.data[i] != Byte(p.pts, i);
    EXPECT_EQ(wrong, 0) << "bytes not as appended in packet " << p.pts;
  }
  EXPECT_EQ(failure, S_OK);
  return places;
}

std::vector<int64_t> Places(int64_t from, int64_t to) {
  std::vector<int64_t> places;
  for (int64_t place = from; place < to; ++place) places.push_back(place);
  return places;
}

TEST(PacketLog, AWorkerGetsItsWholeSegmentAfterAnotherReadPastItsEnd) {
  PacketLog log(CuttingPolicy(std::nullopt, 2), 2);
  std::jthread splitter([&](std::stop_token stop) { Split(log, stop); });

  // Worker 0 takes the first segment and does not read yet; worker 1 reads the whole second segment,
  // with the packets past the first one's end that worker 0 will read too, and the next segment's
  // first packets, which its own decoder reads on into.
  const std::optional<PacketLog::Segment> first = log.Take(0, {});
  const std::optional<PacketLog::Segment> second = log.Take(1, {});
  ASSERT_TRUE(first && second);
  ASSERT_EQ(second->start.place, 90);
  EXPECT_EQ(ReadAll(log, 1, *second), Places(90, 180 + kLookahead));
  EXPECT_EQ(ReadAll(log, 0, *first), Places(0, 90 + kLookahead));
  log.Release(0);
  log.Release(1);
  log.HandedOn(2);

  // The rest, a segment at a time: each from its start, the last to the end of the input.
  std::size_t handedOn = 2;
  while (const std::optional<PacketLog::Segment> next = log.Take(0, {})) {
    const std::vector<int64_t> read = ReadAll(log, 0, *next);
    // Known by now: the segment's reading ended there.
    const std::optional<int64_t> after = log.NextStart(next->index);
    const int64_t end = after ? std::min<int64_t>(*after + kLookahead, kPackets) : kPackets;
    EXPECT_EQ(read, Places(next->start.place, end)) << "segment " << next->index;
    log.Release(0);
    log.HandedOn(++handedOn);
  }
  EXPECT_EQ(handedOn, 5u);  // 0, 90, 180, 270, 360
}

}  // namespace
}  // namespace media::engine
