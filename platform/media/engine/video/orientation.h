// How a stream's pictures stand on screen: the display matrix a file gives a stream (a phone held
// upright stores its pictures lying on their side and says so there) turned into the libavfilter
// steps that stand each picture upright, mirror included, so that players that never read the
// matrix (none reads it from an ASF file) show what the source means.
//
// Quarter turns and mirrors only, the orientations cameras write; a matrix of any other angle leaves
// the pictures as they are.
#pragma once

#include <string>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/video/picture_filter.h"

namespace media::engine {

struct Orientation {
  std::string filters;      // libavfilter's chain that stands a picture upright; empty: already upright
  bool swapsSides = false;  // a quarter turn: width and height change places, and so does the aspect
};

// From a display matrix as FFmpeg gives it (AV_PKT_DATA_DISPLAYMATRIX); none: upright.
Orientation OrientationOf(const int32_t* displayMatrix);
Orientation OrientationOf(const AVStream& stream);

// Stands pictures of the profile's format upright, one picture out for each picture in.
class Orienter {
 public:
  explicit Orienter(std::string filters) : filters_(std::move(filters)) {}

  // Replaces `picture` with its upright form (nothing to do when the orientation is upright).
  HRESULT Apply(AVFrame& picture);

 private:
  std::string filters_;
  PictureFilter filter_;
  FramePtr out_;
};

}  // namespace media::engine
