// Where the sound goes against the source's times: the sound chain makes its samples one after
// another, and this tells it where the source's times say otherwise, frame by frame. No threads, no
// FFmpeg: a policy on times alone.
//
// - A gap in the sound (a hole in the source, however long) becomes silence, so that the sound after it
//   stays with its picture, as soon as it is known (Gap: the source has gone on without sound); sound the source has
//   twice over (a step back shorter than a break) is left out. Both at once where they exceed kMaxDrift.
// - A smaller drift is corrected once it has held steady for kSteadyFor of sound: where clips were
//   joined, one stream's last frame overhangs the other's by tens of milliseconds, and every frame after
//   the join shows it. A drift that comes and goes is the source's own jitter (Vorbis dates frames
//   around a change of block size ten milliseconds or more off, then back), and is left alone.
// - A step back beyond kLongestStepBack is a break in the clock (time_breaks.h), as is a gap that would
//   end beyond what an ASF file can date: the sound goes on where it was.
#pragma once

#include <optional>

#include "com/types.h"
#include "engine/base/media_time.h"

namespace media::engine {

class SoundTiming {
 public:
  // Drifts beyond this are corrected at once.
  static constexpr REFERENCE_TIME kMaxDrift = kUnitsPerSecond / 10;
  // Drifts within this are the rounding of the source's times (a millisecond in Matroska and FLV).
  static constexpr REFERENCE_TIME kRounding = 2 * kUnitsPerSecond / 1000;
  // A drift between the two is corrected once it has held, to within kRounding, for this much sound.
  static constexpr REFERENCE_TIME kSteadyFor = kUnitsPerSecond / 10;

  // What to do before a frame: silence to put in front of it, or how much of its start to leave out.
  struct Step {
    REFERENCE_TIME silence = 0;
    REFERENCE_TIME skip = 0;
    friend bool operator==(const Step&, const Step&) = default;
  };

  // The next frame: its time in the source (counted from the output's start; none: it follows the
  // sound before it) and its length.
  Step Next(std::optional<REFERENCE_TIME> time, REFERENCE_TIME length);
  // The source has no sound before `time`: silence up to there, where a gap is that long already.
  Step Gap(REFERENCE_TIME time);

 private:
  // The step that puts a frame `drift` off where the sound is at its time; none for a break.
  static Step Correct(REFERENCE_TIME time, REFERENCE_TIME drift);

  bool started_ = false;
  REFERENCE_TIME expected_ = 0;  // where the sound made so far ends, in the source's time
  std::optional<REFERENCE_TIME> steady_;
  REFERENCE_TIME steadyFor_ = 0;
};

}  // namespace media::engine
