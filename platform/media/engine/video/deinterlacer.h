// Interlaced pictures made progressive before they are encoded: WMV 8 stores whole pictures only, and
// two fields taken a field's time apart, woven into one picture, show every moving edge combed.
//
// A picture is interlaced when its decoder marks it so, or when the stream's field order says so and
// the decoder says nothing. Such pictures go through FFmpeg's yadif filter in its one-picture-per-
// picture mode (the frame rate is kept), each by its own field order; a progressive picture in the same
// stream comes out as it went in. The filter interpolates each picture's missing field from the
// pictures before and after it, so it gives out a picture once it has seen the next one; `Finish`
// gives out the last (interpolated from itself). A stream of progressive pictures never builds one.
#pragma once

#include <cstdint>
#include <functional>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/video/picture_filter.h"

namespace media::engine {

// Whether the stream says its pictures are interlaced.
bool InterlacedByFieldOrder(AVFieldOrder order);

class Deinterlacer {
 public:
  // Each picture given out: one for each picture pushed, in the order they were pushed.
  using PictureSink = std::function<HRESULT(AVFrame& picture)>;

  explicit Deinterlacer(AVFieldOrder streamOrder) : streamOrder_(streamOrder) {}

  // Whether a decoded picture is to be deinterlaced.
  bool IsInterlaced(const AVFrame& decoded) const;

  // Takes a picture (a new reference to it); gives out the pictures that are ready, in order.
  HRESULT Push(const AVFrame& decoded, const PictureSink& sink);
  // No picture comes after the last one pushed: gives out the rest. The next Push starts afresh.
  HRESULT Finish(const PictureSink& sink);
  // Drops what the filter holds (a run stopped or failed).
  void Reset();

 private:
  HRESULT Pull(const PictureSink& sink);

  AVFieldOrder streamOrder_;
  PictureFilter filter_;
  bool unfiltered_ = false;  // the filter could not be built for this stream's pictures
  FramePtr in_, out_;
  int64_t nextPts_ = 0;  // the filter's own times: they only need to increase
};

}  // namespace media::engine
