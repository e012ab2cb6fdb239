// The video chain on every core: the source's packets are cut into segments that each begin at a
// keyframe, workers decode, convert and encode segments side by side, each with a decoder and an
// encoder of its own, and their pictures go to the writer in the stream's order.
//
//   input ──splitter──▶ packet log ──▶ worker 1: SegmentEncoder (decode, convert, encode) ──┐
//            (cuts)     (compressed,   worker 2: ...                                      ├─▶ hand-off ──▶ writer
//                        bounded)      worker N: ...                                      ┘   (in order)
//
// Where segments begin is decided by a CuttingPolicy (cutting_policy.h), which has no threads. The
// packet log (packet_log.h) holds only compressed packets, the hand-off (hand_off.h) each segment's
// encoded pictures until its turn; each has a lock and wake-ups of its own. No decoded picture piles up
// anywhere: each worker encodes each picture as it comes out of its decoder. A stream without
// keyframes to cut at, or whose clock breaks, is one segment (or ends in one): one worker then does
// what the single chain does. Whenever a worker has no segment, the others encode beside their
// decoding, on a thread of their own, so that its core is not left idle.
#pragma once

#include <atomic>
#include <cstddef>
#include <stop_token>

#include "com/types.h"
#include "engine/stream_chain.h"
#include "engine/video/hand_off.h"
#include "engine/video/packet_log.h"
#include "engine/video/segment_encoder.h"

namespace media::engine {

class SegmentPool {
 public:
  SegmentPool(const VideoFormat& format, int workers);

  // Every packet of `input` converted and delivered to `output`, as a chain's Convert (stream_chain.h).
  HRESULT Run(PacketQueue& input, WriterInput& output, std::stop_token stop);

 private:
  // The splitter, on the calling thread: reads the input into the log.
  void Split(PacketQueue& input, std::stop_token stop);
  // A worker: takes segments in turn and delivers their pictures to the hand-off.
  HRESULT Work(std::size_t worker, std::stop_token stop);
  // The hand-off's taking thread: the pictures to the writer, timed by one clock for the whole stream.
  HRESULT ToWriter(WriterInput& output, std::stop_token stop);

  const VideoFormat& format_;
  const std::size_t workers_;
  PacketLog log_;
  HandOff handOff_;
  std::atomic<std::size_t> busy_ = 0;  // workers on a segment
};

}  // namespace media::engine
