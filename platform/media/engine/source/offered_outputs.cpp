/*
 * Decides which of a file's streams are offered as outputs. Video and audio streams are listed in
 * file order. An attached picture is appended as video only when the file has no video stream and
 * something else was offered. Default-flagged streams are then moved to the front.
 */
#include "engine/source/offered_outputs.h"

#include <algorithm>

namespace media::engine {

OfferedOutputs OutputsOf(const AVFormatContext& format) {
  OfferedOutputs offered;
  std::optional<int> attachedPicture;
  bool hasVideo = false;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream& stream = *format.streams[i];
    const int index = static_cast<int>(i);
    const AVMediaType type = stream.codecpar->codec_type;
    if (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) {
      // Only the first attached picture that is video and carries data is remembered.
      if (type == AVMEDIA_TYPE_VIDEO && !attachedPicture && stream.attached_pic.size > 0) attachedPicture = index;
      continue;
    }
    if (type == AVMEDIA_TYPE_VIDEO) {
      offered.outputs.push_back({index, StreamKind::kVideo});
      hasVideo = true;
    } else if (type == AVMEDIA_TYPE_AUDIO) {
      offered.outputs.push_back({index, StreamKind::kAudio});
    }
  }
  // With no video stream, a non-empty list means at least one audio stream was offered.
  if (!hasVideo && attachedPicture && !offered.outputs.empty()) {
    offered.outputs.push_back({*attachedPicture, StreamKind::kVideo});
    offered.stillPicture = attachedPicture;
  }
  // Keeps file order within each group: audio 0, then audio 1 flagged default, becomes 1, 0.
  std::stable_partition(offered.outputs.begin(), offered.outputs.end(), [&](const SourceOutput& output) {
    return (format.streams[output.streamIndex]->disposition & AV_DISPOSITION_DEFAULT) != 0;
  });
  return offered;
}

}  // namespace media::engine
