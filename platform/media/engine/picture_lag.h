// How far the picture may lag behind the sound between the source and the writer: one measure, time,
// for both sides of the writer.
//
// The video pool decodes and encodes many segments side by side and hands their pictures on in order,
// so its pictures reach the writer well after the sound read with them. The writer waits for them
// while its sound input holds less than kSoundHeld; once it holds that much, it writes the sound
// ahead, as it must when a source's picture stream is truly stalled. So the pool never takes a segment
// while those in flight span kPoolLead or more, and what it lags by beyond them (the segment being
// taken, the one the splitter has begun, the packets queued before it) is less than the difference:
// no worker count lets the sound run ahead of what the writer can wait for.
#pragma once

#include "com/types.h"
#include "engine/base/media_time.h"
#include "engine/output/writer_profile.h"

namespace media::engine {

// Sound the writer holds while the picture lags: at 128 kb/s, about 10 MB.
inline constexpr REFERENCE_TIME kSoundHeld = 10 * 60 * kUnitsPerSecond;
// The segments the pool has in flight span less than this (128 workers on 3 s segments: 384 s).
inline constexpr REFERENCE_TIME kPoolLead = kSoundHeld - 3 * profile::kMaxKeyframeInterval;

}  // namespace media::engine
