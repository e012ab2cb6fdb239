#include "engine/video/segment_pool.h"

#include <algorithm>

#include "engine/base/media_time.h"
#include "engine/base/task_group.h"
#include "engine/output/writer_profile.h"

namespace media::engine {

SegmentPool::SegmentPool(const VideoFormat& format, int workers)
    : format_(format),
      workers_(static_cast<std::size_t>(workers)),
      log_(CuttingPolicy(format.end, workers_), workers_),
      // Upstream by necessity: a segment handed on is what lets a worker take one more (InFlightRoom), and
      // the log must know before the hand-off waits for that segment's pictures.
      handOff_([this](std::size_t segments) { log_.HandedOn(segments); }) {}

HRESULT SegmentPool::Run(PacketQueue& input, WriterInput& output, std::stop_token stop) {
  // Every thread of the pool gives up when the graph stops or when one of them fails, and so does the
  // splitter on this one.
  TaskGroup pool(std::move(stop));
  // A thread that cannot be made fails the pool: the splitter stops at once and Join tells why.
  for (std::size_t w = 0; w < workers_; ++w) pool.Spawn([this, w](std::stop_token s) { return Work(w, s); });
  pool.Spawn([this, &output](std::stop_token s) { return ToWriter(output, s); });
  Split(input, pool.Token());
  return pool.Join();
}

void SegmentPool::Split(PacketQueue& input, std::stop_token stop) {
  const AVStream& stream = *format_.stream;
  while (std::optional<PacketPtr> packet = input.Pop(stop)) {
    const AVPacket& p = **packet;
    PacketFacts facts;
    if (const int64_t ts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts; ts != AV_NOPTS_VALUE)
      facts.time = av_sat_sub64(ToMediaTime(ts, stream.time_base), format_.origin);
    facts.keyframe = (p.flags & AV_PKT_FLAG_KEY) && !(p.flags & AV_PKT_FLAG_CORRUPT);
    facts.bytes = static_cast<std::size_t>(p.size);
    if (!log_.Append(std::move(*packet), facts, stop)) return;  // stopped
  }
  if (stop.stop_requested()) return;
  // The end: the open segment is the last one.
  handOff_.End(log_.End());
}

HRESULT SegmentPool::Work(std::size_t worker, std::stop_token stop) {
  // One decoder and one encoder for every segment the worker takes: their memory is the worker's
  // whole cost, allocated once.
  SegmentEncoder encoder(format_);
  // A worker without a segment leaves its core idle (the stream has too few keyframes to cut, or
  // its last segment is being encoded): a segment then encodes beside its decoding.
  const SpareCore spare = [this] { return busy_.load(std::memory_order_relaxed) < workers_; };
  while (const std::optional<PacketLog::Segment> segment = log_.Take(worker, stop)) {
    ++busy_;
    const std::size_t index = segment->index;
    SegmentRange range;
    if (index > 0) range.first = segment->start.place;
    range.next = [this, index] { return log_.NextStart(index); };
    int64_t place = segment->start.place;
    HRESULT readFailure = S_OK;
    HRESULT hr = encoder.Run(
        range, [&](std::stop_token s) { return log_.Read(worker, index, place, s, &readFailure); },
        [&](EncodedPicture picture, std::stop_token) {
          handOff_.Add(index, std::move(picture));
          return true;
        },
        stop, spare);
    // A packet that could not be had is no end of the segment: its pictures would go missing.
    if (FAILED(readFailure)) hr = readFailure;
    --busy_;
    log_.Release(worker);
    // A failed segment is never finished: the pool stops, and the chain leaves its writer input open
    // (StreamChain::Run).
    if (FAILED(hr)) return hr;
    handOff_.Finish(index);
    if (stop.stop_requested()) return S_OK;
  }
  return S_OK;
}

HRESULT SegmentPool::ToWriter(WriterInput& output, std::stop_token stop) {
  // The stream's one clock: every picture timed in order, whichever worker encoded it.
  PictureClock clock(format_);
  HRESULT readFailure = S_OK;
  while (std::optional<EncodedPicture> picture = handOff_.Next(stop, &readFailure)) {
    const PictureClock::Placed placed = clock.Place(picture->source);
    AVPacket& packet = *picture->packet;
    packet.pts = packet.dts = placed.pts;
    packet.duration = placed.duration;
    if (!output.Deliver(std::move(picture->packet), profile::kVideoTimeBase, stop)) return S_OK;  // stopped
  }
  // A picture that could not be read back is no end of the stream: it would go missing.
  if (FAILED(readFailure)) return readFailure;
  return S_OK;
}

}  // namespace media::engine
