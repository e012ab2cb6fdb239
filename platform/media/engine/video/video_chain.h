// The video chain: decode, convert to the profile's picture format and size, and encode WMV 8.
//
// With one core it is one run of SegmentEncoder over the whole stream; with more, a SegmentPool encodes
// keyframe-aligned segments side by side, as many at once as the pool's size rule says (pool_size.h). Nothing outside
// the chain sees the difference: packets in, encoded packets out in order, with the same timestamps and
// keyframe rule.
#pragma once

#include <memory>

#include "engine/base/construction_key.h"
#include "engine/stream_chain.h"
#include "engine/video/video_format.h"

namespace media::engine {

class VideoChain final : public StreamChain {
 public:
  explicit VideoChain(ConstructionKey<VideoChain>) {}
  // Keeps the format and the parameters of an encoder opened for the writer's stream; each worker
  // opens a decoder and an encoder of its own.
  static HRESULT Create(const AVStream& stream, REFERENCE_TIME origin, std::unique_ptr<StreamChain>* chain);

  // The stream parameters every encoder of the chain writes.
  const AVCodecContext& EncodedFormat() const override { return *encoder_; }

 private:
  HRESULT Convert(PacketQueue& input, WriterInput& output, std::stop_token stop) override;

  VideoFormat format_;
  CodecContextPtr encoder_;  // not opened: the parameters only
};

}  // namespace media::engine
