/*
 * Checks that libavfilter has the filters a chain needs, and builds a graph in which the first
 * picture's size, format and aspect ratio set up the buffer source, the chain is parsed between
 * that source ("in") and a sink ("out"), and the configured graph and its two ends go to a
 * PictureFilter.
 */
#include "engine/video/picture_filter.h"

#include "engine/base/status.h"

namespace media::engine {

// VFW_E_CANNOT_RENDER as soon as any of buffer, buffersink or `name` is missing.
HRESULT PictureFilterPresent(const char* name) {
  for (const char* needed : {"buffer", "buffersink", name})
    if (!avfilter_get_by_name(needed)) return VFW_E_CANNOT_RENDER;
  return S_OK;
}

HRESULT BuildPictureFilter(const AVFrame& first, const std::string& chain, PictureFilter* filter) {
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph) return E_OUTOFMEMORY;
  graph->nb_threads = 1;
  // A ratio with a zero or negative side goes in as 0/1.
  const AVRational sar = first.sample_aspect_ratio.num > 0 && first.sample_aspect_ratio.den > 0
                             ? first.sample_aspect_ratio
                             : AVRational{0, 1};
  // For example 1920x1080, format 0, ratio 1/1 gives
  // "video_size=1920x1080:pix_fmt=0:time_base=1/1:pixel_aspect=1/1".
  const std::string bufferSettings = "video_size=" + std::to_string(first.width) + "x" + std::to_string(first.height) +
                                     ":pix_fmt=" + std::to_string(first.format) +
                                     ":time_base=1/1:pixel_aspect=" + std::to_string(sar.num) + "/" +
                                     std::to_string(sar.den);
  // Without them no chain can be built: not a lack of memory.
  const AVFilter* bufferSource = avfilter_get_by_name("buffer");
  const AVFilter* bufferSink = avfilter_get_by_name("buffersink");
  if (!bufferSource || !bufferSink) return VFW_E_CANNOT_RENDER;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  int rc = avfilter_graph_create_filter(&source, bufferSource, "in", bufferSettings.c_str(), nullptr, graph.get());
  if (rc >= 0) rc = avfilter_graph_create_filter(&sink, bufferSink, "out", nullptr, nullptr, graph.get());

  // After any failure `rc` is carried on unchanged, so every libavfilter error reaches the one
  // return below.
  AVFilterInOut* outputs = rc >= 0 ? avfilter_inout_alloc() : nullptr;
  AVFilterInOut* inputs = rc >= 0 ? avfilter_inout_alloc() : nullptr;
  if (rc >= 0 && (!outputs || !inputs)) rc = AVERROR(ENOMEM);
  if (rc >= 0) {
    // The chain's open ends: its input fed by the buffer source, its output into the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    rc = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
  }
  // Freed whether or not parsing ran.
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  if (rc >= 0) rc = avfilter_graph_config(graph.get(), nullptr);
  if (rc < 0) return StatusFromAv(rc, VFW_E_CANNOT_RENDER);
  *filter = {std::move(graph), source, sink, first.width, first.height, first.format};
  return S_OK;
}

}  // namespace media::engine
