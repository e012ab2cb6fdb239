/*
 * Tags gap-mark packets by pointing opaque at a private constant. It tracks each stream's re-based
 * end, the source's first and latest times, and past breaks. Place shifts every packet by its
 * stream's offset, re-basing first when the jump from the stream's expected end crosses a
 * threshold. Rebase reuses another stream's recent shift when the jumps match, and GapMark uses
 * the same times to tell a lagging stream how far it reaches.
 */
#include "engine/base/time_breaks.h"

#include <algorithm>
#include <cstdlib>

namespace media::engine {
namespace {

// What tells a gap mark from a packet of the source.
constexpr char kGapMarkTag = 0;

}  // namespace

PacketPtr NewGapMark(int streamIndex, int64_t time) {
  PacketPtr mark = NewPacket();
  if (!mark) return mark;
  mark->stream_index = streamIndex;
  mark->pts = mark->dts = time;
  // A mark is identified by the tag's address, not its value; IsGapMark compares pointers.
  mark->opaque = const_cast<char*>(&kGapMarkTag);
  return mark;
}

bool IsGapMark(const AVPacket& packet) { return packet.opaque == &kGapMarkTag; }

PacketPtr SourceTimeline::GapMark(int index, AVRational timeBase) {
  if (!latest_) return nullptr;
  Stream& stream = streams_[index];
  const REFERENCE_TIME reached = stream.end.value_or(*first_);
  const REFERENCE_TIME until = av_sat_sub64(*latest_, kSilentStreamLag);
  // Example: latest is 20 s and this stream's end is 12 s, so until is 15 s, past the end, and a
  // mark goes out at 15 s. The next mark is made only once until reaches 16 s.
  if (until <= reached || (stream.marked && until < av_sat_add64(*stream.marked, kGapMarkInterval))) return nullptr;
  stream.marked = until;
  return NewGapMark(index, FromMediaTime(until, timeBase));
}

void SourceTimeline::Place(AVPacket& packet, AVRational timeBase) {
  const int64_t ts = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  if (ts == AV_NOPTS_VALUE) return;
  Stream& stream = streams_[packet.stream_index];
  REFERENCE_TIME time = av_sat_add64(ToMediaTime(ts, timeBase), stream.offset);
  if (rebases_ && stream.end) {
    const REFERENCE_TIME jump = av_sat_sub64(time, *stream.end);
    // Example: the stream's end is 100 s and the packet is at 2 s, giving a jump of -98 s, past
    // the step back. The shift is +98 s, so the packet lands at 100 s.
    if (jump > kLongestKeptGap || jump < -kDiscontinuityStepBack) {
      const REFERENCE_TIME shift = Rebase(packet.stream_index, stream, jump);
      stream.offset = av_sat_add64(stream.offset, shift);
      time = av_sat_add64(time, shift);
    }
  }
  if (stream.offset != 0) {
    const int64_t shift = FromMediaTime(stream.offset, timeBase);
    if (packet.pts != AV_NOPTS_VALUE) packet.pts = av_sat_add64(packet.pts, shift);
    if (packet.dts != AV_NOPTS_VALUE) packet.dts = av_sat_add64(packet.dts, shift);
  }
  if (!first_) first_ = time;
  latest_ = std::max(latest_.value_or(time), time);
  if (stream.last) stream.lastStep = av_sat_sub64(time, *stream.last);
  stream.last = time;
  const REFERENCE_TIME duration = packet.duration > 0 ? ToMediaTime(packet.duration, timeBase) : stream.lastStep;
  stream.end = av_sat_add64(time, std::max<REFERENCE_TIME>(duration, 0));
}

REFERENCE_TIME SourceTimeline::Rebase(int index, Stream& stream, REFERENCE_TIME jump) {
  // INT64_MIN cannot be negated, so it is taken as INT64_MAX.
  REFERENCE_TIME shift = jump == INT64_MIN ? INT64_MAX : -jump;  // goes on where it was
  // Another stream's break since this one's last is the same join when it moved that stream by about
  // as much as this one jumps.
  bool same = false;
  // Walks the breaks newest first, only those recorded since this stream last re-based. Example:
  // video broke with shift +98 s and audio now jumps -97.5 s; the sum is 0.5 s, within kSameBreak,
  // so audio takes +98 s.
  for (std::size_t b = breaks_.size(); b-- > stream.breaksSeen && !same;) {
    if (breaks_[b].stream != index && std::llabs(av_sat_add64(jump, breaks_[b].shift)) <= kSameBreak) {
      shift = breaks_[b].shift;
      same = true;
    }
  }
  if (!same) breaks_.push_back({index, shift});
  // Marks every break so far as seen, so this stream never matches one of them again.
  stream.breaksSeen = breaks_.size();
  return shift;
}

}  // namespace media::engine
