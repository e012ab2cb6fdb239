// Pictures brought to the colours players show a WMV 8 file in. ASF says nothing of a picture's
// colours, so players take its pictures as SDR with BT.709 primaries and transfer, in the matrix they
// assume for untagged video: BT.601 under 720 lines, BT.709 from 720 up.
//
// - HDR pictures (PQ, HLG) are taken to linear light (100 cd/m² as SDR white), their primaries to
//   BT.709 (colours outside it clipped to its gamut), and brought back with BT.709's transfer. What lies
//   above SDR white (PQ states light up to 10000 cd/m², HLG up to 1000 on its reference display, its
//   diffuse white at 203) is tone-mapped by libavfilter's `tonemap` with the Möbius operator, which
//   keeps everything below 30% of SDR white exactly as it is and rolls the rest off smoothly towards
//   the peak, so highlights stay distinct and mid-tones keep their contrast and hue. The peak is the
//   stream's content light level (MaxCLL), else its mastering display's peak, else, where the stream
//   says neither (as HLG streams seldom do), the brightest light in the picture itself: a picture with
//   nothing above SDR white keeps all its light as it is.
// - SDR pictures with BT.2020 primaries have their primaries brought to BT.709 the same way.
// - SDR pictures tagged with another matrix than the one players will assume are converted to it.
// - Every other picture is left as it is: nothing is done to it and nothing is built for it.
//
// libavfilter's zscale (zimg) does every conversion, in 32-bit float where light is linear.
#pragma once

#include <cstring>
#include <string>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/video/picture_filter.h"

namespace media::engine {

// A colour tag as the source said it: decoders keep a bitstream's number whatever it is, so the field
// is read as a number (a value the enum has no member for must not be loaded as the enum), and one
// beyond the tags FFmpeg knows counts as unsaid.
template <typename Tag>
Tag SaidTag(const Tag& field, Tag known, Tag unsaid) {
  static_assert(sizeof(Tag) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value >= 0 && value < static_cast<int>(known) ? static_cast<Tag>(value) : unsaid;
}

// What is done to a picture's colours.
struct ColorMapping {
  enum class Kind { kNone, kMatrix, kGamut, kHlg, kPq };
  Kind kind = Kind::kNone;
  // The picture's colours as zscale names them, and the matrix to encode in.
  std::string transfer, primaries, matrix, range, targetMatrix;

  bool operator==(const ColorMapping&) const = default;
};

// The mapping for a decoded picture: its own colour tags, else its stream's; `shownHeight` is the
// height of the pictures as encoded.
ColorMapping ColorMappingOf(const AVFrame& decoded, const AVCodecParameters& stream, int shownHeight);

// The peak light an HDR picture is mapped from, in units of SDR white (100 cd/m²): its content light
// level, else its mastering display's peak, each from the picture or else its stream; 0 when neither
// says (the picture's own brightest light is then measured).
double StatedPeak(const AVFrame& decoded, const AVStream& stream);

class ColorMapper {
 public:
  ColorMapper(const AVStream& stream, int shownHeight) : stream_(stream), shownHeight_(shownHeight) {}

  // `mapped` becomes the decoded picture in the profile's pixel format, limited range and the colours
  // players show; `mapped` is left empty when the picture is to be taken as it is. A picture whose
  // colours zscale cannot convert is taken as it is too, as are the rest of the stream's pictures.
  HRESULT Map(const AVFrame& decoded, AVFrame& mapped);

 private:
  HRESULT Build(const AVFrame& decoded, const ColorMapping& mapping);
  // Runs a picture (taken from `in`) through a filter; `last`: the picture is the mapped one.
  HRESULT Run(PictureFilter& filter, AVFrame& in, AVFrame& out, bool last);

  const AVStream& stream_;
  int shownHeight_;
  // What the filters were built for.
  ColorMapping mapping_;
  int width_ = 0, height_ = 0, format_ = -1;
  // To linear light (HDR), else the whole conversion; then, for HDR, the tone curve and the way back.
  PictureFilter toLinear_, toDisplay_;
  bool unmapped_ = false;  // the conversion could not be built for this stream's pictures
  FramePtr in_, linear_;
};

}  // namespace media::engine
