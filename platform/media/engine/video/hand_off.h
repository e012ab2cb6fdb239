// The video pool's hand-off: the segments' encoded pictures from the workers, in the stream's order.
// Each worker adds its segment's pictures as they come out of its encoder; the hand-off gives out
// the oldest segment's until that segment is done, then the next one's. What a segment holds waits
// here until its turn comes. One thread takes from it; it is woken only when the segment it waits for
// has a picture, is done, or when the last segment is known to be handed on.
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

namespace media::engine {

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
  // The next picture in the stream's order; none once every segment is handed on, or when stopped.
  std::optional<EncodedPicture> Next(std::stop_token stop);

 private:
  struct Segment {
    std::deque<EncodedPicture> pictures;
    bool done = false;
  };

  const std::function<void(std::size_t)> handedOn_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool waiting_ = false;                     // the taking thread waits on changed_
  std::map<std::size_t, Segment> segments_;  // added to and not yet handed on
  std::size_t head_ = 0;                     // the segment being handed on
  std::optional<std::size_t> total_;         // once known
};

}  // namespace media::engine
