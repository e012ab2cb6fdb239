#include "engine/video/color_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/base/status.h"
#include "engine/output/writer_profile.h"
#include "engine/video/picture_converter.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace media::engine {
namespace {

// SDR white in cd/m²: the light that linear 1.0 stands for.
constexpr double kSdrWhite = 100.0;
// PQ's brightest light, in units of SDR white.
constexpr double kMaxPeak = 100.0;

template <typename Tag>
Tag Either(Tag own, Tag stream, Tag unspecified) {
  return own != unspecified ? own : stream;
}

// zscale takes FFmpeg's own numbers for transfers, primaries and matrices.
std::string Number(int value) { return std::to_string(value); }

bool Bt601(AVColorSpace matrix) { return matrix == AVCOL_SPC_SMPTE170M || matrix == AVCOL_SPC_BT470BG; }

// A picture's brightest light, in units of SDR white: the highest average luminance (BT.709's weights)
// of the 8x8 blocks of a linear-light float picture. Luminance, not the highest component: single
// components overshoot where 4:2:0 chroma meets a sharp edge, far beyond the light shown there; and
// blocks, not pixels: a codec's ringing lifts single pixels around a white edge above SDR white, more
// in some pictures than in others, where the picture has nothing there. The light a viewer sees as a
// highlight covers blocks.
double BrightestLight(const AVFrame& linear) {
  constexpr int kBlock = 8;
  std::vector<double> sums(static_cast<std::size_t>((linear.width + kBlock - 1) / kBlock));
  double peak = 0.0;
  for (int y = 0; y < linear.height; ++y) {
    const auto row = [&](int plane) {
      return reinterpret_cast<const float*>(linear.data[plane] + static_cast<ptrdiff_t>(y) * linear.linesize[plane]);
    };
    const float *g = row(0), *b = row(1), *r = row(2);  // planar GBR
    for (int x = 0; x < linear.width; ++x)
      sums[static_cast<std::size_t>(x / kBlock)] += 0.2126f * r[x] + 0.7152f * g[x] + 0.0722f * b[x];
    if (y % kBlock == kBlock - 1 || y == linear.height - 1) {
      const int rows = y % kBlock + 1;
      for (std::size_t i = 0; i < sums.size(); ++i) {
        const int columns = std::min(kBlock, linear.width - static_cast<int>(i) * kBlock);
        peak = std::max(peak, sums[i] / (rows * columns));  // NaN never wins
        sums[i] = 0.0;
      }
    }
  }
  return peak;
}

double PeakOfSideData(const uint8_t* lightLevel, const uint8_t* mastering) {
  if (lightLevel) {
    const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(lightLevel);
    if (cll->MaxCLL > 0) return cll->MaxCLL / kSdrWhite;
  }
  if (mastering) {
    const auto* display = reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering);
    if (display->has_luminance && display->max_luminance.den > 0 && av_q2d(display->max_luminance) > 0)
      return av_q2d(display->max_luminance) / kSdrWhite;
  }
  return 0.0;
}

}  // namespace

ColorMapping ColorMappingOf(const AVFrame& decoded, const AVCodecParameters& stream, int shownHeight) {
  const AVColorTransferCharacteristic transfer =
      Either(SaidTag(decoded.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED),
             SaidTag(stream.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED), AVCOL_TRC_UNSPECIFIED);
  AVColorPrimaries primaries =
      Either(SaidTag(decoded.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED),
             SaidTag(stream.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED), AVCOL_PRI_UNSPECIFIED);
  AVColorSpace matrix = Either(SaidTag(decoded.colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED),
                               SaidTag(stream.color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED), AVCOL_SPC_UNSPECIFIED);
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded.format));
  if (!pixels || (pixels->flags & AV_PIX_FMT_FLAG_RGB) || pixels->nb_components < 3) return {};

  ColorMapping mapping;
  const AVColorSpace target = shownHeight >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  if (transfer == AVCOL_TRC_SMPTE2084) {
    mapping.kind = ColorMapping::Kind::kPq;
  } else if (transfer == AVCOL_TRC_ARIB_STD_B67) {
    mapping.kind = ColorMapping::Kind::kHlg;
  } else if (primaries == AVCOL_PRI_BT2020) {
    mapping.kind = ColorMapping::Kind::kGamut;
  } else if (matrix != AVCOL_SPC_UNSPECIFIED && matrix != AVCOL_SPC_RGB && matrix != target &&
             !(Bt601(matrix) && Bt601(target))) {
    mapping.kind = ColorMapping::Kind::kMatrix;
  } else {
    return {};
  }

  // What a tag left unsaid is taken as such sources mean it.
  if (primaries == AVCOL_PRI_UNSPECIFIED)
    primaries = mapping.kind != ColorMapping::Kind::kMatrix ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
  if (matrix == AVCOL_SPC_UNSPECIFIED) matrix = primaries == AVCOL_PRI_BT2020 ? AVCOL_SPC_BT2020_NCL : target;
  mapping.transfer = Number(transfer == AVCOL_TRC_UNSPECIFIED ? AVCOL_TRC_BT709 : transfer);
  mapping.primaries = Number(primaries);
  mapping.matrix = Number(matrix);
  mapping.range = FullRange(decoded, stream) ? "full" : "limited";
  mapping.targetMatrix = Number(target);
  return mapping;
}

double StatedPeak(const AVFrame& decoded, const AVStream& stream) {
  const AVFrameSideData* light = av_frame_get_side_data(&decoded, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
  const AVFrameSideData* display = av_frame_get_side_data(&decoded, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  if (const double peak = PeakOfSideData(light ? light->data : nullptr, display ? display->data : nullptr); peak > 0)
    return peak;
  return PeakOfSideData(av_stream_get_side_data(&stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr),
                        av_stream_get_side_data(&stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr));
}

HRESULT ColorMapper::Map(const AVFrame& decoded, AVFrame& mapped) {
  const ColorMapping mapping = ColorMappingOf(decoded, *stream_.codecpar, shownHeight_);
  if (mapping.kind == ColorMapping::Kind::kNone) return S_OK;
  const bool sameShape = decoded.width == width_ && decoded.height == height_ && decoded.format == format_;
  if (!(mapping == mapping_ && sameShape)) {
    // Other colours or another size: a conversion of their own.
    mapping_ = mapping;
    width_ = decoded.width;
    height_ = decoded.height;
    format_ = decoded.format;
    unmapped_ = false;
    if (const HRESULT hr = Build(decoded, mapping); FAILED(hr)) {
      toLinear_ = {};
      toDisplay_ = {};
      format_ = -1;  // built afresh for the next picture
      if (hr == E_OUTOFMEMORY) return hr;
      format_ = decoded.format;
      unmapped_ = true;
    }
  }
  if (unmapped_) return S_OK;

  if (!in_ && !(in_ = NewFrame())) return E_OUTOFMEMORY;
  if (av_frame_ref(in_.get(), &decoded) < 0) return E_OUTOFMEMORY;
  if (mapping.kind != ColorMapping::Kind::kPq && mapping.kind != ColorMapping::Kind::kHlg)
    return Run(toLinear_, *in_, mapped, true);

  if (!linear_ && !(linear_ = NewFrame())) return E_OUTOFMEMORY;
  if (const HRESULT hr = Run(toLinear_, *in_, *linear_, false); FAILED(hr)) return hr;
  // The tone curve's peak travels with the picture as its content light level, which is where the
  // tonemap filter reads it from: the stream's word for it, else the picture's own brightest light.
  double peak = StatedPeak(decoded, stream_);
  if (peak <= 0) peak = BrightestLight(*linear_);
  av_frame_remove_side_data(linear_.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
  av_frame_remove_side_data(linear_.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  AVContentLightMetadata* light = av_content_light_metadata_create_side_data(linear_.get());
  if (!light) {
    av_frame_unref(linear_.get());
    return E_OUTOFMEMORY;
  }
  // Never below SDR white: light within it is kept as it is.
  light->MaxCLL = static_cast<unsigned>(std::ceil(std::clamp(peak, 1.0, kMaxPeak) * kSdrWhite));
  return Run(toDisplay_, *linear_, mapped, true);
}

HRESULT ColorMapper::Build(const AVFrame& decoded, const ColorMapping& mapping) {
  const std::string from = "zscale=tin=" + mapping.transfer + ":pin=" + mapping.primaries + ":min=" + mapping.matrix +
                           ":rin=" + mapping.range + ":npl=" + Number(static_cast<int>(kSdrWhite));
  const std::string toDisplay =
      "t=bt709:m=" + mapping.targetMatrix + ":r=limited,format=" + av_get_pix_fmt_name(profile::kPixelFormat);
  // Odd sides are left out here already: the profile's 4:2:0 pictures have even sides.
  std::string crop;
  if ((decoded.width | decoded.height) & 1)
    crop = "crop=w=" + Number(decoded.width & ~1) + ":h=" + Number(decoded.height & ~1) + ":x=0:y=0,";

  toDisplay_ = {};
  switch (mapping.kind) {
    case ColorMapping::Kind::kPq:
    case ColorMapping::Kind::kHlg:
      if (HRESULT hr = BuildPictureFilter(decoded, crop + from + ":t=linear:p=bt709,format=gbrpf32le", &toLinear_);
          FAILED(hr))
        return hr;
      {
        // The linear pictures' shape, for the second chain's buffer source.
        AVFrame linear{};
        linear.width = decoded.width & ~1;
        linear.height = decoded.height & ~1;
        linear.format = AV_PIX_FMT_GBRPF32LE;
        linear.sample_aspect_ratio = decoded.sample_aspect_ratio;
        return BuildPictureFilter(linear, "tonemap=mobius:desat=0,zscale=" + toDisplay, &toDisplay_);
      }
    case ColorMapping::Kind::kMatrix:
      // Only the matrix changes: the light and the primaries stay the picture's own.
      return BuildPictureFilter(decoded,
                                crop + from + ":p=" + mapping.primaries + ":t=" + mapping.transfer +
                                    ":m=" + mapping.targetMatrix +
                                    ":r=limited,format=" + av_get_pix_fmt_name(profile::kPixelFormat),
                                &toLinear_);
    default:
      return BuildPictureFilter(decoded, crop + from + ":p=bt709:" + toDisplay, &toLinear_);
  }
}

HRESULT ColorMapper::Run(PictureFilter& filter, AVFrame& in, AVFrame& out, bool last) {
  int rc = av_buffersrc_add_frame(filter.source, &in);
  av_frame_unref(&in);
  if (rc >= 0) rc = av_buffersink_get_frame(filter.sink, &out);
  if (rc < 0) return StatusFromAv(rc, E_FAIL);
  // What comes out is in the limited range, whatever the stream says of its own.
  if (last) out.color_range = AVCOL_RANGE_MPEG;
  return S_OK;
}

}  // namespace media::engine
