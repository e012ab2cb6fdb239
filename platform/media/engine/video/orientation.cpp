#include "engine/video/orientation.h"

#include <cmath>

#include "engine/base/status.h"
#include "engine/video/picture_filter.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace media::engine {
namespace {

// A matrix entry (16.16 fixed point) as a sign: -1, 0 or 1; 2 when it is neither close to 0 nor to a
// whole turn's sine or cosine (a matrix of some other angle, or a scale).
int SignOf(int32_t entry) {
  const double value = entry / 65536.0;
  if (std::fabs(value) < 0.01) return 0;
  if (std::fabs(std::fabs(value) - 1.0) < 0.01) return value < 0 ? -1 : 1;
  return 2;
}

}  // namespace

// The matrix maps a stored pixel (x, y) to (a x + c y, b x + d y) on screen (plus a translation), with
// a, b, c, d its entries 0, 1, 3 and 4.
Orientation OrientationOf(const int32_t* displayMatrix) {
  if (!displayMatrix) return {};
  const int a = SignOf(displayMatrix[0]), b = SignOf(displayMatrix[1]);
  const int c = SignOf(displayMatrix[3]), d = SignOf(displayMatrix[4]);
  if (a == 2 || b == 2 || c == 2 || d == 2) return {};
  if (b == 0 && c == 0 && a != 0 && d != 0) {
    if (a > 0 && d > 0) return {};
    if (a < 0 && d > 0) return {"hflip", false};
    if (a > 0 && d < 0) return {"vflip", false};
    return {"hflip,vflip", false};  // half a turn
  }
  if (a == 0 && d == 0 && b != 0 && c != 0) {
    if (b > 0 && c < 0) return {"transpose=clock", true};
    if (b < 0 && c > 0) return {"transpose=cclock", true};
    if (b > 0 && c > 0) return {"transpose=cclock_flip", true};  // mirrored along the main diagonal
    return {"transpose=clock_flip", true};                       // mirrored along the other
  }
  return {};
}

Orientation OrientationOf(const AVStream& stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(int32_t)) return {};
  return OrientationOf(reinterpret_cast<const int32_t*>(matrix));
}

HRESULT Orienter::Apply(AVFrame& picture) {
  if (filters_.empty()) return S_OK;
  if (!filter_.Takes(picture))
    if (HRESULT hr = BuildPictureFilter(picture, filters_, &filter_); FAILED(hr)) return hr;
  if (!out_ && !(out_ = NewFrame())) return E_OUTOFMEMORY;
  int rc = av_buffersrc_add_frame_flags(filter_.source, &picture, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (rc >= 0) rc = av_buffersink_get_frame(filter_.sink, out_.get());
  if (rc < 0) return StatusFromAv(rc, E_FAIL);
  av_frame_unref(&picture);
  av_frame_move_ref(&picture, out_.get());
  return S_OK;
}

}  // namespace media::engine
