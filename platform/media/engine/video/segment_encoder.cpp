#include "engine/video/segment_encoder.h"

#include <utility>

#include "engine/base/bounded_queue.h"
#include "engine/base/media_time.h"
#include "engine/base/status.h"
#include "engine/base/task_group.h"
#include "engine/base/time_breaks.h"
#include "engine/output/writer_profile.h"
#include "engine/video/decoding_order.h"

namespace media::engine {
namespace {

// How often a run asks whether a core is idle, in pictures: seldom enough that a core idle for a
// moment, between segments or at the start, goes unnoticed.
constexpr int kSpareCoreCheck = 32;
// Pictures waiting for a run's encoding thread.
constexpr std::size_t kQueuedPictures = 2;

}  // namespace

// A run's encoding on a thread of its own: the decoding side hands it pictures through a short queue.
class SegmentEncoder::EncodingThread {
 public:
  EncodingThread(SegmentEncoder& encoder, const EncodedSink& sink, std::stop_token stop) : thread_(std::move(stop)) {
    const HRESULT started = thread_.Spawn([this, &encoder, &sink](std::stop_token token) {
      Taken taken;
      while (auto picture = pictures_.Pop(token)) {
        taken = encoder.Encode(*picture->frame, picture->source, sink, token);
        if (FAILED(taken.status) || !taken.more) break;
      }
      pictures_.Close();  // a failed or stopped encoder takes no more: the decoding side stops too
      return taken.status;
    });
    // No thread: nothing is taken, and Finish tells why.
    if (FAILED(started)) pictures_.Close();
  }

  // False once the encoder failed or the run was stopped.
  bool Push(FramePtr frame, const SourceTimes& source, std::stop_token stop) {
    return pictures_.Push({std::move(frame), source}, stop);
  }

  // Waits until every picture pushed is encoded; the encoder's status.
  HRESULT Finish() {
    pictures_.Close();
    return thread_.Join();
  }

 private:
  struct Picture {
    FramePtr frame;
    SourceTimes source;
  };
  BoundedQueue<Picture> pictures_{kQueuedPictures};
  TaskGroup thread_;  // declared last: joined before the queue goes
};

SegmentEncoder::SegmentEncoder(const VideoFormat& format)
    : format_(format), deinterlacer_(format.fieldOrder), converter_(format) {}
SegmentEncoder::~SegmentEncoder() = default;

HRESULT SegmentEncoder::Run(const SegmentRange& range, const PacketFeed& next, const EncodedSink& sink,
                            std::stop_token stop, const SpareCore& spare) {
  if (!decoder_) {
    if (HRESULT hr = OpenDecoder(*format_.stream, &decoder_, 1); FAILED(hr)) return hr;
    if (HRESULT hr = OpenVideoEncoder(format_, &encoder_); FAILED(hr)) return hr;
    picture_ = NewFrame();
    if (!picture_) return E_OUTOFMEMORY;
  } else {
    // What the decoder holds of the previous run (pictures past its end) is not this run's.
    avcodec_flush_buffers(decoder_.get());
  }
  run_.emplace(range);
  if (spare) run_->spare = &spare;
  run_->deinterlacing = InterlacedByFieldOrder(format_.fieldOrder);
  // A decoder that does not reorder shows nothing of this run from the next run's keyframe on:
  // decoding stops before it instead of decoding a picture only to drop it, or, when deinterlacing,
  // right after it.
  const PacketFeed packets = [&](std::stop_token s) -> std::optional<PacketPtr> {
    std::optional<PacketPtr> packet = next(s);
    if (packet && !format_.reorders)
      if (const std::optional<int64_t> end = RangeEnd();
          end && (DecodingPlace(**packet) > *end || (DecodingPlace(**packet) == *end && !run_->deinterlacing)))
        return std::nullopt;
    return packet;
  };
  HRESULT hr = DecodeStream(*decoder_, packets, stop, [&](AVFrame& frame) { return OnFrame(frame, sink, stop); });
  if (SUCCEEDED(hr) && !stop.stop_requested()) {
    hr = deinterlacer_.Finish([&](AVFrame& picture) { return OnDeinterlaced(picture, sink, stop); });
  } else {
    deinterlacer_.Reset();
  }
  if (encoding_) {
    const HRESULT encoded = encoding_->Finish();
    encoding_.reset();
    if (SUCCEEDED(hr)) hr = encoded;
  }
  return hr;
}

std::optional<int64_t> SegmentEncoder::RangeEnd() {
  // Asked for every packet and picture; once known, the next segment's start does not change.
  if (!run_->end && run_->range->next) run_->end = run_->range->next();
  return run_->end;
}

bool SegmentEncoder::InRange(const AVFrame& decoded) {
  // Without pictures held back for reordering, the first picture out is the keyframe's own, or the
  // keyframe did not decode and the next picture after it is the first of the segment.
  const bool inOrder = !format_.reorders;
  const int64_t place = DecodingPlace(decoded);
  if (!run_->started) {
    const std::optional<int64_t> first = run_->range->first;
    if (first && !(place == *first || (inOrder && place > *first))) return false;  // the previous group's
    run_->started = true;
  }
  if (const std::optional<int64_t> end = RangeEnd(); end && (place == *end || (inOrder && place > *end))) {
    run_->ended = true;
    return false;
  }
  return true;
}

Taken SegmentEncoder::OnFrame(AVFrame& decoded, const EncodedSink& sink, std::stop_token stop) {
  if (decoded.width <= 0 || decoded.height <= 0 || decoded.format < 0) return S_OK;  // nothing to show
  if (!InRange(decoded)) {
    if (!run_->ended) return S_OK;
    // The next range's first picture: the deinterlacer's next for this run's last one.
    if (run_->deinterlacing)
      if (HRESULT hr = Deinterlace(decoded, std::nullopt, sink, stop); FAILED(hr)) return hr;
    return Taken::Enough();
  }
  const SourceTimes source{decoded.pts, decoded.pkt_dts, decoded.pkt_duration};
  if (!run_->deinterlacing && deinterlacer_.IsInterlaced(decoded)) run_->deinterlacing = true;
  if (!run_->deinterlacing) return Show(decoded, source, sink, stop);
  if (HRESULT hr = Deinterlace(decoded, source, sink, stop); FAILED(hr)) return hr;
  return run_->refused ? Taken::Enough() : Taken();
}

HRESULT SegmentEncoder::Deinterlace(const AVFrame& decoded, std::optional<SourceTimes> shown, const EncodedSink& sink,
                                    std::stop_token stop) {
  run_->inFilter.push_back(shown);
  return deinterlacer_.Push(decoded, [&](AVFrame& picture) { return OnDeinterlaced(picture, sink, stop); });
}

HRESULT SegmentEncoder::OnDeinterlaced(AVFrame& picture, const EncodedSink& sink, std::stop_token stop) {
  // No tag travels with a picture through the filter: yadif gives one picture for each it takes, in
  // order, so the oldest times waiting are this picture's.
  if (run_->inFilter.empty()) return E_UNEXPECTED;
  const std::optional<SourceTimes> shown = run_->inFilter.front();
  run_->inFilter.pop_front();
  if (!shown || run_->refused) return S_OK;
  const Taken taken = Show(picture, *shown, sink, stop);
  run_->refused = !taken.more;
  return taken.status;
}

Taken SegmentEncoder::Show(AVFrame& decoded, const SourceTimes& source, const EncodedSink& sink, std::stop_token stop) {
  AVFrame& picture = *picture_;
  av_frame_unref(&picture);
  if (HRESULT hr = converter_.Convert(decoded, picture); FAILED(hr)) return hr;
  PickKeyframe(picture, source);
  return HandOn(picture, source, sink, stop);
}

void SegmentEncoder::PickKeyframe(AVFrame& picture, const SourceTimes& source) {
  // The encoder's own times only need to increase (the pool's clock times the packets it hands on).
  picture.pts = ++lastEncodedPts_;
  picture.quality = FF_QP2LAMBDA * profile::kQuantizer;
  const bool key = KeyframeDue(source);
  picture.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  picture.key_frame = key;
}

Taken SegmentEncoder::HandOn(AVFrame& picture, const SourceTimes& source, const EncodedSink& sink,
                             std::stop_token stop) {
  if (!encoding_ && run_->spare && ++run_->pictures % kSpareCoreCheck == 0 && (*run_->spare)())
    encoding_ = std::make_unique<EncodingThread>(*this, sink, stop);
  if (encoding_) {
    FramePtr frame = NewFrame();
    if (!frame) return E_OUTOFMEMORY;
    av_frame_move_ref(frame.get(), &picture);
    // Refused when the encoder failed or the run stopped: decoding ends, Run tells which.
    return encoding_->Push(std::move(frame), source, stop) ? Taken() : Taken::Enough();
  }
  const Taken taken = Encode(picture, source, sink, stop);
  av_frame_unref(&picture);
  return taken;
}

bool SegmentEncoder::KeyframeDue(const SourceTimes& source) {
  // The source's time as the stream's clock would mostly go by it; a picture without one comes a
  // frame after the one before.
  const int64_t ts = source.pts != AV_NOPTS_VALUE ? source.pts : source.dts;
  REFERENCE_TIME time = ts != AV_NOPTS_VALUE ? ToMediaTime(ts, format_.stream->time_base)
                                             : av_sat_add64(run_->lastTime.value_or(0), format_.defaultFrameDuration);
  run_->lastTime = time;
  const std::optional<REFERENCE_TIME> last = run_->lastKeyframeTime;
  // The run's first picture; a whole interval on; or a break back in the source's clock.
  const bool due = !last || av_sat_sub64(time, *last) >= profile::kMaxKeyframeInterval ||
                   av_sat_sub64(time, *last) < -kLongestStepBack;
  if (due) run_->lastKeyframeTime = time;
  return due;
}

Taken SegmentEncoder::Encode(AVFrame& picture, const SourceTimes& source, const EncodedSink& sink,
                             std::stop_token stop) {
  int rc = avcodec_send_frame(encoder_.get(), &picture);
  if (rc < 0) return StatusFromAv(rc, E_FAIL);
  for (;;) {
    PacketPtr packet = NewPacket();
    if (!packet) return E_OUTOFMEMORY;
    rc = avcodec_receive_packet(encoder_.get(), packet.get());
    if (rc == AVERROR(EAGAIN)) return S_OK;
    if (rc < 0) return StatusFromAv(rc, E_FAIL);
    if (!sink({std::move(packet), source}, stop)) return Taken::Enough();
  }
}

}  // namespace media::engine
