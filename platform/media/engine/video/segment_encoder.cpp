#include "engine/video/segment_encoder.h"

#include <algorithm>
#include <utility>

#include "engine/base/bounded_queue.h"
#include "engine/base/media_time.h"
#include "engine/base/status.h"
#include "engine/base/task_group.h"
#include "engine/base/time_breaks.h"
#include "engine/output/writer_profile.h"
#include "engine/video/decoding_order.h"
#include "engine/video/wmv8_codec_data.h"

namespace media::engine {
namespace {

// What OnFrame answers once the next segment's keyframe picture has come out, and once the sink takes
// no more (stopped): decoding ends there.
constexpr HRESULT kRangeEnded = MakeHResult(0x80040fffu);
constexpr HRESULT kSinkStopped = MakeHResult(0x80040ffeu);

HRESULT Settled(HRESULT hr) { return hr == kRangeEnded || hr == kSinkStopped ? S_OK : hr; }

// How often a run asks whether a core is idle, in pictures: seldom enough that a core idle for a
// moment, between segments or at the start, goes unnoticed.
constexpr int kSpareCoreCheck = 32;
// Pictures waiting for a run's encoding thread.
constexpr std::size_t kQueuedPictures = 2;

AVRational SampleAspectRatio(const AVStream& stream) {
  AVRational sar = stream.sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = stream.codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) return AVRational{0, 1};
  return sar;
}

// The rate the stream says its pictures come at; 0/1 when it says none that makes sense.
AVRational NominalFrameRate(const AVStream& stream) {
  for (AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate})
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000) return rate;
  return AVRational{0, 1};
}

REFERENCE_TIME FrameDurationOf(const AVStream& stream) {
  const AVRational rate = NominalFrameRate(stream);
  return rate.num > 0 ? ToMediaTime(1, av_inv_q(rate)) : kUnitsPerSecond / 25;
}

// Where the source says the stream ends, counted from the output's start; none when it does not say,
// or says something beyond what the media time can count.
std::optional<REFERENCE_TIME> StreamEnd(const AVStream& stream, REFERENCE_TIME origin) {
  if (stream.duration <= 0 || stream.duration == AV_NOPTS_VALUE) return std::nullopt;
  const REFERENCE_TIME start =
      stream.start_time != AV_NOPTS_VALUE ? ToMediaTime(stream.start_time, stream.time_base) : origin;
  const REFERENCE_TIME length = ToMediaTime(stream.duration, stream.time_base);
  if (start == AV_NOPTS_VALUE || length == AV_NOPTS_VALUE) return std::nullopt;
  const std::optional<REFERENCE_TIME> startFromOrigin = CheckedDifference(start, origin);
  return startFromOrigin ? CheckedSum(*startFromOrigin, length) : std::nullopt;
}

}  // namespace

HRESULT VideoFormatOf(const AVStream& stream, REFERENCE_TIME origin, VideoFormat* format) {
  // Odd sides are made even by leaving out the last column or row.
  const Orientation orientation = OrientationOf(stream);
  int width = stream.codecpar->width & ~1;
  int height = stream.codecpar->height & ~1;
  if (width <= 0 || height <= 0) return VFW_E_CANNOT_RENDER;
  AVRational sar = SampleAspectRatio(stream);
  if (orientation.swapsSides) {
    std::swap(width, height);
    if (sar.num > 0) std::swap(sar.num, sar.den);
  }
  *format = {&stream,
             origin,
             width,
             height,
             sar,
             orientation,
             FrameDurationOf(stream),
             StreamEnd(stream, origin),
             stream.codecpar->field_order};
  const AVCodecDescriptor* codec = avcodec_descriptor_get(stream.codecpar->codec_id);
  format->reorders = stream.codecpar->video_delay > 0 || (codec && (codec->props & AV_CODEC_PROP_REORDER));
  return S_OK;
}

HRESULT OpenVideoEncoder(const VideoFormat& format, CodecContextPtr* encoder) {
  const AVCodec* codec = avcodec_find_encoder(profile::kVideoCodec);
  if (!codec) return VFW_E_CANNOT_RENDER;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  AVCodecContext* enc = context.get();
  if (!enc) return E_OUTOFMEMORY;
  enc->width = format.width;
  enc->height = format.height;
  enc->pix_fmt = profile::kPixelFormat;
  enc->sample_aspect_ratio = format.sampleAspectRatio;
  enc->time_base = profile::kVideoTimeBase;
  const AVRational rate = format.stream->avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) enc->framerate = rate;
  enc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->global_quality = FF_QP2LAMBDA * profile::kQuantizer;
  enc->max_b_frames = 0;
  enc->gop_size = 1000;  // keyframes are placed by time, see OnFrame
  enc->thread_count = 1;
  if (avcodec_open2(enc, codec, nullptr) < 0) return VFW_E_CANNOT_RENDER;
  SetCodecDataFrameRate(*enc, NominalFrameRate(*format.stream));
  *encoder = std::move(context);
  return S_OK;
}

// A run's encoding on a thread of its own: the decoding side hands it pictures through a short queue.
class SegmentEncoder::EncodingThread {
 public:
  EncodingThread(SegmentEncoder& encoder, const EncodedSink& sink, std::stop_token stop) : thread_(std::move(stop)) {
    const HRESULT started = thread_.Spawn([this, &encoder, &sink](std::stop_token token) {
      HRESULT hr = S_OK;
      while (auto picture = pictures_.Pop(token)) {
        hr = encoder.Encode(*picture->frame, picture->source, sink, token);
        if (FAILED(hr)) break;
      }
      pictures_.Close();  // a failed or stopped encoder takes no more: the decoding side stops too
      return hr;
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

HRESULT SegmentEncoder::Run(const SegmentRange& range, const PacketSource& next, const EncodedSink& sink,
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
  const PacketSource packets = [&](std::stop_token s) -> std::optional<PacketPtr> {
    std::optional<PacketPtr> packet = next(s);
    if (packet && !format_.reorders)
      if (const std::optional<int64_t> end = RangeEnd();
          end && (DecodingPlace(**packet) > *end || (DecodingPlace(**packet) == *end && !run_->deinterlacing)))
        return std::nullopt;
    return packet;
  };
  HRESULT hr =
      Settled(DecodeStream(*decoder_, packets, stop, [&](AVFrame& frame) { return OnFrame(frame, sink, stop); }));
  if (SUCCEEDED(hr) && !stop.stop_requested()) {
    hr = Settled(
        deinterlacer_.Finish([&](AVFrame& picture, uint64_t tag) { return OnDeinterlaced(picture, tag, sink, stop); }));
  } else {
    deinterlacer_.Reset();
  }
  if (encoding_) {
    const HRESULT encoded = Settled(encoding_->Finish());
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

HRESULT SegmentEncoder::OnFrame(AVFrame& decoded, const EncodedSink& sink, std::stop_token stop) {
  if (decoded.width <= 0 || decoded.height <= 0 || decoded.format < 0) return S_OK;  // nothing to show
  if (!InRange(decoded)) {
    if (!run_->ended) return S_OK;
    // The next range's first picture: the deinterlacer's next for this run's last one.
    if (run_->deinterlacing)
      if (HRESULT hr = Deinterlace(decoded, std::nullopt, sink, stop); FAILED(hr)) return hr;
    return kRangeEnded;
  }
  const SourceTimes source{decoded.pts, decoded.pkt_dts, decoded.pkt_duration};
  if (!run_->deinterlacing && deinterlacer_.IsInterlaced(decoded)) run_->deinterlacing = true;
  if (run_->deinterlacing) return Deinterlace(decoded, source, sink, stop);
  return Show(decoded, source, sink, stop);
}

HRESULT SegmentEncoder::Deinterlace(const AVFrame& decoded, std::optional<SourceTimes> shown, const EncodedSink& sink,
                                    std::stop_token stop) {
  const uint64_t tag = run_->nextTag++;
  run_->inFilter.push_back({tag, shown});
  return deinterlacer_.Push(decoded, tag,
                            [&](AVFrame& picture, uint64_t out) { return OnDeinterlaced(picture, out, sink, stop); });
}

HRESULT SegmentEncoder::OnDeinterlaced(AVFrame& picture, uint64_t tag, const EncodedSink& sink, std::stop_token stop) {
  // One picture out for each in, in order.
  if (run_->inFilter.empty() || run_->inFilter.front().tag != tag) return E_UNEXPECTED;
  const std::optional<SourceTimes> shown = run_->inFilter.front().shown;
  run_->inFilter.pop_front();
  return shown ? Show(picture, *shown, sink, stop) : S_OK;
}

HRESULT SegmentEncoder::Show(AVFrame& decoded, const SourceTimes& source, const EncodedSink& sink,
                             std::stop_token stop) {
  AVFrame& picture = *picture_;
  av_frame_unref(&picture);
  if (HRESULT hr = converter_.Convert(decoded, picture); FAILED(hr)) return hr;
  // The encoder's own times only need to increase (the pool's clock times the packets it hands on).
  picture.pts = ++lastEncodedPts_;
  picture.quality = FF_QP2LAMBDA * profile::kQuantizer;
  const bool key = KeyframeDue(source);
  picture.pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  picture.key_frame = key;

  if (!encoding_ && run_->spare && ++run_->pictures % kSpareCoreCheck == 0 && (*run_->spare)())
    encoding_ = std::make_unique<EncodingThread>(*this, sink, stop);
  if (encoding_) {
    FramePtr frame = NewFrame();
    if (!frame) return E_OUTOFMEMORY;
    av_frame_move_ref(frame.get(), &picture);
    // Refused when the encoder failed or the run stopped: decoding ends, Run tells which.
    return encoding_->Push(std::move(frame), source, stop) ? S_OK : kSinkStopped;
  }
  const HRESULT hr = Encode(picture, source, sink, stop);
  av_frame_unref(&picture);
  return hr;
}

bool SegmentEncoder::KeyframeDue(const SourceTimes& source) {
  // The source's time as the stream's clock would mostly go by it; a picture without one comes a
  // frame after the one before.
  const int64_t ts = source.pts != AV_NOPTS_VALUE ? source.pts : source.dts;
  REFERENCE_TIME time = ts != AV_NOPTS_VALUE ? ToMediaTime(ts, format_.stream->time_base)
                                             : ClampedSum(run_->lastTime.value_or(0), format_.defaultFrameDuration);
  run_->lastTime = time;
  const std::optional<REFERENCE_TIME> last = run_->lastKeyframeTime;
  // The run's first picture; a whole interval on; or a break back in the source's clock.
  const bool due = !last || ClampedDifference(time, *last) >= profile::kMaxKeyframeInterval ||
                   ClampedDifference(time, *last) < -kLongestStepBack;
  if (due) run_->lastKeyframeTime = time;
  return due;
}

HRESULT SegmentEncoder::Encode(AVFrame& picture, const SourceTimes& source, const EncodedSink& sink,
                               std::stop_token stop) {
  int rc = avcodec_send_frame(encoder_.get(), &picture);
  if (rc < 0) return StatusFromAv(rc, E_FAIL);
  for (;;) {
    PacketPtr packet = NewPacket();
    if (!packet) return E_OUTOFMEMORY;
    rc = avcodec_receive_packet(encoder_.get(), packet.get());
    if (rc == AVERROR(EAGAIN)) return S_OK;
    if (rc < 0) return StatusFromAv(rc, E_FAIL);
    if (!sink({std::move(packet), source}, stop)) return kSinkStopped;
  }
}

}  // namespace media::engine
