#include "engine/video/cutting_policy.h"

#include <algorithm>

#include "engine/base/time_breaks.h"
#include "engine/output/writer_profile.h"
#include "engine/picture_lag.h"

namespace media::engine {

CuttingPolicy::CuttingPolicy(std::optional<REFERENCE_TIME> streamEnd, std::size_t workers)
    : streamEnd_(streamEnd), workers_(workers) {}

void CuttingPolicy::Add(const PacketFacts& packet) {
  const int64_t place = added_;
  if (starts_.empty()) {
    starts_.push_back({place, packet.time.value_or(0)});
    length_ = SegmentLength(starts_.back().time);
    latest_ = packet.time;
    // One worker runs over the whole stream in one go.
    if (!packet.time || workers_ == 1) cutting_ = false;
  } else {
    Consider(place, packet);
  }
  openBytes_ += packet.bytes;
  if (candidate_) candidateBytes_ += packet.bytes;
  added_ = place + 1;
  if (!candidate_) decided_ = added_;
}

// Decides, as each packet comes, where the open segment ends: at the latest keyframe within its
// length of its start, known once a packet lies beyond that.
void CuttingPolicy::Consider(int64_t place, const PacketFacts& packet) {
  const std::optional<REFERENCE_TIME> time = packet.time;
  // Without timestamps, or once the clock goes back, pictures are placed one after another: the rest
  // of the stream is one segment.
  if (!time || (latest_ && *time < av_sat_sub64(*latest_, kLongestStepBack))) {
    cutting_ = false;
    candidate_.reset();
  }
  if (!cutting_) return;
  // A keyframe shown before a picture already read opens no group of its own.
  const bool keyframe = packet.keyframe && (!latest_ || *time > *latest_);
  latest_ = std::max(latest_.value_or(*time), *time);

  // No later keyframe can end the open segment within its length.
  if (candidate_ && av_sat_sub64(*time, starts_.back().time) > length_) CutAt(*candidate_, candidateBytes_);
  if (keyframe) {
    if (av_sat_sub64(*time, starts_.back().time) <= length_) {
      candidate_ = Cut{place, *time};
      candidateBytes_ = 0;
      decided_ = place;
    } else {
      CutAt({place, *time}, 0);  // a source group longer than that: a segment of its own
    }
  }
  if (candidate_ && openBytes_ > kSegmentBytes) CutAt(*candidate_, candidateBytes_);
}

void CuttingPolicy::End() {
  candidate_.reset();
  decided_ = added_;
}

REFERENCE_TIME CuttingPolicy::SegmentLength(REFERENCE_TIME start) const {
  const std::optional<REFERENCE_TIME> left = streamEnd_ ? CheckedDifference(*streamEnd_, start) : std::nullopt;
  if (!left || *left <= 0) return profile::kMaxKeyframeInterval;
  return std::clamp(*left / static_cast<REFERENCE_TIME>(workers_), kShortestSegment, profile::kMaxKeyframeInterval);
}

void CuttingPolicy::CutAt(Cut cut, std::size_t bytesFromCut) {
  if (cut.place > starts_.back().place) {
    starts_.push_back(cut);
    length_ = SegmentLength(cut.time);
    openBytes_ = bytesFromCut;
  }
  candidate_.reset();
  decided_ = added_;
}

bool CuttingPolicy::InFlightRoom(std::size_t next, std::size_t oldest) const {
  const std::size_t inFlight = next - oldest;
  const REFERENCE_TIME span = av_sat_sub64(starts_[next].time, starts_[oldest].time);
  if (inFlight > 0 && span >= kPoolLead) return false;
  return inFlight < workers_ || span < static_cast<REFERENCE_TIME>(workers_) * profile::kMaxKeyframeInterval;
}

}  // namespace media::engine
