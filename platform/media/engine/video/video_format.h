// What every run of one video stream shares: the source stream and the picture format the profile
// makes of it, and the WMV 8 encoder for that format.
#pragma once

#include <optional>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/video/orientation.h"

namespace media::engine {

struct VideoFormat {
  const AVStream* stream = nullptr;
  REFERENCE_TIME origin = 0;  // the media time that becomes 0
  // The pictures as they are shown: upright, odd sides made even.
  int width = 0, height = 0;
  AVRational sampleAspectRatio{0, 1};
  Orientation orientation;  // how the stored pictures are stood upright
  REFERENCE_TIME defaultFrameDuration = 0;
  // Where the source says the stream ends, counted from the output's start.
  std::optional<REFERENCE_TIME> end;
  AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;  // what the stream says of its pictures' fields
  // Whether pictures may come out of the decoder in another order than their packets went in: one
  // decision for the whole stream, made before any worker decodes. A decoder learns its reordering
  // depth as it goes (an MPEG-4 or H.264 stream may show its first B-pictures after its first group),
  // and workers that judged by what each had learned so far would split the stream differently.
  bool reorders = false;
};

// The format for a stream; VFW_E_CANNOT_RENDER when it has no picture size.
HRESULT VideoFormatOf(const AVStream& stream, REFERENCE_TIME origin, VideoFormat* format);

// A WMV 8 encoder with the default profile's settings for that format. Every one opened for the same
// format writes the same stream parameters. WMV 8 has no B-frames and FFmpeg's encoder holds no
// picture back: each picture's packet comes out as the picture goes in, so an encoder goes on from one
// segment to the next without being drained.
HRESULT OpenVideoEncoder(const VideoFormat& format, CodecContextPtr* encoder);

}  // namespace media::engine
