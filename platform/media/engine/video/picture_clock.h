// Where each picture of a video stream goes in the output, in the order the pictures are shown.
//
// A decoded picture brings two candidate times: its own presentation time, carried through the
// decoder's reordering, and the decoding time of the packet that was being decoded when it came out.
// Some files carry presentation times that are plainly wrong (equal to the decoding times, in a stream
// whose pictures are reordered); the clock then takes the decoding times, as FFmpeg's decoders do for
// their best-effort timestamp, by counting how often each kind of time goes back. It also places a
// picture without a time, or with a time far back (a break in the source's clock), where the one before
// it ends, and keeps every picture: times its time base cannot tell apart move up by one tick.
//
// The count is a property of the whole stream, so one clock times the whole stream in order: a run
// over the whole stream, or the hand-off that joins a pool's segments (segment_pool.h), never a clock
// per segment, whose fresh count would time a segment's first pictures by another rule.
#pragma once

#include <cstdint>

#include "com/types.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace media::engine {

struct VideoFormat;

// A decoded picture's times as the source gives them, in the stream's time base.
struct SourceTimes {
  int64_t pts = AV_NOPTS_VALUE;  // its presentation time
  int64_t dts = AV_NOPTS_VALUE;  // the decoding time of the packet it came out with
  int64_t duration = 0;          // 0 when unknown
};

class PictureClock {
 public:
  // `start`: where a first picture without a time goes, counted from the output's start.
  explicit PictureClock(const VideoFormat& format, REFERENCE_TIME start = 0) : format_(&format), next_(start) {}

  struct Placed {
    int64_t pts;       // in the profile's video time base; always after the previous picture's
    int64_t duration;  // in the profile's video time base, at least one tick
  };
  // The next picture shown.
  Placed Place(const SourceTimes& times);

 private:
  // The source time to go by, or none: the picture goes where the previous one ends.
  int64_t SourceTime(const SourceTimes& times);

  const VideoFormat* format_;
  // How often each kind of source time went back or stood still, and the latest of each.
  int64_t faultyPts_ = 0, faultyDts_ = 0;
  int64_t lastPts_ = INT64_MIN, lastDts_ = INT64_MIN;
  // Output timing, in media time counted from the output's start.
  bool started_ = false;
  REFERENCE_TIME next_;      // where a picture without a time goes
  int64_t lastPlaced_ = -1;  // profile time base
};

}  // namespace media::engine
