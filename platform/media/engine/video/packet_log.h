// The video pool's packet log: the source's compressed packets between the splitter that reads them
// and the workers that decode them, cut into segments by a CuttingPolicy, and which worker reads where.
//
// It is bounded: the splitter reads a little ahead of the furthest worker (kReadAhead packets, at most
// kReadAheadBytes), woken again only once that worker has used half of it, so that the two wake each
// other once for many packets; it reads on at once for a worker that waits for a packet, or for a
// segment when none has begun. So the log holds the packets of the segments being decoded, not whole
// segments waiting for a worker, and the source, with the other streams, stays near the pictures being
// encoded. What the splitter reads beyond the read-ahead (the rest of a segment, to find where the
// next one begins for a worker that waits) goes to a SpillFile until a worker reads it. kHeldBytes
// bounds how far the source runs ahead whatever the stream. A packet's data goes once no worker will
// read it again (a later worker may have read past a slower one's cursor), or to the file when the
// worker that will is far behind (a segment's decoder reads on past its end into the next one's
// packets); its place goes once every cursor is past it.
// Three kinds of waiter, each on a condition of its own and woken only when what it waits for can have
// changed: the splitter for room, workers for a segment to take, workers for the next packet of theirs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/base/ffmpeg_handles.h"
#include "engine/video/cutting_policy.h"
#include "engine/video/spill_file.h"

namespace media::engine {

// Source packets the log may hold before the splitter waits for workers to take them.
inline constexpr std::size_t kHeldBytes = 64u << 20;
// How far the splitter reads ahead of the furthest worker: enough that a worker rarely finds the log
// empty and the splitter is woken once for tens of packets, small beside a decoder's own pictures.
inline constexpr int64_t kReadAhead = 64;
inline constexpr std::size_t kReadAheadBytes = 2u << 20;
// Packets past its end a segment's decoder may take to bring out the pictures shown before the next
// segment's keyframe (more than any decoder holds back for reordering).
inline constexpr int64_t kLookahead = 64;

class PacketLog {
 public:
  PacketLog(CuttingPolicy policy, std::size_t workers);

  // --- the splitter ---
  // Adds the next packet once there is room; false when stopped first.
  bool Append(PacketPtr packet, const PacketFacts& facts, std::stop_token stop);
  // No packet follows. How many segments there are.
  std::size_t End();

  // --- the workers ---
  struct Segment {
    std::size_t index;
    Cut start;
  };
  // The next segment, for `worker`, once it has begun and may be in flight; none once every segment is
  // taken, or when stopped.
  std::optional<Segment> Take(std::size_t worker, std::stop_token stop);
  // The packet at `place` of the worker's segment (its pos set to its place), and `place` moved on;
  // none at the segment's end (kLookahead past the next segment's start, or the end of the input), or
  // when stopped, or when the packet cannot be had (`failure` then says why: not the segment's end).
  std::optional<PacketPtr> Read(std::size_t worker, std::size_t segment, int64_t& place, std::stop_token stop,
                                HRESULT* failure);
  // Where the segment after `segment` begins, once that is known.
  std::optional<int64_t> NextStart(std::size_t segment);
  // The worker is done with its segment.
  void Release(std::size_t worker);

  // --- the hand-off ---
  // The first `segments` segments are handed on in full: later ones may be in flight.
  void HandedOn(std::size_t segments);

 private:
  int64_t ReadCount() const { return first_ + static_cast<int64_t>(packets_.size()); }
  // Whether what was read beyond the furthest worker (or the next segment's start while no worker
  // reads) is below kReadAhead and kReadAheadBytes divided by `share`.
  bool LeadBelow(int64_t share) const;
  // What the packets from place `from` to `to` (not included) hold.
  std::size_t BytesBetween(int64_t from, int64_t to) const;
  // Frees the packets no worker will read again.
  void Trim();
  // Where the worker that reads the packet at `place` next is; none when no worker will read it again.
  std::optional<int64_t> NextReader(int64_t place) const;
  // What the packet at `place`, just read, goes on costing: its data is freed when no worker reads it
  // again, and put in the file when the worker that does is kReadAhead packets or kReadAheadBytes
  // behind it.
  void Spare(int64_t place, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  CuttingPolicy policy_;
  struct Held {
    PacketPtr packet;                         // without its data when spilled
    std::optional<SpillFile::Place> spilled;  // where its data is, when not in memory
    std::size_t bytes;
  };
  // No worker reads the packet again: what it held no longer counts, and its room in the file goes.
  void LetGo(Held& held);
  // Packets from place first_ on; what they hold.
  std::deque<Held> packets_;
  int64_t first_ = 0;
  std::size_t bytes_ = 0;
  bool ended_ = false;
  // Segments taken by workers (the next one to take is this one), handed on by the hand-off, and the
  // place each worker reads at (kIdle without a segment).
  std::size_t taken_ = 0;
  std::size_t handedOn_ = 0;
  std::vector<int64_t> cursors_;
  std::vector<std::size_t> segments_;  // the segment each worker reads
  SpillFile spill_;

  std::condition_variable_any room_;  // the splitter, for room
  bool splitterWaits_ = false;
  std::condition_variable_any segmentReady_;  // workers, for a segment to take
  int segmentWaiters_ = 0;
  std::condition_variable_any packetReady_;  // workers, for a packet not read or not decided yet
  int starved_ = 0;
};

}  // namespace media::engine
