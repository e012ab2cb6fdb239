// A picture attached to a file (a song's cover), delivered as a video stream beside the sound: the
// same picture again every few seconds, each one lasting until the next, the last one until the sound
// ends. Repeating it, rather than sending it once, keeps it on screen wherever a player seeks to, and
// each repeat is a keyframe at the spacing the writer's profile keeps between keyframes anyway.
//
// The pictures are dated as the file is read: a picture is handed out once the reading has passed its
// end (or reached the end of the file), so that the picture stream keeps pace with the sound it is
// stored beside, as a real video stream in the file would.
#pragma once

#include <cstdint>

#include "com/types.h"
#include "engine/base/ffmpeg_handles.h"

namespace media::engine {

class StillPicture {
 public:
  // `stream`: the attached picture's; `start`: the media time the first picture is shown at.
  StillPicture(const AVStream& stream, REFERENCE_TIME start);

  // The reading reached a packet of another stream, shown from `time` until `end` (media times).
  void Passed(REFERENCE_TIME time, REFERENCE_TIME end);
  // The file has been read to its end.
  void Ended() { ended_ = true; }

  // The next picture due, into `packet`: S_OK, or S_FALSE when none is due yet (or any more).
  HRESULT Next(AVPacket* packet);

  // For another run from the beginning.
  void Rewind();

 private:
  const AVStream& stream_;
  const REFERENCE_TIME start_;
  REFERENCE_TIME reached_;  // how far the reading got
  REFERENCE_TIME end_;      // the latest end of what was read
  int64_t next_ = 0;        // the next picture's number
  bool ended_ = false;
  bool lastGiven_ = false;
};

}  // namespace media::engine
