// Where the video pool cuts a stream, from rows of packets (time, keyframe, size) in decoding order:
// segments end at the last keyframe within 3 s of their start, shorten near the end so that the
// workers finish together, end early when they hold too much, and are not cut where times are missing
// or break; how many segments may be in flight at once.
#include "engine/video/cutting_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/picture_lag.h"

namespace media::engine {
namespace {

constexpr REFERENCE_TIME kMs = kUnitsPerSecond / 1000;

PacketFacts At(int64_t ms, bool keyframe = false, std::size_t bytes = 1000) { return {ms * kMs, keyframe, bytes}; }

// `seconds` of packets from time 0, `perSecond` of them a second and every `keyframeEvery`th a keyframe
// (the first is one), each `bytes` long.
std::vector<PacketFacts> Regular(int seconds, int perSecond, int keyframeEvery, std::size_t bytes = 1000) {
  std::vector<PacketFacts> rows;
  for (int i = 0; i < seconds * perSecond; ++i) rows.push_back(At(i * 1000 / perSecond, i % keyframeEvery == 0, bytes));
  return rows;
}

std::vector<PacketFacts> Joined(std::vector<PacketFacts> a, const std::vector<PacketFacts>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

CuttingPolicy AllCut(std::optional<int> endSeconds, std::size_t workers, const std::vector<PacketFacts>& rows) {
  CuttingPolicy policy(endSeconds ? std::optional<REFERENCE_TIME>(*endSeconds * kUnitsPerSecond) : std::nullopt,
                       workers);
  for (const PacketFacts& row : rows) policy.Add(row);
  policy.End();
  return policy;
}

struct CutCase {
  const char* name;
  std::optional<int> endSeconds;  // where the source says the stream ends
  std::size_t workers;
  std::vector<PacketFacts> rows;
  std::vector<int64_t> startsMs;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const std::size_t kBig = kSegmentBytes / 15;

const CutCase kCutCases[] = {
    // 12 s, a keyframe every second. Shares of what is left of 6, 4.5 and 3 s make 3 s segments, then
    // 1.5 s made 2 s: the last segment is the 1 s left.
    {"ShareOfTwoWorkers", 12, 2, Regular(12, 30, 30), {0, 3000, 6000, 9000, 11000}},
    // Shares of 4, 3, 2 and 1.3 s (made 2 s).
    {"ShareOfThreeWorkers", 12, 3, Regular(12, 30, 30), {0, 3000, 6000, 8000, 10000}},
    // A 1.5 s share from the start: 2 s segments.
    {"ShareOfEightWorkers", 12, 8, Regular(12, 30, 30), {0, 2000, 4000, 6000, 8000, 10000}},
    // Where the end is not known, or lies before the packets, nothing shortens.
    {"EndUnknown", std::nullopt, 8, Regular(12, 30, 30), {0, 3000, 6000, 9000}},
    {"EndFarOff", 1000, 8, Regular(12, 30, 30), {0, 3000, 6000, 9000}},
    // Source groups longer than 3 s: each keyframe begins a segment of its own.
    {"LongGroups", std::nullopt, 2, Regular(12, 10, 50), {0, 5000, 10000}},
    {"KeyframeAfterALongGroup",
     std::nullopt,
     2,
     {At(0, true), At(1000), At(2000, true), At(3100), At(6000, true), At(6100)},
     {0, 2000, 6000}},
    // A keyframe shown before a picture already read (reordered) opens no group: not a cut.
    {"ReorderedKeyframe",
     std::nullopt,
     2,
     {At(0, true), At(1000), At(2000), At(1900, true), At(2900), At(3100), At(4000, true), At(4100)},
     {0, 4000}},
    // Intra-only pictures of a quarter of what a segment may hold: a segment ends at its fifth.
    {"WholePicturesEndASegmentByItsSize", std::nullopt, 2, Regular(2, 10, 1, kSegmentBytes / 4), {0, 500, 1000, 1500}},
    // Large pictures, a keyframe every second: each segment ends at its first keyframe once it holds
    // too much, well before 3 s.
    {"LargePicturesEndASegmentAtItsLatestKeyframe", std::nullopt, 2, Regular(4, 10, 10, kBig), {0, 1000, 2000, 3000}},
    // Without timestamps pictures are placed one after another: one segment.
    {"NoTimes",
     std::nullopt,
     2,
     {{std::nullopt, true, 1000}, {std::nullopt, false, 1000}, {std::nullopt, true, 1000}},
     {0}},
    // Times that stop, or that go back more than a second: the rest is one segment.
    {"TimesStop",
     std::nullopt,
     2,
     Joined(Regular(6, 10, 10), {{std::nullopt, false, 1000}, At(7000, true), At(11000, true), At(11100)}),
     {0, 3000}},
    {"ClockBreaks", std::nullopt, 2, Joined(Regular(6, 10, 10), Regular(12, 10, 10)), {0, 3000}},
};

class CuttingPolicyCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(CuttingPolicyCuts, WhereTheTableSays) {
  const CutCase& c = GetParam();
  const CuttingPolicy policy = AllCut(c.endSeconds, c.workers, c.rows);
  std::vector<int64_t> startsMs;
  int64_t lastPlace = -1;
  for (const Cut& start : policy.Starts()) {
    startsMs.push_back(start.time / kMs);
    EXPECT_GT(start.place, lastPlace);
    ASSERT_LT(start.place, static_cast<int64_t>(c.rows.size()));
    EXPECT_TRUE(start.place == 0 || c.rows[static_cast<std::size_t>(start.place)].keyframe) << start.place;
    lastPlace = start.place;
  }
  EXPECT_EQ(startsMs, c.startsMs);
  EXPECT_EQ(policy.Decided(), static_cast<int64_t>(c.rows.size()));
}

INSTANTIATE_TEST_SUITE_P(Rows, CuttingPolicyCuts, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The packets from a keyframe the open segment may end at on belong to no segment yet: a worker may
// not read them until the next packet, or the end, decides.
TEST(CuttingPolicy, PacketsFromAPossibleEndWaitForTheDecision) {
  CuttingPolicy policy(std::nullopt, 2);
  const std::vector<PacketFacts> rows = Regular(4, 10, 10);  // a keyframe every second
  const struct {
    std::size_t after;  // rows added
    int64_t decided;
    std::size_t segments;
  } steps[] = {
      {10, 10, 1},               // 0.9 s: everything read
      {11, 10, 1},               // the keyframe at 1 s: the segment may end there
      {20, 10, 1}, {21, 20, 1},  // the one at 2 s
      {31, 30, 1},               // the one at 3 s, the last within 3 s of the start
      {32, 32, 2},               // 3.1 s: the segment ends at 3 s
      {40, 40, 2},
  };
  std::size_t added = 0;
  for (const auto& step : steps) {
    while (added < step.after) policy.Add(rows[added++]);
    EXPECT_EQ(policy.Decided(), step.decided) << step.after << " rows";
    EXPECT_EQ(policy.Starts().size(), step.segments) << step.after << " rows";
  }

  // A stream that ends while its open segment may still end at a keyframe: the rest is that segment.
  CuttingPolicy ending(std::nullopt, 2);
  for (const PacketFacts& row : Regular(2, 10, 10)) ending.Add(row);
  EXPECT_EQ(ending.Decided(), 10);
  ending.End();
  EXPECT_EQ(ending.Decided(), 20);
  EXPECT_EQ(ending.Starts().size(), 1u);
}

// What the workers see of the segments in flight: every worker has one to encode, and a worker done
// early waits instead of holding a second segment's encoded pictures; where segments are shorter, more
// of them fly, never covering more of the stream than full-length ones; each segment handed on lets
// one more be taken.
TEST(CuttingPolicy, SegmentsInFlightKeepEveryWorkerBusyAndNoMore) {
  // How many segments may be in flight from the first on, and how much of the stream they cover.
  const auto inFlight = [](const CuttingPolicy& policy) {
    std::size_t count = 1;
    while (count < policy.Starts().size() && policy.InFlightRoom(count, 0)) ++count;
    return std::pair{count, policy.Starts()[count].time - policy.Starts()[0].time};
  };
  for (std::size_t workers : {2u, 16u, 64u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const CuttingPolicy full = AllCut(std::nullopt, workers, Regular(600, 10, 30));
    ASSERT_EQ(full.Starts()[1].time, 3 * kUnitsPerSecond) << "full-length segments";
    const auto [fullCount, fullCover] = inFlight(full);
    EXPECT_EQ(fullCount, workers);
    EXPECT_TRUE(full.InFlightRoom(workers, 1)) << "the oldest handed on: one more";
    EXPECT_FALSE(full.InFlightRoom(workers + 1, 1)) << "the oldest handed on: one more only";

    const CuttingPolicy shorter = AllCut(std::nullopt, workers, Regular(600, 10, 20));
    ASSERT_EQ(shorter.Starts()[1].time, 2 * kUnitsPerSecond) << "2 s segments";
    const auto [shortCount, shortCover] = inFlight(shorter);
    EXPECT_GT(shortCount, workers);
    EXPECT_LE(shortCover, fullCover);
  }
}

// However many workers, the segments in flight span less than the pool's lead, so that the sound the
// writer holds meanwhile (kSoundHeld) covers them and the segment being read after them; a pool of a
// large server's size keeps every worker busy on 3 s segments.
TEST(CuttingPolicy, SegmentsInFlightNeverSpanThePoolsLead) {
  for (std::size_t workers : {1u, 2u, 128u, 1024u}) {
    const CuttingPolicy policy = AllCut(std::nullopt, workers, Regular(1200, 2, 6));
    std::size_t furthest = 0;
    while (furthest + 1 < policy.Starts().size() && policy.InFlightRoom(furthest + 1, 0)) ++furthest;
    const REFERENCE_TIME span = policy.Starts()[furthest].time - policy.Starts()[0].time;
    EXPECT_LT(span, kPoolLead) << workers << " workers";
    EXPECT_LE(span + 2 * profile::kMaxKeyframeInterval, kSoundHeld) << workers << " workers";
    if (workers == 128) {
      EXPECT_GE(furthest + 1, workers) << "every worker busy";
    }
    if (workers == 1024) {
      EXPECT_GE(span + profile::kMaxKeyframeInterval, kPoolLead) << "the lead is what stops it";
    }
    if (workers == 1) {
      EXPECT_EQ(policy.Starts().size(), 1u) << "one worker: the whole stream is one run";
    }
  }
}

}  // namespace
}  // namespace media::engine
