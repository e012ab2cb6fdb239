#include "engine/video/picture_clock.h"

#include <algorithm>

#include "engine/base/media_time.h"
#include "engine/base/time_breaks.h"
#include "engine/output/writer_profile.h"
#include "engine/video/video_format.h"

namespace media::engine {

int64_t PictureClock::SourceTime(const SourceTimes& times) {
  if (times.dts != AV_NOPTS_VALUE) {
    faultyDts_ += times.dts <= lastDts_;
    lastDts_ = times.dts;
  } else if (times.pts != AV_NOPTS_VALUE) {
    lastDts_ = times.pts;
  }
  if (times.pts != AV_NOPTS_VALUE) {
    faultyPts_ += times.pts <= lastPts_;
    lastPts_ = times.pts;
  } else if (times.dts != AV_NOPTS_VALUE) {
    lastPts_ = times.dts;
  }
  const bool ptsFaulty = faultyPts_ > faultyDts_;
  if (times.dts == AV_NOPTS_VALUE) {
    // The pictures a decoder gives out at the end come without a decoding time; where the stream's
    // presentation times proved wrong, theirs are too.
    return ptsFaulty ? AV_NOPTS_VALUE : times.pts;
  }
  return ptsFaulty || times.pts == AV_NOPTS_VALUE ? times.dts : times.pts;
}

PictureClock::Placed PictureClock::Place(const SourceTimes& times) {
  const AVStream& stream = *format_->stream;
  REFERENCE_TIME time = next_;
  if (const int64_t ts = SourceTime(times); ts != AV_NOPTS_VALUE)
    time = av_sat_sub64(ToMediaTime(ts, stream.time_base), format_->origin);
  // A time far back is a break in the source's clock, not a picture out of place.
  if (started_ && time < av_sat_sub64(next_, kLongestStepBack)) time = next_;
  REFERENCE_TIME duration =
      times.duration > 0 ? ToMediaTime(times.duration, stream.time_base) : format_->defaultFrameDuration;
  if (duration <= 0) duration = format_->defaultFrameDuration;

  time = std::max<REFERENCE_TIME>(time, 0);
  int64_t pts = FromMediaTime(time, profile::kVideoTimeBase);
  if (pts <= lastPlaced_) {
    pts = lastPlaced_ + 1;
    time = ToMediaTime(pts, profile::kVideoTimeBase);
  }
  started_ = true;
  lastPlaced_ = pts;
  next_ = av_sat_add64(time, duration);  // unrounded, so that pictures placed one after another do not drift
  return {pts, std::max<int64_t>(FromMediaTime(duration, profile::kVideoTimeBase), 1)};
}

}  // namespace media::engine
