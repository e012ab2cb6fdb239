// The video chain's work on a run of source packets: decode them, deinterlace interlaced pictures
// (deinterlacer.h), convert the pictures to the profile's format, size and levels and stand them upright
// (picture_converter.h), time them and encode them to
// WMV 8, each picture encoded on the same thread right after it is decoded, while it is still in the
// core's cache. The whole stream is one such run; a pool encodes keyframe-aligned segments side by side
// (segment_pool.h), each worker going from one segment to the next with the same decoder and encoder.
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
#include "engine/video/orientation.h"
#include "engine/video/picture_clock.h"
#include "engine/video/picture_converter.h"

namespace media::engine {

// What every run of one video stream shares: the source stream and the profile's picture format.
struct VideoFormat {
  const AVStream* stream = nullptr;
  REFERENCE_TIME origin = 0;  // the media time that becomes 0
  // The pictures as they are shown: upright, odd sides made even.
  int width = 0, height = 0;
  AVRational sampleAspectRatio{0, 1};
  Orientation orientation;  // how the stored pictures are stood upright
  REFERENCE_TIME defaultFrameDuration = 0;
  // Where the source says the stream ends, counted from the output's start.
  std::optional<REFERENCE_TIME> end;
  AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;  // what the stream says of its pictures' fields
  // Whether pictures may come out of the decoder in another order than their packets went in: one
  // decision for the whole stream, made before any worker decodes. A decoder learns its reordering
  // depth as it goes (an MPEG-4 or H.264 stream may show its first B-pictures after its first group),
  // and workers that judged by what each had learned so far would split the stream differently.
  bool reorders = false;
};

// The format for a stream; VFW_E_CANNOT_RENDER when it has no picture size.
HRESULT VideoFormatOf(const AVStream& stream, REFERENCE_TIME origin, VideoFormat* format);

// A WMV 8 encoder with the default profile's settings for that format. Every one opened for the same
// format writes the same stream parameters. WMV 8 has no B-frames and FFmpeg's encoder holds no
// picture back: each picture's packet comes out as the picture goes in, so an encoder goes on from one
// segment to the next without being drained.
HRESULT OpenVideoEncoder(const VideoFormat& format, CodecContextPtr* encoder);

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
  HRESULT Run(const SegmentRange& range, const PacketSource& next, const EncodedSink& sink, std::stop_token stop,
              const SpareCore& spare = {});

 private:
  class EncodingThread;

  // A picture's times, while the picture is in the deinterlacer.
  struct InFilter {
    uint64_t tag;
    std::optional<SourceTimes> shown;  // none: the next range's first picture, not kept
  };

  // Where a run is.
  struct RunState {
    explicit RunState(const SegmentRange& range) : range(&range) {}
    const SegmentRange* range;
    bool started = false;        // the range's first picture came out
    bool ended = false;          // the next range's first picture came out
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
    std::deque<InFilter> inFilter;
    uint64_t nextTag = 0;
  };

  HRESULT OnFrame(AVFrame& decoded, const EncodedSink& sink, std::stop_token stop);
  HRESULT Deinterlace(const AVFrame& decoded, std::optional<SourceTimes> shown, const EncodedSink& sink,
                      std::stop_token stop);
  HRESULT OnDeinterlaced(AVFrame& picture, uint64_t tag, const EncodedSink& sink, std::stop_token stop);
  // Converts, keys and encodes a picture to be shown.
  HRESULT Show(AVFrame& decoded, const SourceTimes& source, const EncodedSink& sink, std::stop_token stop);
  // Whether the picture is to be a keyframe: the run's first, and then at least every
  // kMaxKeyframeInterval of the source's time.
  bool KeyframeDue(const SourceTimes& source);
  // Where the run ends, once the next segment's start is known.
  std::optional<int64_t> RangeEnd();
  bool InRange(const AVFrame& decoded);
  HRESULT Encode(AVFrame& picture, const SourceTimes& source, const EncodedSink& sink, std::stop_token stop);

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
