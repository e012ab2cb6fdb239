#include "engine/audio/sound_timing.h"

#include <cstdlib>

#include "engine/base/time_breaks.h"
#include "engine/output/writer_profile.h"

namespace media::engine {

SoundTiming::Step SoundTiming::Correct(REFERENCE_TIME time, REFERENCE_TIME drift) {
  if (drift > 0 && time <= profile::kLatestTime) return {drift, 0};
  if (drift < 0 && drift >= -kLongestStepBack) return {0, -drift};
  return {};
}

SoundTiming::Step SoundTiming::Next(std::optional<REFERENCE_TIME> frameTime, REFERENCE_TIME length) {
  const REFERENCE_TIME time = frameTime.value_or(expected_);
  Step step;
  if (!started_) {
    // The first sample's place fixes the offset to the picture: silence before it, or what lies
    // before the output's start left out.
    started_ = true;
    if (time < 0)
      step.skip = time == INT64_MIN ? INT64_MAX : -time;
    else if (time <= profile::kLatestTime)
      step.silence = time;
    expected_ = time;
  } else {
    const REFERENCE_TIME drift = av_sat_sub64(time, expected_);
    const bool steady = steady_ && std::llabs(av_sat_sub64(drift, *steady_)) <= kRounding;
    if (std::llabs(drift) <= kRounding) {
      steady_.reset();
    } else if (drift > kMaxDrift || drift < -kMaxDrift || (steady && steadyFor_ + length >= kSteadyFor)) {
      step = Correct(time, drift);
      expected_ = time;  // corrected, or a break: from here on the source's times are the measure
      steady_.reset();
    } else if (steady) {
      steadyFor_ += length;
    } else {
      steady_ = drift;
      steadyFor_ = length;
    }
  }
  expected_ = av_sat_add64(expected_, length);
  return step;
}

SoundTiming::Step SoundTiming::Gap(REFERENCE_TIME time) {
  if (!started_) {
    started_ = true;
    expected_ = 0;
  }
  const REFERENCE_TIME gap = av_sat_sub64(time, expected_);
  if (gap <= kMaxDrift || time > profile::kLatestTime) return {};
  expected_ = time;
  steady_.reset();
  return {gap, 0};
}

}  // namespace media::engine
