// A libavfilter chain over decoded pictures, as the video chain's steps that are FFmpeg's filters
// (deinterlacing, turning) build it: pictures of one size and format go in at a buffer source and come
// out of a sink, on the calling thread only, so that a worker's pictures stay on its own core. Pictures
// go in timed in whole units (time base 1): a filter here only keeps them in order.
#pragma once

#include <string>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

struct PictureFilter {
  FilterGraphPtr graph;                    // none: not built
  AVFilterContext* source = nullptr;       // owned by graph
  AVFilterContext* sink = nullptr;         // owned by graph
  int width = 0, height = 0, format = -1;  // the pictures it takes

  bool Takes(const AVFrame& picture) const {
    return graph && picture.width == width && picture.height == height && picture.format == format;
  }
};

// Whether libavfilter has the filter `name` and the buffers every chain is built between:
// VFW_E_CANNOT_RENDER where it lacks one.
HRESULT PictureFilterPresent(const char* name);

// The filter running `chain` (libavfilter's description of filters one after another) over pictures
// like `first`. A chain that cannot take such pictures: VFW_E_CANNOT_RENDER.
HRESULT BuildPictureFilter(const AVFrame& first, const std::string& chain, PictureFilter* filter);

}  // namespace media::engine
