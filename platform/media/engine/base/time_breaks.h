// The one rule for breaks in a source's clock, for the picture and the sound alike.
//
// Formats that mark their timestamps as discontinuous (FFmpeg's AVFMT_TS_DISCONT: MPEG-TS and M2TS,
// MPEG-PS and VOB) restart or jump their clock where recordings were joined: clips joined with cat,
// camcorder clips, DVD cells. There a stream whose time jumps forward beyond kLongestKeptGap, or back
// beyond kDiscontinuityStepBack, is re-based so that it goes on where it was, as the ffmpeg command
// line does. Streams that jump at the same break are moved by the same amount, so that they stay
// together as the source has them; a stream whose clock jumps alone is moved alone. The source's
// reader re-bases every packet (SourceTimeline) before the chains see it.
//
// In other formats a file's times are its content's: a gap is kept, the picture held and silence
// filled, whatever its length (the picture clock, the sound chain). A gap in the sound is known before
// the sound goes on: a sound stream with nothing read for kSilentStreamLag while the source went on is
// told (a gap mark) that it has nothing before then, and its chain fills silence up to there as the
// picture goes on, so that the writer, which writes in time order, never has to write the picture
// ahead of the sound. A step back beyond kLongestStepBack
// there is a break too: the stream goes on where it was; a shorter one is the source's own timing,
// followed as far as it can be (pictures one tick apart, sound overlapping by that much left out).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/base/media_time.h"

namespace media::engine {

// Formats that mark discontinuities: a jump forward beyond this is a break, a shorter one a gap
// (the ffmpeg command line's own threshold).
inline constexpr REFERENCE_TIME kLongestKeptGap = 10 * kUnitsPerSecond;
// Formats that mark discontinuities: a step back beyond this is a break (as the ffmpeg command line).
inline constexpr REFERENCE_TIME kDiscontinuityStepBack = kUnitsPerSecond / 10;
// Every format: a step back beyond this is a break in the clock, not content out of order.
inline constexpr REFERENCE_TIME kLongestStepBack = kUnitsPerSecond;
// How far a stream may fall behind what the source has read before it counts as having a gap: more
// than the streams of a file are ever stored apart (muxers interleave within a second or so).
inline constexpr REFERENCE_TIME kSilentStreamLag = 5 * kUnitsPerSecond;
// How often at most a stream in a gap is told how far it reaches.
inline constexpr REFERENCE_TIME kGapMarkInterval = kUnitsPerSecond;

// How far apart two streams' jumps at the same break may be (how far their ends and starts on either
// side of a join are apart) to be taken for one break.
inline constexpr REFERENCE_TIME kSameBreak = 2 * kUnitsPerSecond;

// A packet that carries no data but a time: its stream has nothing before it (a gap mark).
PacketPtr NewGapMark(int streamIndex, int64_t time);
bool IsGapMark(const AVPacket& packet);

// The times of one source's packets, re-based at the breaks of a format that marks discontinuities;
// any other format's go through as they are. It also follows how far each stream has got.
class SourceTimeline {
 public:
  explicit SourceTimeline(bool marksDiscontinuities) : rebases_(marksDiscontinuities) {}

  // Moves the packet's times (in its stream's `timeBase`) by its stream's offset, re-basing the
  // stream first where its clock breaks.
  void Place(AVPacket& packet, AVRational timeBase);

  // A gap mark for stream `index` (time base `timeBase`) when it has fallen kSilentStreamLag behind
  // the source, at most every kGapMarkInterval; none otherwise.
  PacketPtr GapMark(int index, AVRational timeBase);

 private:
  struct Stream {
    REFERENCE_TIME offset = 0;             // added to the source's times
    std::optional<REFERENCE_TIME> marked;  // the last gap mark's time
    std::optional<REFERENCE_TIME> end;     // where the next packet should start, re-based
    REFERENCE_TIME lastStep = 0;           // from the packet before to the last, for packets without a duration
    std::optional<REFERENCE_TIME> last;
    std::size_t breaksSeen = 0;  // breaks_ before this one were made or weighed by this stream
  };
  struct Break {
    int stream;
    REFERENCE_TIME shift;
  };
  // The amount stream `index` moves by at a jump of `jump`: that of another stream's break at the same
  // place, else what makes it go on where it was.
  REFERENCE_TIME Rebase(int index, Stream& stream, REFERENCE_TIME jump);

  const bool rebases_;
  std::optional<REFERENCE_TIME> first_, latest_;  // the earliest and latest times read, re-based
  std::map<int, Stream> streams_;
  std::vector<Break> breaks_;
};

}  // namespace media::engine
