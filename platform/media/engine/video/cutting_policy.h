// Where the video pool cuts the source's stream into segments, decided packet by packet in decoding
// order, and how many segments may be in flight at once. No threads and no locks: the packet log
// (packet_log.h) asks it under its own.
//
// A segment begins at a keyframe and ends at the last source keyframe within its length of its start,
// known once a packet lies beyond that length. Its length is the profile's keyframe interval, so that
// segment starts are where the output has its keyframes anyway, or, towards the end of the stream, the
// share of what is left that falls to each worker (kShortestSegment at least), so that the workers
// finish together instead of one encoding the last long segment alone. A segment holding more than
// kSegmentBytes ends at its latest keyframe whatever its length (raw or intra-only sources, whose
// packets are whole pictures). A keyframe with a source group longer than the length before it begins
// a segment of its own. Without timestamps, or from a break in the source's clock on, nothing is cut:
// the rest of the stream is one segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "com/types.h"
#include "engine/base/media_time.h"

namespace media::engine {

// What one segment may hold before it ends at its latest keyframe whatever its length.
inline constexpr std::size_t kSegmentBytes = 16u << 20;
// The shortest a segment is made so that the workers finish together: each segment starts with a
// keyframe, so shorter ones would make the end of a clip noticeably larger (and its pictures better)
// than a single encoder makes it.
inline constexpr REFERENCE_TIME kShortestSegment = 2 * kUnitsPerSecond;

// A source packet as the policy sees it.
struct PacketFacts {
  std::optional<REFERENCE_TIME> time;  // counted from the output's start; none when the packet has none
  bool keyframe = false;               // decodes on its own and is not marked corrupt
  std::size_t bytes = 0;
};

// Where a segment begins.
struct Cut {
  int64_t place;        // in decoding order: the number of packets before it
  REFERENCE_TIME time;  // counted from the output's start
};

class CuttingPolicy {
 public:
  // `streamEnd`: where the source says the stream ends, if it says; `workers`: segments encoded side
  // by side.
  CuttingPolicy(std::optional<REFERENCE_TIME> streamEnd, std::size_t workers);

  // The next packet in decoding order.
  void Add(const PacketFacts& packet);
  // No packet follows: the open segment is the last.
  void End();

  // Where each segment begins, in order; the last is open (its end unknown) until End().
  const std::vector<Cut>& Starts() const { return starts_; }
  // Every packet before this place is known to belong to one of the segments begun: the packets from
  // a keyframe the open segment may end at on wait until that is decided.
  int64_t Decided() const { return decided_; }

  // Whether segment `next` may be taken while segments from `oldest` on are still being encoded or
  // wait for their turn: as many segments as there are workers, or, where segments are short (near
  // the end), as much of the stream as that many full-length segments span; never once those in
  // flight span kPoolLead, how far the picture may lag behind the sound (picture_lag.h). A worker done
  // before the oldest segment is handed on waits rather than holding a second whole segment of encoded
  // pictures: its core goes to the oldest segment's encoding thread meanwhile. `next` must have begun.
  bool InFlightRoom(std::size_t next, std::size_t oldest) const;

 private:
  void Consider(int64_t place, const PacketFacts& packet);
  // How long the segment starting at `start` may be.
  REFERENCE_TIME SegmentLength(REFERENCE_TIME start) const;
  // A segment begins at `cut`, which the packets read since hold `bytesFromCut` of.
  void CutAt(Cut cut, std::size_t bytesFromCut);

  const std::optional<REFERENCE_TIME> streamEnd_;
  const std::size_t workers_;

  std::vector<Cut> starts_;
  int64_t added_ = 0;                     // packets added
  int64_t decided_ = 0;                   // see Decided()
  bool cutting_ = true;                   // false once the stream showed no timestamps or a break in its clock
  std::optional<REFERENCE_TIME> latest_;  // the latest packet time so far
  // The open segment: how long it may be, the latest keyframe it may end at, and what it holds.
  REFERENCE_TIME length_ = 0;
  std::optional<Cut> candidate_;
  std::size_t openBytes_ = 0;       // from its start on
  std::size_t candidateBytes_ = 0;  // from the candidate keyframe on: what the next segment holds if cut there
};

}  // namespace media::engine
