#include "engine/source/still_picture.h"

#include <algorithm>

#include "com/hresult.h"
#include "engine/base/media_time.h"

namespace media::engine {
namespace {

// How long each picture is shown: as far apart as the profile's keyframes may be, so that every one
// is a keyframe and none is sent more often than a seek needs.
constexpr REFERENCE_TIME kRepeat = 3 * kUnitsPerSecond;

}  // namespace

StillPicture::StillPicture(const AVStream& stream, REFERENCE_TIME start)
    : stream_(stream), start_(start), reached_(start), end_(start) {}

void StillPicture::Passed(REFERENCE_TIME time, REFERENCE_TIME end) {
  reached_ = std::max(reached_, time);
  end_ = std::max({end_, end, time});
}

void StillPicture::Rewind() {
  reached_ = end_ = start_;
  next_ = 0;
  ended_ = lastGiven_ = false;
}

HRESULT StillPicture::Next(AVPacket* packet) {
  if (lastGiven_) return S_FALSE;
  const REFERENCE_TIME time = av_sat_add64(start_, next_ * kRepeat);
  REFERENCE_TIME until = av_sat_add64(time, kRepeat);
  if (reached_ < until) {
    // Not passed yet: due only once the file ended, then lasting until the sound does (the first
    // picture at least a moment, whatever the sound).
    if (!ended_) return S_FALSE;
    until = std::min(until, end_);
    if (until <= time) {
      if (next_ > 0) return S_FALSE;
      until = time + kUnitsPerSecond / 1000;
    }
    lastGiven_ = true;
  }
  if (av_packet_ref(packet, &stream_.attached_pic) < 0) return E_OUTOFMEMORY;
  packet->stream_index = stream_.index;
  packet->pts = packet->dts = FromMediaTime(time, stream_.time_base);
  packet->duration = std::max<int64_t>(FromMediaTime(until - time, stream_.time_base), 1);
  packet->flags |= AV_PKT_FLAG_KEY;
  packet->pos = -1;
  ++next_;
  return S_OK;
}

}  // namespace media::engine
