// One connected stream between the source and the writer: packets in, encoded packets out.
//
// A chain owns its decoder, converters and encoder. The writer learns the encoded stream's parameters
// from EncodedFormat() before streaming starts. Run() takes source packets from its input queue until
// that queue is closed, then drains everything and ends its writer input: only then, so that the writer
// never takes a stream cut short by a failure or a stop for a whole one.
#pragma once

#include <memory>
#include <stop_token>

#include "com/types.h"
#include "engine/base/bounded_queue.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/output/interleaver.h"
#include "engine/source/media_source.h"

namespace media::engine {

using PacketQueue = BoundedQueue<PacketPtr>;

class StreamChain {
 public:
  virtual ~StreamChain() = default;

  // The encoder whose output this chain delivers (parameters, time base).
  virtual const AVCodecContext& EncodedFormat() const = 0;

  // Streams until the input ends (S_OK, the writer input ended), the stop token fires (S_OK), or a
  // failure leaves nothing sound to deliver (its status).
  HRESULT Run(PacketQueue& input, WriterInput output, std::stop_token stop);

 private:
  // The chain's own work: every packet of `input` converted and delivered to `output`; S_OK also when
  // stopped.
  virtual HRESULT Convert(PacketQueue& input, WriterInput& output, std::stop_token stop) = 0;
};

// Whether the engine converts the source's stream as `kind` with the default profile: a decoder opens
// for it, its format is one the profile takes, and an encoder opens for that format. S_OK, else
// VFW_E_CANNOT_RENDER (or E_OUTOFMEMORY). Nothing it opens is kept.
HRESULT CanConvert(const AVStream& stream, StreamKind kind);

// A chain for the source's stream, with the default profile, once CanConvert says it converts.
// `origin` is the media time that becomes 0.
HRESULT CreateStreamChain(const AVStream& stream, StreamKind kind, REFERENCE_TIME origin,
                          std::unique_ptr<StreamChain>* chain);

}  // namespace media::engine
