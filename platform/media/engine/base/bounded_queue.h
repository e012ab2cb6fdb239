// A queue between two streaming stages: the producer waits while it is full, the consumer while it is
// empty, and both give up when their stop token is triggered. Closing it marks the end of the stream.
// Waiters are woken only when what they wait for can have changed (empty to not, full to not), so that
// a queue in steady use costs no thread switches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace media::engine {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when stopped or closed before there was room.
  bool Push(T item, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(item));
    if (items_.size() == 1) changed_.notify_all();  // only a consumer waiting on an empty queue cares
    return true;
  }

  // The next item; nothing once the queue is closed and drained, or when stopped.
  std::optional<T> Pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++consumersWaiting_;
    const bool woken = changed_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    --consumersWaiting_;
    if (!woken) return std::nullopt;
    if (items_.empty()) return std::nullopt;
    const bool wasFull = items_.size() >= capacity_;
    T item = std::move(items_.front());
    items_.pop_front();
    if (wasFull) changed_.notify_all();  // only a producer waiting on a full queue cares
    return item;
  }

  // Whether its consumer waits for an item: the stage after it has nothing to work on.
  bool Starving() {
    std::lock_guard lock(mutex_);
    return consumersWaiting_ > 0 && items_.empty() && !closed_;
  }

  // No more items will come; what is queued can still be taken.
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> items_;
  bool closed_ = false;
  int consumersWaiting_ = 0;
};

}  // namespace media::engine
