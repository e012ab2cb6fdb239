// libavformat I/O on a file descriptor the engine opened itself, so that file names reach the system
// exactly as given (never parsed as FFmpeg URLs) and errno values survive as FFmpeg error codes.
#pragma once

#include <cstdint>
#include <stop_token>

#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

// Reading context over fd; seekable when the descriptor is a regular file.
IoContextPtr NewReadIo(int fd);

// Where a writing context writes. A non-blocking descriptor (a pipe or device written directly) is
// waited on in slices, so that a reader that stops reading cannot keep the graph from stopping.
struct WriteTarget {
  int fd = -1;
  std::stop_token stop;
  // Where the writing context's position 0 lies in the file (room left before it for a header that
  // grows once written); its seeks count from there.
  int64_t offset = 0;
};

// Writing context over the target, which must outlive it; `seekable` false for pipes and devices. A
// seekable one writes whole buffers; the others write at every flush point.
IoContextPtr NewWriteIo(WriteTarget* target, bool seekable);

}  // namespace media::engine
