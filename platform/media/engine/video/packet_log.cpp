#include "engine/video/packet_log.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/base/status.h"
#include "engine/video/decoding_order.h"

namespace media::engine {
namespace {

// The cursor of a worker without a segment.
constexpr int64_t kIdle = std::numeric_limits<int64_t>::max();

}  // namespace

PacketLog::PacketLog(CuttingPolicy policy, std::size_t workers)
    : policy_(std::move(policy)), cursors_(workers, kIdle), segments_(workers, 0) {}

bool PacketLog::Append(PacketPtr packet, const PacketFacts& facts, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto room = [&] {
    if (starved_ > 0) return true;
    if (bytes_ > kHeldBytes) return false;
    const bool segmentWanted = segmentWaiters_ > 0 && policy_.Starts().size() <= taken_;
    return segmentWanted || LeadBelow(1);
  };
  splitterWaits_ = true;
  const bool roomMade = room_.wait(lock, stop, room);
  splitterWaits_ = false;
  if (!roomMade) return false;  // stopped

  // Read for a worker that waits for a segment, beyond what any worker reads soon: into the file.
  const bool spill = starved_ == 0 && !LeadBelow(1);
  const auto bytes = static_cast<std::size_t>(packet->size);
  Held held{std::move(packet), std::nullopt, bytes};
  if (spill) {
    // The splitter alone adds packets: none is added meanwhile, and no worker reads this one yet.
    lock.unlock();
    held.spilled = spill_.Put(*held.packet);
    lock.lock();
  }

  const std::size_t segments = policy_.Starts().size();
  policy_.Add(facts);
  bytes_ += held.bytes;
  packets_.push_back(std::move(held));
  if (policy_.Starts().size() > segments && segmentWaiters_ > 0) segmentReady_.notify_all();
  // A starved worker waits for this packet, for a decision on it or for its segment's end.
  if (starved_ > 0) packetReady_.notify_all();
  return true;
}

std::size_t PacketLog::End() {
  std::lock_guard lock(mutex_);
  policy_.End();
  ended_ = true;
  // Workers learn that no segment is to come, or that theirs ends with the input.
  if (segmentWaiters_ > 0) segmentReady_.notify_all();
  if (starved_ > 0) packetReady_.notify_all();
  return policy_.Starts().size();
}

std::optional<PacketLog::Segment> PacketLog::Take(std::size_t worker, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const std::vector<Cut>& starts = policy_.Starts();
  const auto ready = [&] {
    return (taken_ < starts.size() && policy_.InFlightRoom(taken_, handedOn_)) || (ended_ && taken_ >= starts.size());
  };
  ++segmentWaiters_;
  if (!ready() && splitterWaits_) room_.notify_one();  // it reads on until a segment begins
  const bool woken = segmentReady_.wait(lock, stop, ready);
  --segmentWaiters_;
  if (!woken || stop.stop_requested()) return std::nullopt;
  if (taken_ >= starts.size()) return std::nullopt;  // every segment taken
  const std::size_t index = taken_++;
  cursors_[worker] = starts[index].place;
  segments_[worker] = index;
  if (splitterWaits_) room_.notify_one();  // it reads on once a segment is taken
  return Segment{index, starts[index]};
}

std::optional<PacketPtr> PacketLog::Read(std::size_t worker, std::size_t segment, int64_t& place, std::stop_token stop,
                                         HRESULT* failure) {
  std::unique_lock lock(mutex_);
  const std::vector<Cut>& starts = policy_.Starts();
  const auto nextKnown = [&] { return segment + 1 < starts.size(); };
  const auto finished = [&] {
    return (ended_ && place >= ReadCount()) || (nextKnown() && place >= starts[segment + 1].place + kLookahead);
  };
  const auto available = [&] { return place < ReadCount() && (place < policy_.Decided() || nextKnown() || ended_); };
  if (!finished() && !available()) {
    // Starved: the splitter reads and decides whatever the log holds.
    ++starved_;
    if (splitterWaits_) room_.notify_one();
    const bool woken = packetReady_.wait(lock, stop, [&] { return finished() || available(); });
    --starved_;
    if (!woken) return std::nullopt;  // stopped
  }
  if (stop.stop_requested() || finished()) return std::nullopt;
  PacketPtr packet = NewPacket();
  if (!packet) {
    *failure = E_OUTOFMEMORY;
    return std::nullopt;
  }
  const Held& held = packets_[static_cast<std::size_t>(place - first_)];
  if (held.spilled) {
    if (av_packet_copy_props(packet.get(), held.packet.get()) < 0) {
      *failure = E_OUTOFMEMORY;
      return std::nullopt;
    }
    // Read outside the lock: the worker's cursor still keeps the packet in the log meanwhile.
    const SpillFile::Place spilled = *held.spilled;
    lock.unlock();
    const HRESULT hr = spill_.Read(spilled, *packet);
    lock.lock();
    if (FAILED(hr)) {
      *failure = hr;
      return std::nullopt;
    }
  } else if (const int rc = av_packet_ref(packet.get(), held.packet.get()); rc < 0) {
    *failure = StatusFromAv(rc, E_OUTOFMEMORY);
    return std::nullopt;
  }
  SetDecodingPlace(*packet, place);  // tells the worker which pictures are its own
  cursors_[worker] = ++place;
  Spare(place - 1, lock);
  Trim();
  if (splitterWaits_ && LeadBelow(2)) room_.notify_one();  // half of the read-ahead is used
  return packet;
}

std::optional<int64_t> PacketLog::NextStart(std::size_t segment) {
  std::lock_guard lock(mutex_);
  const std::vector<Cut>& starts = policy_.Starts();
  if (segment + 1 < starts.size()) return starts[segment + 1].place;
  return std::nullopt;
}

void PacketLog::Release(std::size_t worker) {
  std::lock_guard lock(mutex_);
  cursors_[worker] = kIdle;
  Trim();
  if (splitterWaits_) room_.notify_one();
}

void PacketLog::HandedOn(std::size_t segments) {
  std::lock_guard lock(mutex_);
  handedOn_ = segments;
  if (segmentWaiters_ > 0) segmentReady_.notify_all();  // a segment more may be in flight
}

bool PacketLog::LeadBelow(int64_t share) const {
  int64_t furthest = -1;
  for (int64_t cursor : cursors_)
    if (cursor != kIdle) furthest = std::max(furthest, cursor);
  if (furthest < 0) {
    const std::vector<Cut>& starts = policy_.Starts();
    furthest = taken_ < starts.size() ? starts[taken_].place : ReadCount();
  }
  const int64_t from = std::max(furthest, first_);
  if (ReadCount() - from >= kReadAhead / share) return false;
  return BytesBetween(from, ReadCount()) < kReadAheadBytes / static_cast<std::size_t>(share);
}

std::size_t PacketLog::BytesBetween(int64_t from, int64_t to) const {
  std::size_t bytes = 0;
  for (int64_t place = std::max(from, first_); place < to; ++place)
    bytes += packets_[static_cast<std::size_t>(place - first_)].bytes;
  return bytes;
}

std::optional<int64_t> PacketLog::NextReader(int64_t place) const {
  const std::vector<Cut>& starts = policy_.Starts();
  // A segment not taken yet, or not begun yet, reads from its start on (as in Trim).
  if (place >= (taken_ < starts.size() ? starts[taken_].place : policy_.Decided())) return place;
  std::optional<int64_t> reader;
  for (std::size_t w = 0; w < cursors_.size(); ++w) {
    if (cursors_[w] > place) continue;  // idle, or read it already
    // Behind it: reads it unless its segment ends first (known: a later segment has begun).
    const std::size_t next = segments_[w] + 1;
    if (next >= starts.size() || place < starts[next].place + kLookahead)
      reader = std::max(reader.value_or(cursors_[w]), cursors_[w]);
  }
  return reader;
}

void PacketLog::Spare(int64_t place, std::unique_lock<std::mutex>& lock) {
  const std::optional<int64_t> reader = NextReader(place);
  Held* held = &packets_[static_cast<std::size_t>(place - first_)];
  if (!reader) {  // nobody reads it again: only its place stays until Trim
    const bool wasOver = bytes_ > kHeldBytes;
    LetGo(*held);
    av_packet_unref(held->packet.get());
    if (wasOver && bytes_ <= kHeldBytes && splitterWaits_) room_.notify_one();  // it may read again
    return;
  }
  // Read ahead of a slower worker's segment end (the lookahead past it): that worker comes to it only
  // once it has decoded the rest of its segment. Far, as for the read-ahead, in packets or in bytes.
  if (held->spilled || (place - *reader < kReadAhead && BytesBetween(*reader, place) < kReadAheadBytes)) return;
  PacketPtr copy = NewPacket();
  if (!copy || av_packet_ref(copy.get(), held->packet.get()) < 0) return;
  // Written outside the lock; the slower worker's cursor keeps the packet in the log meanwhile.
  lock.unlock();
  const std::optional<SpillFile::Place> spilled = spill_.Put(*copy);
  lock.lock();
  if (!spilled) return;
  held = place >= first_ ? &packets_[static_cast<std::size_t>(place - first_)] : nullptr;
  if (held == nullptr || held->spilled || held->packet->buf == nullptr) {  // read and let go meanwhile
    spill_.Free(*spilled);
    return;
  }
  SpillFile::DropData(*held->packet);
  held->spilled = spilled;
}

void PacketLog::LetGo(Held& held) {
  bytes_ -= held.bytes;
  held.bytes = 0;
  if (held.spilled) spill_.Free(*std::exchange(held.spilled, std::nullopt));
}

void PacketLog::Trim() {
  const std::vector<Cut>& starts = policy_.Starts();
  int64_t keep = taken_ < starts.size() ? starts[taken_].place : policy_.Decided();
  for (int64_t cursor : cursors_) keep = std::min(keep, cursor);
  const bool wasOver = bytes_ > kHeldBytes;
  while (first_ < keep && !packets_.empty()) {
    LetGo(packets_.front());
    packets_.pop_front();
    ++first_;
  }
  if (wasOver && bytes_ <= kHeldBytes && splitterWaits_) room_.notify_one();  // it may read again
}

}  // namespace media::engine
