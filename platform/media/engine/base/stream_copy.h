// A stream's facts as the demuxer gave them when streaming started, for the threads that decode and
// encode it: the reader's av_read_frame updates the demuxer's own AVStream as it goes, so nothing on
// another thread may read that one while it runs.
#pragma once

#include <memory>

#include "com/hresult.h"
#include "com/types.h"
#include "engine/base/construction_key.h"
#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

class StreamCopy {
 public:
  // A copy of `stream`: its parameters, time base, start, duration, rates, aspect ratio, side data
  // (display matrix) and tags.
  static HRESULT Make(const AVStream& stream, std::unique_ptr<StreamCopy>* copy);
  explicit StreamCopy(ConstructionKey<StreamCopy>) {}

  const AVStream& Stream() const { return *holder_->streams[0]; }

 private:
  OutputFormatPtr holder_;  // a context of its own, only to hold the copy
};

}  // namespace media::engine
