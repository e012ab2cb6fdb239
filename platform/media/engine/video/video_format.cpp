/*
 * Derives from a source stream the picture format that every run of it shares, and opens WMV 8
 * encoders for that format. VideoFormatOf fills a VideoFormat from the stream. OpenVideoEncoder
 * reads only that format and the stream it points to, so encoders opened from one format get the
 * same settings.
 */
#include "engine/video/video_format.h"

#include <utility>

#include "com/hresult.h"
#include "engine/base/media_time.h"
#include "engine/output/writer_profile.h"
#include "engine/video/wmv8_codec_data.h"

namespace media::engine {
namespace {

// The stream's own ratio comes first and the codec parameters' second; when both have a zero or
// negative side the answer is 0/1, which VideoFormatOf leaves unswapped.
AVRational SampleAspectRatio(const AVStream& stream) {
  AVRational sar = stream.sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) sar = stream.codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0) return AVRational{0, 1};
  return sar;
}

// The rate the stream says its pictures come at; 0/1 when it says none that makes sense.
AVRational NominalFrameRate(const AVStream& stream) {
  // avg_frame_rate is tried before r_frame_rate; a rate of 1000 pictures a second or more is
  // passed over.
  for (AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate})
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) < 1000) return rate;
  return AVRational{0, 1};
}

REFERENCE_TIME FrameDurationOf(const AVStream& stream) {
  const AVRational rate = NominalFrameRate(stream);
  // One tick of the inverted rate is one picture's length: at 30000/1001 a picture lasts
  // 1001/30000 s; with no usable rate, a 25th of a second.
  return rate.num > 0 ? ToMediaTime(1, av_inv_q(rate)) : kUnitsPerSecond / 25;
}

// Where the source says the stream ends, counted from the output's start; none when it does not say,
// or says something beyond what the media time can count.
std::optional<REFERENCE_TIME> StreamEnd(const AVStream& stream, REFERENCE_TIME origin) {
  if (stream.duration <= 0 || stream.duration == AV_NOPTS_VALUE) return std::nullopt;
  // Without a start time the stream is taken to begin at the origin, so its end is its length.
  const REFERENCE_TIME start =
      stream.start_time != AV_NOPTS_VALUE ? ToMediaTime(stream.start_time, stream.time_base) : origin;
  const REFERENCE_TIME length = ToMediaTime(stream.duration, stream.time_base);
  if (start == AV_NOPTS_VALUE || length == AV_NOPTS_VALUE) return std::nullopt;
  // The checked difference and sum give no end, rather than a wrapped time, when the result would
  // not fit.
  const std::optional<REFERENCE_TIME> startFromOrigin = CheckedDifference(start, origin);
  return startFromOrigin ? CheckedSum(*startFromOrigin, length) : std::nullopt;
}

}  // namespace

HRESULT VideoFormatOf(const AVStream& stream, REFERENCE_TIME origin, VideoFormat* format) {
  // Odd sides are made even by leaving out the last column or row.
  const Orientation orientation = OrientationOf(stream);
  // & ~1 clears the lowest bit: 641x481 becomes 640x480, and a side of 1 becomes 0 and is refused
  // below.
  int width = stream.codecpar->width & ~1;
  int height = stream.codecpar->height & ~1;
  if (width <= 0 || height <= 0) return VFW_E_CANNOT_RENDER;
  AVRational sar = SampleAspectRatio(stream);
  // Sides are swapped after being made even, so both stay even; the ratio is inverted with them so
  // a pixel keeps its shape once turned.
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
  // A codec id with no descriptor counts as reordering only when video_delay says so.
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
  // Only avg_frame_rate sets the encoder's rate, while the codec data takes NominalFrameRate,
  // which may fall back to r_frame_rate.
  const AVRational rate = format.stream->avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) enc->framerate = rate;
  // GLOBAL_HEADER puts the stream headers in extradata, the codec data that SetCodecDataFrameRate
  // rewrites.
  enc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
  enc->global_quality = FF_QP2LAMBDA * profile::kQuantizer;
  enc->max_b_frames = 0;
  enc->gop_size = 1000;  // keyframes are placed by time, by each run (segment_encoder.h)
  enc->thread_count = 1;
  if (avcodec_open2(enc, codec, nullptr) < 0) return VFW_E_CANNOT_RENDER;
  // Called after avcodec_open2, since opening is what fills the extradata.
  SetCodecDataFrameRate(*enc, NominalFrameRate(*format.stream));
  *encoder = std::move(context);
  return S_OK;
}

}  // namespace media::engine
