// Decoding one source stream: packets from the chain's input queue become frames.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include "com/hresult.h"
#include "com/types.h"
#include "engine/base/bounded_queue.h"
#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

// A decoder for the stream; VFW_E_CANNOT_RENDER when FFmpeg has none that opens. `threads` 0 lets
// FFmpeg choose how many threads it decodes on.
HRESULT OpenDecoder(const AVStream& stream, CodecContextPtr* decoder, int threads = 0);

// Where a decoder's packets come from: the next one, nothing at the end of the input or when stopped.
using PacketFeed = std::function<std::optional<PacketPtr>(std::stop_token)>;

// What a frame's taker answers: a failure, which ends decoding with that status, or whether it takes
// more frames. A taker that only ever fails answers its HRESULT.
struct Taken {
  Taken(HRESULT failure = S_OK) : status(failure) {}  // NOLINT(google-explicit-constructor)
  static Taken Enough() {
    Taken enough;
    enough.more = false;
    return enough;
  }
  HRESULT status = S_OK;
  bool more = true;  // false: the taker has what it wants; decoding ends there, without a failure
};
using FrameTaker = std::function<Taken(AVFrame&)>;

// Decodes every packet of `input` until it is closed, then drains the decoder. Packets that do not
// decode are dropped and decoding goes on. Each frame goes to `onFrame`, which may end decoding.
// S_OK when stopped or when `onFrame` takes no more.
HRESULT DecodeStream(AVCodecContext& decoder, BoundedQueue<PacketPtr>& input, std::stop_token stop,
                     const FrameTaker& onFrame);
// The same for packets from `next`, until it has no more.
HRESULT DecodeStream(AVCodecContext& decoder, const PacketFeed& next, std::stop_token stop, const FrameTaker& onFrame);

}  // namespace media::engine
