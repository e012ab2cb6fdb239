/*
 * Computes the WMV 8 codec data's frame-rate value and writes it into an opened encoder's
 * extradata, keeping the first byte's low three bits.
 */
#include "engine/video/wmv8_codec_data.h"

#include <algorithm>
#include <cmath>

namespace media::engine {

int CodecDataFrameRate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 0;
  // Example: 29.97 rounds to 30; 60 is clamped to 31.
  return static_cast<int>(std::clamp<long>(std::lround(av_q2d(rate)), 0, 31));
}

void SetCodecDataFrameRate(AVCodecContext& encoder, AVRational rate) {
  if (encoder.codec_id != AV_CODEC_ID_WMV2 || encoder.extradata_size < 1) return;
  // The field is the first byte's top five bits.
  encoder.extradata[0] = static_cast<uint8_t>((CodecDataFrameRate(rate) << 3) | (encoder.extradata[0] & 0x07));
}

}  // namespace media::engine
