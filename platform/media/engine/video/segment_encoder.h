// The video chain's work on a run of source packets: decode them, deinterlace interlaced pictures
// (deinterlacer.h), convert the pictures to the profile's format, size and levels and stand them upright
// (picture_converter.h), pick keyframes by the source's times and encode them to WMV 8, each picture
// encoded on the same thread right after it is decoded, while it is still in the core's cache (the
// pool's one clock times them later, picture_clock.h). The whole stream is one such run; a pool
// encodes keyframe-aligned segments side by side (segment_pool.h), each worker going from one segment
// to the next with the same decoder and encoder.
//
// Which pictures a run keeps is told by the packets they come from: every packet carries its place in
// the stream's decoding order (decoding_order.h). A run that starts at a segment's keyframe keeps the pictures
// from that keyframe's on; one that ends at the next segment's keyframe goes on decoding past it, keeping
// the pictures shown before that keyframe's (the leading pictures of the next group), and stops once that
// keyframe's picture comes out. A run that deinterlaces also shows that picture to the deinterlacer,
// as the next of its own last picture, so that the last picture of a segment is made as it is in a run
// over the whole stream; the first picture of a segment has no picture before it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "com/hresult.h"
#include "com/types.h"
#include "engine/base/decoder.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/video/deinterlacer.h"
#include "engine/video/picture_clock.h"
#include "engine/video/picture_converter.h"
#include "engine/video/video_format.h"

namespace media::engine {

// An encoded picture on its way out: its packet, not timed yet, and the times the source gave the
// picture, by which the pool's one clock times the stream's pictures in order (see PictureClock).
struct EncodedPicture {
  PacketPtr packet;
  SourceTimes source;
};
// Takes an encoded picture; false when stopped.
using EncodedSink = std::function<bool(EncodedPicture picture, std::stop_token stop)>;

// Whether a core has nothing to do; a run then encodes on a thread of its own, beside its decoding.
using SpareCore = std::function<bool()>;

struct SegmentRange {
  // The place in decoding order of the keyframe this run starts at; pictures shown before it belong
  // to the previous segment. None for the stream's first run, which keeps everything from the start.
  std::optional<int64_t> first;
  // The place of the next segment's keyframe once it is known (it may become known while the run
  // decodes); none while unknown and for the stream's last run. Empty for a run over the whole stream.
  std::function<std::optional<int64_t>()> next;
};

class SegmentEncoder {
 public:
  explicit SegmentEncoder(const VideoFormat& format);

  SegmentEncoder(const SegmentEncoder&) = delete;
  SegmentEncoder& operator=(const SegmentEncoder&) = delete;
  ~SegmentEncoder();

  // Decodes the packets `next` hands out (each one's DecodingPlace set) and delivers the
  // encoded packets of the pictures in `range` to `sink`, in order. Each picture is encoded on the
  // calling thread right after it is decoded, while it is still in the core's cache; should `spare`
  // say a core is idle (asked every so many pictures), the rest of the run is encoded on a thread of
  // its own beside the decoding. The first run opens the decoder and the encoder; each later one goes
  // on with them from its own keyframe. S_OK at the end of the range or of the packets, or when stopped.
  HRESULT Run(const SegmentRange& range, const PacketFeed& next, const EncodedSink& sink, std::stop_token stop,
              const SpareCore& spare = {});

 private:
  class EncodingThread;

  // Where a run is.
  struct RunState {
    explicit RunState(const SegmentRange& range) : range(&range) {}
    const SegmentRange* range;
    bool started = false;        // the range's first picture came out
    bool ended = false;          // the next range's first picture came out
    bool refused = false;        // the sink, or the encoding thread, took no more: stopped or failed
    std::optional<int64_t> end;  // the next range's first place, once known
    // Keyframes are spaced by the source's times (the pictures are timed later, by the pool's one
    // clock): where the run's last picture and its last keyframe are.
    std::optional<REFERENCE_TIME> lastTime;
    std::optional<REFERENCE_TIME> lastKeyframeTime;
    const SpareCore* spare = nullptr;
    int pictures = 0;
    // Once a picture is interlaced (or the stream says all are), every later picture of the run goes
    // through the deinterlacer, which keeps them in order.
    bool deinterlacing = false;
    // The times of the pictures in the deinterlacer, in order; none: the next range's first picture,
    // not kept.
    std::deque<std::optional<SourceTimes>> inFilter;
  };

  // Each decoded picture: kept or not by the range, deinterlaced or not, shown.
  Taken OnFrame(AVFrame& decoded, const EncodedSink& sink, std::stop_token stop);
  HRESULT Deinterlace(const AVFrame& decoded, std::optional<SourceTimes> shown, const EncodedSink& sink,
                      std::stop_token stop);
  HRESULT OnDeinterlaced(AVFrame& picture, const EncodedSink& sink, std::stop_token stop);
  // A picture to be shown, step by step: converted, its keyframe picked, handed on.
  Taken Show(AVFrame& decoded, const SourceTimes& source, const EncodedSink& sink, std::stop_token stop);
  // The encoder's time and quality for the converted picture, and whether it is a keyframe.
  void PickKeyframe(AVFrame& picture, const SourceTimes& source);
  // To the encoding thread when there is one (started here once a core is idle), else encoded here.
  Taken HandOn(AVFrame& picture, const SourceTimes& source, const EncodedSink& sink, std::stop_token stop);
  // Whether the picture is to be a keyframe: the run's first, and then at least every
  // kMaxKeyframeInterval of the source's time.
  bool KeyframeDue(const SourceTimes& source);
  // Where the run ends, once the next segment's start is known.
  std::optional<int64_t> RangeEnd();
  bool InRange(const AVFrame& decoded);
  // Encodes a picture and gives its packets to `sink`; no more once the sink refuses one.
  Taken Encode(AVFrame& picture, const SourceTimes& source, const EncodedSink& sink, std::stop_token stop);

  const VideoFormat& format_;
  CodecContextPtr decoder_;
  CodecContextPtr encoder_;
  Deinterlacer deinterlacer_;
  PictureConverter converter_;
  FramePtr picture_;
  std::optional<RunState> run_;
  int64_t lastEncodedPts_ = -1;               // the encoder takes strictly increasing times, from one run to the next
  std::unique_ptr<EncodingThread> encoding_;  // while a run encodes beside its decoding
};

}  // namespace media::engine
