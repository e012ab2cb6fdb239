/*
 * Runs one file's video stream in-process through a SegmentPool of a chosen worker count and
 * records the pictures that reach the writer, so that pool runs can be compared with a one-worker
 * run. StreamPackets first reads the whole stream into a closed queue; VideoChainOutput then runs
 * the pool over it into an Interleaver and drains that only after the pool returns and the input
 * is ended. ExpectPoolTimesAsOneRun compares the times of 2 and 3 workers with those of 1.
 */
#include "video_chain_output.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/video/segment_pool.h"

namespace media_testing {

using namespace media::engine;

std::unique_ptr<PacketQueue> StreamPackets(MediaSource& source, int streamIndex) {
  // The whole stream is queued before anything pops it, so the capacity must exceed its packet
  // count.
  auto packets = std::make_unique<PacketQueue>(100000);
  for (;;) {
    PacketPtr packet = NewPacket();
    const HRESULT hr = source.ReadPacket(packet.get());
    EXPECT_TRUE(SUCCEEDED(hr));
    // Any result other than S_OK ends the reading; a failure is also flagged by the check above.
    if (hr != S_OK) break;
    if (packet->stream_index == streamIndex) {
      EXPECT_TRUE(packets->Push(std::move(packet), {}));
    }
  }
  // Closing marks the end, so the pool's readers stop once the queue is empty.
  packets->Close();
  return packets;
}

std::vector<ChainPicture> VideoChainOutput(const std::string& path, int workers) {
  std::unique_ptr<MediaSource> source;
  EXPECT_EQ(MediaSource::Open(path, &source), S_OK) << path;
  if (!source) return {};
  int video = -1;
  for (const SourceOutput& output : source->Outputs())
    if (output.kind == StreamKind::kVideo && video < 0) video = output.streamIndex;
  EXPECT_GE(video, 0) << path;
  if (video < 0) return {};
  VideoFormat format;
  EXPECT_EQ(VideoFormatOf(*source->Stream(video), source->StartTime({video}), &format), S_OK);
  const std::unique_ptr<PacketQueue> packets = StreamPackets(*source, video);
  std::vector<ChainPicture> pictures;
  const auto keep = [&](const AVPacket& packet) {
    pictures.push_back({packet.pts, (packet.flags & AV_PKT_FLAG_KEY) != 0});
  };
  // The writer is drained only after the pool returns, so its capacity, like the packet queue's,
  // must hold every picture.
  Interleaver writer(1, 100000);
  SegmentPool pool(format, workers);
  WriterInput input(writer, 0);
  EXPECT_EQ(pool.Run(*packets, input, {}), S_OK);
  input.End();  // as the chain does once the pool is through
  while (auto packet = writer.Pop({})) keep(*packet->packet);
  return pictures;
}

std::vector<int64_t> PictureTimes(const std::vector<ChainPicture>& pictures) {
  std::vector<int64_t> times;
  for (const ChainPicture& picture : pictures) times.push_back(picture.pts);
  return times;
}

void ExpectPoolTimesAsOneRun(const std::string& path) {
  const std::vector<int64_t> single = PictureTimes(VideoChainOutput(path, 1));
  // An empty one-worker run would make the comparisons below pass trivially.
  ASSERT_FALSE(single.empty()) << path;
  for (int workers : {2, 3}) {
    const std::vector<ChainPicture> pool = VideoChainOutput(path, workers);
    EXPECT_EQ(PictureTimes(pool), single) << workers << " workers, " << path;
  }
}

}  // namespace media_testing
