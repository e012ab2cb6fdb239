#include "engine/video/deinterlacer.h"

#include <string>

#include "engine/base/status.h"
#include "engine/video/picture_filter.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace media::engine {
namespace {

// One picture out for each picture in, field order from each picture, and only pictures marked
// interlaced: the others pass unchanged.
constexpr const char* kFilter = "yadif";
constexpr const char* kFilterSettings = "mode=send_frame:parity=auto:deint=interlaced";

bool TopFieldFirst(AVFieldOrder order) { return order == AV_FIELD_TT || order == AV_FIELD_BT; }

}  // namespace

bool InterlacedByFieldOrder(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

bool Deinterlacer::IsInterlaced(const AVFrame& decoded) const {
  return decoded.interlaced_frame != 0 || InterlacedByFieldOrder(streamOrder_);
}

HRESULT Deinterlacer::Push(const AVFrame& decoded, const PictureSink& sink) {
  if (!in_ && !(in_ = NewFrame())) return E_OUTOFMEMORY;
  if (av_frame_ref(in_.get(), &decoded) < 0) return E_OUTOFMEMORY;
  // Whichever way this returns, the reference is dropped: the next picture is taken into an empty frame.
  struct Unref {
    AVFrame* frame;
    ~Unref() { av_frame_unref(frame); }
  } taken{in_.get()};
  in_->pts = nextPts_++;
  if (!in_->interlaced_frame && InterlacedByFieldOrder(streamOrder_)) {
    in_->interlaced_frame = 1;
    in_->top_field_first = TopFieldFirst(streamOrder_) ? 1 : 0;
  }

  // A picture of another size or format: the filter gives out what it holds, then starts afresh.
  if (filter_.graph && !filter_.Takes(decoded))
    if (HRESULT hr = Finish(sink); FAILED(hr)) return hr;
  if (!filter_.graph && !unfiltered_) {
    // A libavfilter without the filter cannot deinterlace at all: no picture may go on combed for it.
    if (HRESULT hr = PictureFilterPresent(kFilter); FAILED(hr)) return hr;
    const HRESULT hr = BuildPictureFilter(decoded, std::string(kFilter) + "=" + kFilterSettings, &filter_);
    if (hr == E_OUTOFMEMORY) return hr;
    // A picture the filter cannot take (a side under three pixels, a format it lacks) goes on woven,
    // as do the rest of the stream's.
    unfiltered_ = FAILED(hr);
  }
  if (unfiltered_) return sink(*in_);
  const int rc = av_buffersrc_add_frame(filter_.source, in_.get());
  if (rc < 0) return StatusFromAv(rc, E_FAIL);
  return Pull(sink);
}

HRESULT Deinterlacer::Finish(const PictureSink& sink) {
  if (!filter_.graph) return S_OK;
  const int rc = av_buffersrc_add_frame(filter_.source, nullptr);
  const HRESULT hr = rc < 0 ? StatusFromAv(rc, E_FAIL) : Pull(sink);
  Reset();
  return hr;
}

void Deinterlacer::Reset() {
  filter_ = {};
  nextPts_ = 0;
}

HRESULT Deinterlacer::Pull(const PictureSink& sink) {
  if (!out_ && !(out_ = NewFrame())) return E_OUTOFMEMORY;
  for (;;) {
    const int rc = av_buffersink_get_frame(filter_.sink, out_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return S_OK;
    if (rc < 0) return StatusFromAv(rc, E_FAIL);
    const HRESULT hr = sink(*out_);
    av_frame_unref(out_.get());
    if (FAILED(hr)) return hr;
  }
}

}  // namespace media::engine
