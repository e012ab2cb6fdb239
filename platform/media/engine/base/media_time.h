// Media time: 100-ns units, as the framework counts durations and positions.
#pragma once

#include <cstdint>
#include <optional>

#include "com/types.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/mathematics.h>
}

namespace media::engine {

inline constexpr AVRational kMediaTimeBase{1, 10'000'000};
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

inline REFERENCE_TIME ToMediaTime(int64_t ts, AVRational timeBase) {
  return av_rescale_q(ts, timeBase, kMediaTimeBase);
}

inline int64_t FromMediaTime(REFERENCE_TIME rt, AVRational timeBase) {
  return av_rescale_q(rt, kMediaTimeBase, timeBase);
}

// a + b and a - b of times a source claims, which can be anything: none when the result is beyond what
// a media time can count. Where such a result is to be held at the ends of the range instead (a source
// that claims absurd times gets absurd times, never arithmetic that overflows), libavutil's
// av_sat_add64 and av_sat_sub64 do it; these remain for callers that must tell the overflow apart.
inline std::optional<REFERENCE_TIME> CheckedSum(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}
inline std::optional<REFERENCE_TIME> CheckedDifference(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

}  // namespace media::engine
