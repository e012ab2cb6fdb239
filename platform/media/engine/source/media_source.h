// An input file opened and probed with libavformat: its audio and video streams, its length, and the
// packets read from it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/types.h"
#include "engine/base/construction_key.h"
#include "engine/base/ffmpeg_handles.h"
#include "engine/base/unique_fd.h"
#include "engine/source/input_confinement.h"
#include "engine/source/offered_outputs.h"
#include "engine/source/still_picture.h"

namespace media::engine {

// Which file a name stands for, however it is named.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class MediaSource {
 public:
  explicit MediaSource(ConstructionKey<MediaSource>) {}
  // Opens and probes `path` (the file name's exact bytes). On failure *source stays empty.
  static HRESULT Open(const std::string& path, std::unique_ptr<MediaSource>* source);

  MediaSource(const MediaSource&) = delete;
  MediaSource& operator=(const MediaSource&) = delete;
  ~MediaSource();

  const std::vector<SourceOutput>& Outputs() const { return outputs_; }
  const FileIdentity& Identity() const { return identity_; }
  const AVStream* Stream(int streamIndex) const { return format_->streams[streamIndex]; }
  // The file as a whole: its tags, chapters and times.
  const AVFormatContext& Format() const { return *format_; }

  // The container's length, else its longest stream's, else (where the input can be read to its end
  // and read again) the span of its packets' times, measured once by reading it; none when it cannot
  // be known (such an input from a pipe).
  std::optional<REFERENCE_TIME> Duration();

  // Whether the format marks its timestamps as discontinuous (MPEG-TS, MPEG-PS): its clock may break
  // where recordings were joined (time_breaks.h).
  bool MarksDiscontinuities() const { return (format_->iformat->flags & AVFMT_TS_DISCONT) != 0; }

  // The media time the earliest of these streams starts at; output times count from there.
  REFERENCE_TIME StartTime(const std::vector<int>& streamIndexes) const;

  // Reads the next packet: S_OK, S_FALSE at the end, or a read failure's status. An attached picture
  // offered as the video comes as a packet of its stream every few seconds (still_picture.h).
  HRESULT ReadPacket(AVPacket* packet);

  // Goes back to the beginning, for another run of the graph; nothing to do before the first read.
  HRESULT Rewind();

 private:
  void StartStillPicture(int streamIndex);
  // Reads the input to its end for the span of its packets' times; none when that finds nothing.
  std::optional<REFERENCE_TIME> Measure();
  // The input has been read to its end: S_FALSE, or the still picture's last packet.
  HRESULT Ended(AVPacket* packet);

  UniqueFd fd_;
  IoContextPtr io_;
  confinement::Attempts reachAttempts_;
  InputFormatPtr format_;  // declared after io_, fd_ and reachAttempts_: closed before them
  FileIdentity identity_;
  std::vector<SourceOutput> outputs_;
  std::optional<StillPicture> still_;  // the attached picture offered as the video, if any
  int stillIndex_ = -1;
  int damagedReads_ = 0;
  std::optional<std::optional<REFERENCE_TIME>> measured_;  // once measured
  bool read_ = false;
};

}  // namespace media::engine
