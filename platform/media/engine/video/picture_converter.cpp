#include "engine/video/picture_converter.h"

#include "engine/base/status.h"
#include "engine/output/writer_profile.h"
#include "engine/video/video_format.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace media::engine {

bool FullRange(const AVFrame& decoded, const AVCodecParameters& stream) {
  const AVColorRange own = SaidTag(decoded.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  const AVColorRange range =
      own != AVCOL_RANGE_UNSPECIFIED ? own : SaidTag(stream.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
  if (range == AVCOL_RANGE_JPEG) return true;
  // The JPEG formats are full range whatever a picture says.
  switch (decoded.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

PictureConverter::PictureConverter(const VideoFormat& format)
    : format_(format), colors_(*format.stream, format.height), orienter_(format.orientation.filters) {}

HRESULT PictureConverter::Convert(const AVFrame& source, AVFrame& picture) {
  // Pictures in colours players would show wrongly are first brought to those they show rightly.
  if (!mapped_ && !(mapped_ = NewFrame())) return E_OUTOFMEMORY;
  av_frame_unref(mapped_.get());
  if (HRESULT hr = colors_.Map(source, *mapped_); FAILED(hr)) return hr;
  const AVFrame& decoded = mapped_->buf[0] ? *mapped_ : source;

  const AVCodecParameters& stream = *format_.stream->codecpar;
  const bool fullRange = FullRange(decoded, stream);
  const bool sourceSize = decoded.width == stream.width && decoded.height == stream.height;
  // The stored pictures' size, made even; it is the encoder's once they stand upright.
  const int width = format_.orientation.swapsSides ? format_.height : format_.width;
  const int height = format_.orientation.swapsSides ? format_.width : format_.height;

  if (decoded.format == profile::kPixelFormat && sourceSize && !fullRange) {
    // Already in the profile's format: the picture is the decoded one, cropped to even sides.
    if (av_frame_ref(&picture, &decoded) < 0) return E_OUTOFMEMORY;
    picture.width = width;
    picture.height = height;
  } else {
    // Cropping to even sides reads only the first columns and rows; other sizes are scaled.
    const int srcWidth = sourceSize ? width : decoded.width;
    const int srcHeight = sourceSize ? height : decoded.height;
    if (HRESULT hr = Scale(decoded, srcWidth, srcHeight, fullRange, picture); FAILED(hr)) return hr;
  }
  picture.color_range = AVCOL_RANGE_MPEG;
  if (HRESULT hr = orienter_.Apply(picture); FAILED(hr)) return hr;
  picture.sample_aspect_ratio = format_.sampleAspectRatio;
  return S_OK;
}

HRESULT PictureConverter::Scale(const AVFrame& decoded, int srcWidth, int srcHeight, bool fullRange, AVFrame& picture) {
  const int width = format_.orientation.swapsSides ? format_.height : format_.width;
  const int height = format_.orientation.swapsSides ? format_.width : format_.height;
  if (!scaler_ || srcWidth != scalerWidth_ || srcHeight != scalerHeight_ || decoded.format != scalerFormat_ ||
      fullRange != scalerFullRange_) {
    // The ranges are options of the context, set before it is made: swscale then picks a conversion
    // that maps the levels, even between two pictures of the same format and size.
    ScalePtr scaler(sws_alloc_context());
    if (!scaler) return E_OUTOFMEMORY;
    SwsContext* s = scaler.get();
    av_opt_set_int(s, "srcw", srcWidth, 0);
    av_opt_set_int(s, "srch", srcHeight, 0);
    av_opt_set_int(s, "src_format", decoded.format, 0);
    av_opt_set_int(s, "dstw", width, 0);
    av_opt_set_int(s, "dsth", height, 0);
    av_opt_set_int(s, "dst_format", profile::kPixelFormat, 0);
    av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(s, "src_range", fullRange ? 1 : 0, 0);
    av_opt_set_int(s, "dst_range", 0, 0);
    if (sws_init_context(s, nullptr, nullptr) < 0) return VFW_E_CANNOT_RENDER;
    scaler_ = std::move(scaler);
    scalerWidth_ = srcWidth;
    scalerHeight_ = srcHeight;
    scalerFormat_ = decoded.format;
    scalerFullRange_ = fullRange;
  }
  picture.format = profile::kPixelFormat;
  picture.width = width;
  picture.height = height;
  if (av_frame_get_buffer(&picture, 0) < 0) return E_OUTOFMEMORY;
  // The height of what it wrote: nothing written is no picture to encode.
  const int rc = sws_scale(scaler_.get(), decoded.data, decoded.linesize, 0, srcHeight, picture.data, picture.linesize);
  if (rc <= 0) {
    av_frame_unref(&picture);
    return rc < 0 ? StatusFromAv(rc, E_FAIL) : E_FAIL;
  }
  return S_OK;
}

}  // namespace media::engine
