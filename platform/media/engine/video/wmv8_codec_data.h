// The WMV 8 codec data (the stream's extradata, stored in its ASF stream properties): 4 bytes that
// begin with a 5-bit field for the stream's frame rate. FFmpeg's encoder fills that field with its
// time base's denominator, which for this profile's millisecond times is 1000 modulo 32, a frame rate
// of 8 whatever the stream's; decoders that read the field are told the stream's nominal rate instead.
#pragma once

#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

// The field's value for a stream of this nominal rate: the rate rounded (29.97 gives 30), at most 31,
// the field's largest; 0 when the rate is unknown.
int CodecDataFrameRate(AVRational rate);

// Puts the value for `rate` in the frame-rate field of an opened WMV 8 encoder's codec data.
void SetCodecDataFrameRate(AVCodecContext& encoder, AVRational rate);

}  // namespace media::engine
