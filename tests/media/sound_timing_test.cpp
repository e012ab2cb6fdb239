// Where the sound goes against the source's times, from rows of frames (time, length): gaps become
// silence and sound had twice over is left out, at once when large and once steady when small; jitter
// that comes and goes is left alone; breaks in the clock are not filled.
#include "engine/audio/sound_timing.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "engine/output/writer_profile.h"

namespace media::engine {
namespace {

constexpr REFERENCE_TIME kMs = kUnitsPerSecond / 1000;

struct Frame {
  std::optional<REFERENCE_TIME> ms;  // none: a frame without a time
  REFERENCE_TIME lengthMs = 20;
};

struct Case {
  const char* name;
  std::vector<Frame> frames;
  // The steps taken, as (frame index, silence ms, skip ms); every other frame takes none.
  std::vector<std::tuple<int, REFERENCE_TIME, REFERENCE_TIME>> steps;
};

// Frames of 20 ms from `fromMs`, `count` of them.
std::vector<Frame> Frames(REFERENCE_TIME fromMs, int count) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) frames.push_back({fromMs + 20 * i});
  return frames;
}

std::vector<Frame> Then(std::vector<Frame> a, const std::vector<Frame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SoundTiming, FillsGapsLeavesOutWhatIsHadTwiceAndLetsJitterBe) {
  const REFERENCE_TIME latestMs = profile::kLatestTime / kMs;
  const Case cases[] = {
      {"steady", Frames(0, 50), {}},
      {"starting late: silence before", Frames(500, 5), {{0, 500, 0}}},
      {"starting before the output: its start left out", Frames(-30, 5), {{0, 0, 30}}},
      {"a 2 s gap", Then(Frames(0, 5), Frames(2100, 5)), {{5, 2000, 0}}},
      {"a 700 s gap", Then(Frames(0, 5), Frames(700100, 5)), {{5, 700000, 0}}},
      {"a step back of half a second", Then(Frames(0, 50), Frames(500, 5)), {{50, 0, 500}}},
      {"a step back beyond a break: goes on",
       Then(Then(Frames(0, 100), Frames(0, 10)), Frames(400, 5)),
       {{110, 200, 0}}},
      {"a gap beyond what the file can date: goes on", Then(Frames(0, 5), Frames(latestMs + 1000, 5)), {}},
      {"clips joined, the second 28 ms early: corrected once steady",
       Then(Frames(0, 10), Frames(172, 10)),
       {{14, 0, 28}}},
      {"clips joined, the second 12 ms late: corrected once steady",
       Then(Frames(0, 10), Frames(212, 10)),
       {{14, 12, 0}}},
      {"jitter of 9 ms that comes and goes", Then(Then(Frames(0, 10), {{209}, {229}}), Frames(240, 10)), {}},
      {"rounding to the millisecond", {{0}, {21}, {40}, {59}, {80}, {101}, {120}}, {}},
      {"frames without times follow", {{0}, {std::nullopt}, {std::nullopt}, {60}, {80}}, {}},
  };
  for (const Case& c : cases) {
    SoundTiming timing;
    std::vector<std::tuple<int, REFERENCE_TIME, REFERENCE_TIME>> steps;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Frame& f = c.frames[i];
      const std::optional<REFERENCE_TIME> time = f.ms ? std::optional(*f.ms * kMs) : std::nullopt;
      const SoundTiming::Step step = timing.Next(time, f.lengthMs * kMs);
      if (step != SoundTiming::Step{}) steps.emplace_back(static_cast<int>(i), step.silence / kMs, step.skip / kMs);
    }
    EXPECT_EQ(steps, c.steps) << c.name;
  }
}

}  // namespace
}  // namespace media::engine
