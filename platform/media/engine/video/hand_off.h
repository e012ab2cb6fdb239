// The video pool's hand-off: the segments' encoded pictures from the workers, in the stream's order.
// Each worker adds its segment's pictures as they come out of its encoder; the hand-off gives out
// the oldest segment's until that segment is done, then the next one's. What a segment holds waits
// here until its turn comes: in memory up to kWaitingBytes in all, beyond that in a SpillFile, so
// that a worker ahead of its turn costs no more memory than its decoder and encoder. One thread takes
// from it; it is woken only when the segment it waits for has a picture, is done, or when the last
// segment is known to be handed on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>

#include "engine/video/segment_encoder.h"
#include "engine/video/spill_file.h"

namespace media::engine {

// Encoded pictures the hand-off holds in memory before it puts those of segments waiting for their
// turn in its file: a few pictures at any size, so that the segment being handed on never waits for it.
inline constexpr std::size_t kWaitingBytes = 2u << 20;

class HandOff {
 public:
  // `handedOn` is told, on the taking thread and outside the hand-off's lock, how many segments are
  // handed on in full whenever one more is.
  explicit HandOff(std::function<void(std::size_t segments)> handedOn) : handedOn_(std::move(handedOn)) {}

  // --- the workers ---
  void Add(std::size_t segment, EncodedPicture picture);
  // The segment has no more pictures.
  void Finish(std::size_t segment);

  // --- the splitter ---
  // There are that many segments in all.
  void End(std::size_t segments);

  // --- the taking thread ---
  // The next picture in the stream's order; none once every segment is handed on, or when stopped, or
  // when a picture cannot be read back from the file (`failure` then says why).
  std::optional<EncodedPicture> Next(std::stop_token stop, HRESULT* failure);

 private:
  struct Held {
    EncodedPicture picture;
    std::optional<SpillFile::Place> spilled;  // where its data is, when not in memory
  };
  struct Segment {
    std::deque<Held> pictures;
    bool done = false;
  };

  const std::function<void(std::size_t)> handedOn_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool waiting_ = false;                     // the taking thread waits on changed_
  std::map<std::size_t, Segment> segments_;  // added to and not yet handed on
  std::size_t head_ = 0;                     // the segment being handed on
  std::optional<std::size_t> total_;         // once known
  std::size_t heldBytes_ = 0;                // of the pictures held in memory
  SpillFile spill_;
};

}  // namespace media::engine
