// What a source says about itself that the output file carries: its tags (title, artist, album and
// the like), its chapters and when it was made.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

struct SourceDescription {
  // By the names FFmpeg's ASF muxer knows (it writes them as ASF's own: "artist" as the author,
  // "album" as WM/AlbumTitle), the year as WM/Year.
  std::vector<std::pair<std::string, std::string>> tags;
  struct Chapter {
    REFERENCE_TIME start, end;  // counted from the output's start
    std::string title;
  };
  std::vector<Chapter> chapters;
  std::string creationTime;  // as FFmpeg writes times (ISO 8601, UTC); empty when the source has none
};

// The description of the file, `streams` being those of its streams that are converted (some formats
// keep their tags with a stream). `origin`: the media time that becomes the output's 0.
SourceDescription DescriptionOf(const AVFormatContext& format, const std::vector<int>& streams, REFERENCE_TIME origin);

}  // namespace media::engine
