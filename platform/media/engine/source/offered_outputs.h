// Which of a file's streams a source offers as outputs, and in what order.
//
// Audio and video streams are offered, data and subtitle streams are not. Streams the file flags as
// its default come first, then the rest in the file's order, so that the graph's first connection of a
// kind takes the track the file means to be played (a film's main language rather than its
// commentary). A picture attached to the file (a song's cover) is a video output only where the file
// has no video stream: it is then shown for the whole length of the sound (still_picture.h).
#pragma once

#include <optional>
#include <vector>

#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

enum class StreamKind { kVideo, kAudio };

// One stream the source offers.
struct SourceOutput {
  int streamIndex;  // index in the container
  StreamKind kind;
};

struct OfferedOutputs {
  std::vector<SourceOutput> outputs;
  std::optional<int> stillPicture;  // the attached picture offered as the video, if any
};

OfferedOutputs OutputsOf(const AVFormatContext& format);

}  // namespace media::engine
