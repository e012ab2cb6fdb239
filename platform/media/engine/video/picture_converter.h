// Decoded pictures made into what the encoder takes: the profile's format (8-bit 4:2:0) at the
// stream's size with odd sides made even, in the limited range (16-235) that WMV 8 stores, standing
// upright as the source means them to be shown (orientation.h).
//
// Pictures whose colours players would show wrongly (HDR, wide gamut, a matrix other than the one
// players assume) are first brought to the colours they show (color_mapping.h), still at the source's
// size and in the profile's format.
//
// A full-range source (JPEG's levels: black at 0, white at 255, as cameras and screen recorders often
// write) is brought to the limited range by swscale while it converts; a picture already in the
// profile's format, size and range is taken as it is. Pictures are converted before they are turned,
// so that turning works on the smaller 8-bit picture.
#pragma once

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/video/color_mapping.h"
#include "engine/video/orientation.h"

namespace media::engine {

struct VideoFormat;

// Whether a decoded picture uses the full range of levels: its own word for it, else its stream's.
bool FullRange(const AVFrame& decoded, const AVCodecParameters& stream);

class PictureConverter {
 public:
  explicit PictureConverter(const VideoFormat& format);

  // `picture` (empty) becomes `decoded` converted; `decoded` is left as it is.
  HRESULT Convert(const AVFrame& decoded, AVFrame& picture);

 private:
  HRESULT Scale(const AVFrame& decoded, int srcWidth, int srcHeight, bool fullRange, AVFrame& picture);

  const VideoFormat& format_;
  ScalePtr scaler_;
  // What the scaler was made for.
  int scalerWidth_ = 0, scalerHeight_ = 0, scalerFormat_ = -1;
  bool scalerFullRange_ = false;
  ColorMapper colors_;
  FramePtr mapped_;
  Orienter orienter_;
};

}  // namespace media::engine
