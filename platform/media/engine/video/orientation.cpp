#include "engine/video/orientation.h"

#include <cmath>

#include "engine/base/status.h"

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

HRESULT Orienter::Build(const AVFrame& first) {
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return E_OUTOFMEMORY;
  graph->nb_threads = 1;  // a worker's pictures stay on its own core
  const AVRational sar = first.sample_aspect_ratio.num > 0 && first.sample_aspect_ratio.den > 0
                             ? first.sample_aspect_ratio
                             : AVRational{0, 1};
  const std::string bufferSettings = "video_size=" + std::to_string(first.width) + "x" + std::to_string(first.height) +
                                     ":pix_fmt=" + std::to_string(first.format) +
                                     ":time_base=1/1:pixel_aspect=" + std::to_string(sar.num) + "/" +
                                     std::to_string(sar.den);
  AVFilterContext* source = nullptr;
  AVFilterContext* output = nullptr;
  int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", bufferSettings.c_str(), nullptr,
                                        graph.get());
  if (rc >= 0)
    rc =
        avfilter_graph_create_filter(&output, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
  if (rc < 0) return StatusFromAv(rc, VFW_E_CANNOT_RENDER);

  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) rc = AVERROR(ENOMEM);
  if (rc >= 0) {
    // The chain's open ends: its input fed by the buffer, its output into the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = output;
    rc = avfilter_graph_parse_ptr(graph.get(), filters_.c_str(), &inputs, &outputs, nullptr);
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (rc >= 0) rc = avfilter_graph_config(graph.get(), nullptr);
  if (rc < 0) return rc == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_CANNOT_RENDER;
  graph_ = std::move(graph);
  source_ = source;
  output_ = output;
  width_ = first.width;
  height_ = first.height;
  format_ = first.format;
  return S_OK;
}

HRESULT Orienter::Apply(AVFrame& picture) {
  if (filters_.empty()) return S_OK;
  if (!graph_ || picture.width != width_ || picture.height != height_ || picture.format != format_)
    if (HRESULT hr = Build(picture); FAILED(hr)) return hr;
  if (!out_ && !(out_ = NewFrame())) return E_OUTOFMEMORY;
  int rc = av_buffersrc_add_frame_flags(source_, &picture, AV_BUFFERSRC_FLAG_KEEP_REF);
  if (rc >= 0) rc = av_buffersink_get_frame(output_, out_.get());
  if (rc < 0) return StatusFromAv(rc, E_FAIL);
  av_frame_unref(&picture);
  av_frame_move_ref(&picture, out_.get());
  return S_OK;
}

}  // namespace media::engine
