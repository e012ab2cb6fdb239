#include "engine/video/segment_pool.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "engine/base/media_time.h"
#include "engine/base/task_group.h"
#include "engine/output/writer_profile.h"

namespace media::engine {
namespace {

// Source packets the log may hold before the splitter waits for workers to take them, and what one
// segment may hold before it ends at the next keyframe whatever its length (raw or intra-only sources,
// whose packets are whole pictures).
constexpr std::size_t kHeldBytes = 64u << 20;
constexpr std::size_t kSegmentBytes = 16u << 20;
// Packets past its end a segment's decoder may take to bring out the pictures shown before the next
// segment's keyframe (more than any decoder holds back for reordering).
constexpr int64_t kLookahead = 64;
// The shortest a segment is made so that the workers finish together (see SegmentLength): each
// segment starts with a keyframe, so shorter ones would make the end of a clip noticeably larger (and
// its pictures better) than a single encoder makes it.
constexpr REFERENCE_TIME kShortestSegment = 2 * kUnitsPerSecond;
// Segments encoded or waiting for their turn at once, at most: their length is how far the picture
// lags behind the sound the writer holds meanwhile.
constexpr std::size_t kMaxInFlight = 48;
constexpr int64_t kIdle = std::numeric_limits<int64_t>::max();

}  // namespace

int VideoWorkers() {
#ifdef VIDMILL_VIDEO_WORKERS
  return VIDMILL_VIDEO_WORKERS;  // a benchmark build with a pool of a fixed size
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
#endif
}

HRESULT SegmentPool::Run(PacketQueue& input, WriterInput output, std::stop_token stop) {
  cursors_.assign(workers_, kIdle);
  // Every thread of the pool gives up when the graph stops or when one of them fails, and so does the
  // splitter on this one.
  TaskGroup pool(std::move(stop));
  for (std::size_t w = 0; w < workers_; ++w) pool.Spawn([this, w](std::stop_token s) { return Work(w, s); });
  pool.Spawn([this, &output](std::stop_token s) { return HandOff(output, s); });
  Split(input, pool.Token());
  return pool.Join();
}

// --- splitter ---

void SegmentPool::Split(PacketQueue& input, std::stop_token stop) {
  const AVStream& stream = *format_.stream;
  for (int64_t place = 0;; ++place) {
    std::optional<PacketPtr> packet = input.Pop(stop);
    std::unique_lock lock(mutex_);
    if (!packet) {
      if (stop.stop_requested()) return;
      // The end: the open segment is the last one.
      candidate_.reset();
      decided_ = read_;
      inputEnded_ = true;
      changed_.notify_all();
      return;
    }
    const int64_t ts = (*packet)->pts != AV_NOPTS_VALUE ? (*packet)->pts : (*packet)->dts;
    std::optional<REFERENCE_TIME> time;
    if (ts != AV_NOPTS_VALUE) time = ToMediaTime(ts, stream.time_base) - format_.origin;
    // Reading stops once a whole segment waits for a free worker (or the log is full), so that the
    // source, and with it the other streams, stays near the pictures being encoded; a worker waiting
    // for a packet is never kept waiting.
    const auto room = [&] { return starved_ > 0 || (bytes_ <= kHeldBytes && starts_.size() < nextSegment_ + 2); };
    if (!changed_.wait(lock, stop, room)) return;
    Consider(**packet, place, time);
    bytes_ += (*packet)->size;
    openBytes_ += (*packet)->size;
    packets_.push_back(std::move(*packet));
    read_ = place + 1;
    if (!candidate_) decided_ = read_;
    if (starved_ > 0) changed_.notify_all();  // a worker waits for this packet or this decision
  }
}

// Decides, as each packet comes, where the open segment ends: at the latest keyframe within its
// length of its start (see SegmentLength), known once a packet lies beyond that.
void SegmentPool::Consider(const AVPacket& packet, int64_t place, std::optional<REFERENCE_TIME> time) {
  if (starts_.empty()) {
    starts_.push_back({place, time.value_or(0)});
    length_ = SegmentLength(starts_.back().time);
    latest_ = time;
    if (!time) cutting_ = false;
    return;
  }
  // Without timestamps, or once the clock goes back, pictures are placed one after another: the rest
  // of the stream is one segment.
  if (!time || (latest_ && *time < *latest_ - kUnitsPerSecond)) {
    cutting_ = false;
    candidate_.reset();
  }
  if (!cutting_) return;
  const bool keyframe =
      (packet.flags & AV_PKT_FLAG_KEY) && !(packet.flags & AV_PKT_FLAG_CORRUPT) && (!latest_ || *time > *latest_);
  latest_ = std::max(latest_.value_or(*time), *time);

  if (candidate_ && *time - starts_.back().time > length_) {
    // No later keyframe can end the open segment within its length.
    const Cut cut = *candidate_;
    CutAt(cut);
  }
  if (keyframe) {
    if (*time - starts_.back().time <= length_) {
      candidate_ = Cut{place, *time};
      decided_ = place;
    } else {
      CutAt({place, *time});  // a source group longer than that: a segment of its own
    }
  }
  if (candidate_ && openBytes_ > kSegmentBytes) {
    const Cut cut = *candidate_;
    CutAt(cut);
  }
}

REFERENCE_TIME SegmentPool::SegmentLength(REFERENCE_TIME start) const {
  const std::optional<REFERENCE_TIME> left = format_.end ? CheckedDifference(*format_.end, start) : std::nullopt;
  if (!left || *left <= 0) return profile::kMaxKeyframeInterval;
  return std::clamp(*left / static_cast<REFERENCE_TIME>(workers_), kShortestSegment, profile::kMaxKeyframeInterval);
}

void SegmentPool::CutAt(const Cut& cut) {
  if (cut.place > starts_.back().place) {
    starts_.push_back(cut);
    length_ = SegmentLength(cut.time);
    openBytes_ = 0;
    for (int64_t p = std::max(cut.place, first_); p < read_; ++p) openBytes_ += packets_[p - first_]->size;
  }
  candidate_.reset();
  decided_ = read_;
  changed_.notify_all();
}

// Frees the packets no worker will read again.
void SegmentPool::Trim() {
  int64_t keep = nextSegment_ < starts_.size() ? starts_[nextSegment_].place : decided_;
  for (int64_t cursor : cursors_) keep = std::min(keep, cursor);
  const bool wasOver = bytes_ > kHeldBytes;
  while (first_ < keep && !packets_.empty()) {
    bytes_ -= packets_.front()->size;
    packets_.pop_front();
    ++first_;
  }
  if (wasOver && bytes_ <= kHeldBytes) changed_.notify_all();  // the splitter may read again
}

// --- workers ---

HRESULT SegmentPool::Work(std::size_t worker, std::stop_token stop) {
  // One decoder and one encoder for every segment the worker takes: their memory is the worker's
  // whole cost, allocated once.
  SegmentEncoder encoder(format_);
  // A worker without a segment leaves its core idle (the stream has too few keyframes to cut, or
  // its last segment is being encoded): a segment then encodes beside its decoding.
  const SpareCore spare = [this] { return busy_.load(std::memory_order_relaxed) < workers_; };
  for (;;) {
    std::size_t segment;
    SegmentRange range;
    int64_t place;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [&] {
        return (nextSegment_ < starts_.size() && InFlightRoom()) || (inputEnded_ && nextSegment_ >= starts_.size());
      };
      if (!changed_.wait(lock, stop, ready) || stop.stop_requested() || nextSegment_ >= starts_.size()) return S_OK;
      segment = nextSegment_++;
      place = starts_[segment].place;
      cursors_[worker] = place;
      if (segment > 0) range.first = place;
      range.startTime = starts_[segment].time;
      outputs_[segment];
      ++busy_;
      changed_.notify_all();  // the splitter reads on once a segment is taken
    }
    range.next = [this, segment] { return NextStart(segment); };
    const HRESULT hr = encoder.Run(
        range, [&](std::stop_token s) { return NextPacket(worker, segment, place, s); },
        [&](EncodedPicture picture, std::stop_token) { return Deliver(segment, std::move(picture)); }, stop, spare);
    {
      std::lock_guard lock(mutex_);
      --busy_;
      cursors_[worker] = kIdle;
      outputs_[segment].done = true;
      Trim();
      changed_.notify_all();
    }
    if (FAILED(hr)) return hr;
    if (stop.stop_requested()) return S_OK;
  }
}

bool SegmentPool::InFlightRoom() const {
  const std::size_t inFlight = nextSegment_ - head_;
  if (inFlight >= kMaxInFlight) return false;
  // One segment more than there are workers, or, where segments are short (near the end), as much of
  // the stream as that many full-length segments span.
  return inFlight <= workers_ || starts_[nextSegment_].time - starts_[head_].time <
                                     static_cast<REFERENCE_TIME>(workers_ + 1) * profile::kMaxKeyframeInterval;
}

std::optional<int64_t> SegmentPool::NextStart(std::size_t segment) {
  std::lock_guard lock(mutex_);
  if (segment + 1 < starts_.size()) return starts_[segment + 1].place;
  return std::nullopt;
}

std::optional<PacketPtr> SegmentPool::NextPacket(std::size_t worker, std::size_t segment, int64_t& place,
                                                 std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto nextKnown = [&] { return segment + 1 < starts_.size(); };
  const auto finished = [&] {
    return (inputEnded_ && place >= read_) || (nextKnown() && place >= starts_[segment + 1].place + kLookahead);
  };
  const auto available = [&] { return place < read_ && (place < decided_ || nextKnown() || inputEnded_); };
  // Waiting for the splitter to read or to decide: it does so whatever the log holds.
  const bool starved = !finished() && !available();
  starved_ += starved;
  if (starved) changed_.notify_all();  // the splitter reads whatever the log holds
  const bool ok = changed_.wait(lock, stop, [&] { return finished() || available(); });
  starved_ -= starved;
  if (!ok || stop.stop_requested() || finished()) return std::nullopt;
  PacketPtr packet = NewPacket();
  if (!packet || av_packet_ref(packet.get(), packets_[place - first_].get()) < 0) return std::nullopt;
  packet->pos = place;  // its place in decoding order tells the worker which pictures are its own
  cursors_[worker] = ++place;
  Trim();
  return packet;
}

bool SegmentPool::Deliver(std::size_t segment, EncodedPicture picture) {
  std::lock_guard lock(mutex_);
  auto& output = outputs_[segment].pictures;
  output.push_back(std::move(picture));
  if (segment == head_ && output.size() == 1) changed_.notify_all();  // the hand-off waits for the head only
  return true;
}

// --- hand-off ---

HRESULT SegmentPool::HandOff(WriterInput& output, std::stop_token stop) {
  // Each worker's run times its pictures on a clock of its own, started at its segment; the stream's
  // times come from one clock over every picture in order, as in a run over the whole stream.
  PictureClock clock(format_);
  for (;;) {
    EncodedPicture picture;
    {
      std::unique_lock lock(mutex_);
      const auto ready = [&] {
        if (inputEnded_ && head_ >= starts_.size()) return true;
        const auto it = outputs_.find(head_);
        return it != outputs_.end() && (!it->second.pictures.empty() || it->second.done);
      };
      if (!changed_.wait(lock, stop, ready) || stop.stop_requested()) return S_OK;
      const auto it = outputs_.find(head_);
      if (it == outputs_.end()) break;  // every segment delivered
      if (it->second.pictures.empty()) {
        outputs_.erase(it);
        ++head_;
        changed_.notify_all();
        continue;
      }
      picture = std::move(it->second.pictures.front());
      it->second.pictures.pop_front();
    }
    const PictureClock::Placed placed = clock.Place(picture.source);
    AVPacket& packet = *picture.packet;
    packet.pts = packet.dts = placed.pts;
    packet.duration = placed.duration;
    if (!output.Deliver(std::move(picture.packet), profile::kVideoTimeBase, stop)) return S_OK;  // stopped
  }
  if (!stop.stop_requested()) output.End();
  return S_OK;
}

}  // namespace media::engine
