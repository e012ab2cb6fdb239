// A packet's place in its stream's decoding order, as the video pool counts it (0 for the stream's
// first packet), carried by the packet to the pictures decoded from it: libavcodec copies a packet's
// `pos` to its frames' `pkt_pos`, and the pool's packets come from memory, so that their place in the
// file is of no use. The packet log sets it; a segment's run tells by it which pictures are its own.
#pragma once

#include <cstdint>

#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

inline void SetDecodingPlace(AVPacket& packet, int64_t place) { packet.pos = place; }
inline int64_t DecodingPlace(const AVPacket& packet) { return packet.pos; }
inline int64_t DecodingPlace(const AVFrame& picture) { return picture.pkt_pos; }

}  // namespace media::engine
