/*
 * Gives out the workers' encoded pictures in segment order through one taking thread. Each Add
 * files a picture under its segment, keeping it in memory or writing it to the spill file. Next
 * waits until the head segment has a picture or is done. It returns that segment's pictures front
 * to front, reading spilled ones back outside the lock, then moves the head on and reports the
 * count. Finish and End only mark state and wake the taker.
 */
#include "engine/video/hand_off.h"

namespace media::engine {

void HandOff::Add(std::size_t segment, EncodedPicture picture) {
  Held held{std::move(picture), std::nullopt};
  const auto bytes = static_cast<std::size_t>(held.picture.packet->size);
  bool spill = false;
  {
    std::lock_guard lock(mutex_);
    // The head segment never spills; another spills only when memory would pass kWaitingBytes,
    // e.g. 1.9 MiB held plus a 0.2 MiB picture.
    spill = segment != head_ && heldBytes_ + bytes > kWaitingBytes;
  }
  // Written outside the lock: the segment being handed on is never kept waiting for the file.
  if (spill) held.spilled = spill_.Put(*held.picture.packet);
  std::lock_guard lock(mutex_);
  // When Put gives no place, the picture stays in memory and is counted.
  if (!held.spilled) heldBytes_ += bytes;
  std::deque<Held>& pictures = segments_[segment].pictures;
  pictures.push_back(std::move(held));
  // The taker waits only while the head segment is empty, so only its first picture needs a
  // wake-up.
  if (waiting_ && segment == head_ && pictures.size() == 1) changed_.notify_one();
}

void HandOff::Finish(std::size_t segment) {
  std::lock_guard lock(mutex_);
  segments_[segment].done = true;
  if (waiting_ && segment == head_) changed_.notify_one();
}

void HandOff::End(std::size_t segments) {
  std::lock_guard lock(mutex_);
  total_ = segments;
  if (waiting_) changed_.notify_one();
}

std::optional<EncodedPicture> HandOff::Next(std::stop_token stop, HRESULT* failure) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto ready = [&] {
      if (total_ && head_ >= *total_) return true;
      const auto it = segments_.find(head_);
      return it != segments_.end() && (!it->second.pictures.empty() || it->second.done);
    };
    waiting_ = true;
    const bool woken = changed_.wait(lock, stop, ready);
    waiting_ = false;
    if (!woken || stop.stop_requested()) return std::nullopt;
    const auto it = segments_.find(head_);
    if (it == segments_.end()) return std::nullopt;  // every segment handed on
    if (!it->second.pictures.empty()) {
      Held held = std::move(it->second.pictures.front());
      it->second.pictures.pop_front();
      if (!held.spilled) {
        heldBytes_ -= static_cast<std::size_t>(held.picture.packet->size);
        return std::move(held.picture);
      }
      lock.unlock();
      // The picture is already popped, so nobody else touches it while the file is read.
      if (const HRESULT hr = spill_.Take(*held.spilled, *held.picture.packet); FAILED(hr)) {
        *failure = hr;
        return std::nullopt;
      }
      return std::move(held.picture);
    }
    // The head segment is done: the next one's turn.
    segments_.erase(it);
    const std::size_t handedOn = ++head_;
    lock.unlock();
    // Called unlocked, so the callback never runs under this mutex.
    handedOn_(handedOn);
    lock.lock();
  }
}

}  // namespace media::engine
